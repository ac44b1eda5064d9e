// The history's own promises, against a real SQLite file and a real
// PostgreSQL server: a unit stored whole and once, found by what names it,
// and a database that cannot hold units refused with its reason.
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "history/history_store.h"
#include "history/sql_connection.h"
#include "history_fixture.h"

namespace vardex::test {
namespace {

using namespace history;

THistoryRecord Sample(const std::string& Id, const std::string& Identification, long long StartMs)
{
    THistoryRecord Unit;
    Unit.Id = Id;
    Unit.Station = "line-2";
    Unit.Port = "ttyUSB1";
    Unit.Device = "/dev/ttyUSB1";
    Unit.Unit = 3;
    Unit.Start = "2026-12-16T15:44:23.389+01:00";
    Unit.End = "2026-12-16T15:44:29.119+01:00";
    Unit.StartMs = StartMs;
    Unit.WaitS = 0.025;
    Unit.ProgrammingS = 5.706;
    Unit.DurationS = 5.731;
    Unit.Version = "4.9.0.1";
    Unit.Host = "bench";
    Unit.Script = "script.ini";
    Unit.ScriptSha256 = std::string(64, 'a');
    Unit.Identification = Identification;
    Unit.DeviceId = "1A01";
    Unit.BootChecksum = "E000";
    Unit.StatusLines = {"Verify Device Type", "Device ID : 1A01", "Program operation completed"};
    Unit.Uploads = {{"PB", "fw/boot.hex", std::string(64, 'b'), ":0200000CE1BE53"},
                    {"P3", "fw/bank3.hex", std::string(64, 'c'), ":0200000CAEB193"}};
    Unit.VersionsRead = {{"3", "0203"}, {"K", "0101"}};
    Unit.Result = "completed";
    Unit.ExitStatus = 0;
    return Unit;
}

std::vector<THistoryRecord> All(THistoryStore& Store, const THistoryFilter& Filter = {})
{
    std::vector<THistoryRecord> Units;
    std::string Error;
    EXPECT_TRUE(Store.Query(
        Filter, [&](const THistoryRecord& Unit) { Units.push_back(Unit); }, Error))
        << Error;
    return Units;
}

class HistoryStore : public HistoryTarget {};

TEST_P(HistoryStore, AUnitComesBackAsStoredAndAStoreRepeatedAddsNothing)
{
    const std::string Target = NewTarget();
    std::string Error;
    auto Store = OpenHistory(Target, true, Error);
    ASSERT_TRUE(Store) << Error;
    THistoryRecord Unit = Sample("0e7c1a52-8d1f-5c39-9a41-3b7f0c2d9e11", "40001A010000", 1000);
    Unit.Serial = "SN-0042";
    Unit.Attempt = 2;
    Unit.Error = "Checksum Error";
    Unit.Result = "error";
    Unit.ExitStatus = 1;
    THistoryRecord Bare = Sample("9b1f4e20-55aa-4c0e-8f00-112233445566", "", 2000);
    Bare.Identification.reset();
    Bare.DeviceId.reset();
    Bare.BootChecksum.reset();
    Bare.Uploads.clear();
    Bare.VersionsRead.clear();
    ASSERT_EQ(Store->Store(Unit, Error), TStoreResult::Added) << Error;
    ASSERT_EQ(Store->Store(Bare, Error), TStoreResult::Added) << Error;
    // The acknowledgement was lost: the station stores the same unit again.
    ASSERT_EQ(Store->Store(Unit, Error), TStoreResult::AlreadyThere) << Error;

    // A second connection, as the query command or another station makes.
    auto Reader = OpenHistory(Target, false, Error);
    ASSERT_TRUE(Reader) << Error;
    const auto Units = All(*Reader);
    ASSERT_EQ(Units.size(), 2u);
    EXPECT_EQ(RecordJson(Units[0]).dump(), RecordJson(Unit).dump());
    EXPECT_EQ(RecordJson(Units[1]).dump(), RecordJson(Bare).dump());
}

TEST_P(HistoryStore, EachFilterKeepsTheUnitsItNames)
{
    std::string Error;
    auto Store = OpenHistory(NewTarget(), true, Error);
    ASSERT_TRUE(Store) << Error;
    THistoryRecord A = Sample("a0000000-0000-4000-8000-000000000001", "40001A010001", 1000);
    A.Serial = "SN-1";
    THistoryRecord B = Sample("b0000000-0000-4000-8000-000000000002", "40001A010002", 2000);
    B.Port = "ttyUSB2";
    B.Device = "/dev/ttyUSB2";
    B.Station = "line-3";
    B.Result = "no answer";
    THistoryRecord C = Sample("c0000000-0000-4000-8000-000000000003", "40001B020003", 3000);
    C.DeviceId = "1B02";
    C.Serial = "SN-3";
    // Stored out of order: the query gives them in the order they started.
    for (const THistoryRecord* Unit : {&C, &A, &B}) ASSERT_EQ(Store->Store(*Unit, Error), TStoreResult::Added) << Error;

    struct TCase {
        const char* What;
        THistoryFilter Filter;
        std::vector<std::string> Ids;
    };
    const auto Only = [](auto Set) {
        THistoryFilter Filter;
        Set(Filter);
        return Filter;
    };
    const std::vector<TCase> Cases = {
        {"nothing", {}, {A.Id, B.Id, C.Id}},
        {"identification", Only([](auto& F) { F.Identification = "40001A010002"; }), {B.Id}},
        {"device id", Only([](auto& F) { F.DeviceId = "1A01"; }), {A.Id, B.Id}},
        {"serial", Only([](auto& F) { F.Serial = "SN-3"; }), {C.Id}},
        {"port label", Only([](auto& F) { F.Port = "ttyUSB2"; }), {B.Id}},
        {"port device", Only([](auto& F) { F.Port = "/dev/ttyUSB1"; }), {A.Id, C.Id}},
        {"station", Only([](auto& F) { F.Station = "line-3"; }), {B.Id}},
        {"result", Only([](auto& F) { F.Result = "completed"; }), {A.Id, C.Id}},
        {"since", Only([](auto& F) { F.SinceMs = 2000; }), {B.Id, C.Id}},
        {"two at once", Only([](auto& F) { F.DeviceId = "1A01", F.SinceMs = 1500; }), {B.Id}},
        // A value is a value, never part of the statement.
        {"quote", Only([](auto& F) { F.Serial = "x' OR '1'='1"; }), {}},
    };
    for (const TCase& Case : Cases) {
        std::vector<std::string> Ids;
        for (const THistoryRecord& Unit : All(*Store, Case.Filter)) Ids.push_back(Unit.Id);
        EXPECT_EQ(Ids, Case.Ids) << Case.What;
    }
}

TEST_P(HistoryStore, ADatabaseThatHoldsNoHistoryOrANewerOneIsRefusedWithItsReason)
{
    std::string Error;
    const std::string Target = NewTarget();
    // Looking at a history never makes one.
    EXPECT_FALSE(OpenHistory(Target, false, Error));
    EXPECT_NE(Error.find(GetParam() == TDatabase::Sqlite ? "no such file" : "holds no unit history"), std::string::npos)
        << Error;
    {
        auto Store = OpenHistory(Target, true, Error);
        ASSERT_TRUE(Store) << Error;
    }
    // A later release's schema: this one must not write into it.
    auto Sql = OpenHistory(Target, false, Error);
    ASSERT_TRUE(Sql) << Error;
    const std::string Update = GetParam() == TDatabase::Sqlite
                                   ? "sqlite3 '" + Target + "' 'UPDATE vardex_schema SET version = 2'"
                                   : "psql -X -q '" + Target + "' -c 'UPDATE vardex_schema SET version = 2'";
    ASSERT_EQ(std::system(Update.c_str()), 0) << Update;
    EXPECT_FALSE(OpenHistory(Target, true, Error));
    EXPECT_NE(Error.find("schema is version 2, this updater's is 1: a newer updater made it"), std::string::npos)
        << Error;
}

INSTANTIATE_TEST_SUITE_P(Databases, HistoryStore, ::testing::Values(TDatabase::Sqlite, TDatabase::Postgres),
                         DatabaseName);

TEST(HistoryTargets, APasswordIsNeverTakenFromTheCommandLineNorShown)
{
    struct TCase {
        std::string Target, Shown;
    };
    const std::vector<TCase> Cases = {
        {"postgresql://vardex:s3cret@db.example/units", "postgresql://vardex:****@db.example/units"},
        {"postgres://vardex:s3cret@db.example:5433/units?sslmode=require",
         "postgres://vardex:****@db.example:5433/units?sslmode=require"},
        {"postgresql://db.example/units?user=vardex&password=s3cret&sslmode=require",
         "postgresql://db.example/units?user=vardex&password=****&sslmode=require"},
    };
    for (const TCase& Case : Cases) {
        EXPECT_EQ(ShownTarget(Case.Target), Case.Shown);
        std::string Error;
        EXPECT_FALSE(OpenHistory(Case.Target, true, Error)) << Case.Target;
        EXPECT_NE(Error.find("carries a password"), std::string::npos) << Error;
        EXPECT_NE(Error.find(Case.Shown), std::string::npos) << Error;
        EXPECT_EQ(Error.find("s3cret"), std::string::npos) << Error;
    }
    // A string libpq cannot read: its reason would quote the password.
    for (const char* Target :
         {"postgresql://vardex:s3cret%zz@db.example/units", "postgresql://db.example/units?password=s3cret%g1"}) {
        std::string Error;
        EXPECT_FALSE(OpenHistory(Target, true, Error)) << Target;
        EXPECT_EQ(Error.find("s3cret"), std::string::npos) << Error;
    }
    EXPECT_EQ(ShownTarget("postgresql://vardex@db.example/units"), "postgresql://vardex@db.example/units");
    EXPECT_EQ(ShownTarget("units:2026.db"), "units:2026.db");
}

// libpq is loaded only when a PostgreSQL history opens: a machine without it,
// or with another library under its name, is told what to install.
TEST(HistoryTargets, ALibpqThatCannotBeLoadedNamesThePackageToInstall)
{
    struct TCase {
        const char* Name;
        std::string Reason;
    };
    const std::vector<TCase> Cases = {
        {"libvardex-absent.so.5", "libvardex-absent.so.5 cannot be loaded (libvardex-absent.so.5: cannot open shared "
                                  "object file: No such file or directory): install the libpq5 package"},
        {"libc.so.6", "libc.so.6 has no PQconninfoParse: install the libpq5 package"},
    };
    for (const TCase& Case : Cases) {
        std::string Error;
        EXPECT_EQ(LoadLibpq(Case.Name, Error), nullptr) << Case.Name;
        EXPECT_EQ(Error, Case.Reason);
    }
}

TEST(HistoryLines, AReportLineIsAUnitAndTheSameLineTheSameUnit)
{
    const std::string Line =
        R"({"port":"bench1","device":"/dev/pts/4","unit":2,"start":"2026-12-16T15:44:23.389+01:00",)"
        R"("end":"2026-12-16T15:44:29.119+01:00","wait_s":0.025,"programming_s":5.706,"duration_s":5.731,)"
        R"("version":"4.9.0.1","host":"vm","script":"s.ini","script_sha256":"ab","identification":"40001A010000",)"
        R"("device_id":"1A01","boot_checksum":"E000","status_lines":["a","b"],"uploads":[{"command":"PB",)"
        R"("path":"boot.hex","sha256":"cd","checksum_record":":0200000CE1BE53"}],"versions_read":{"3":"0203"},)"
        R"("result":"completed","error":null,"exit_status":0})";
    THistoryRecord Unit;
    std::string Error;
    ASSERT_TRUE(RecordFromReportLine(Line, Unit, Error)) << Error;
    EXPECT_EQ(Unit.StartMs, 1797432263389LL); // 14:44:23.389 UTC
    EXPECT_EQ(Unit.Station, "vm");            // a report line names no station: its host is one
    EXPECT_EQ(Unit.Attempt, 1);
    EXPECT_FALSE(Unit.Serial);
    // The report's keys come back in the report's order, as the line had them.
    const std::string Json = RecordJson(Unit).dump();
    EXPECT_EQ(Json.substr(0, Line.size() - 1), Line.substr(0, Line.size() - 1));
    THistoryRecord Again;
    ASSERT_TRUE(RecordFromReportLine(Line, Again, Error));
    EXPECT_EQ(Unit.Id, Again.Id);
    EXPECT_EQ(Unit.Id.size(), 36u);
    EXPECT_EQ(Unit.Id[14], '5');
    // Identifiers already stored must not change: the version 5 UUID of the text in the updater's namespace, as
    // Python's uuid.uuid5 gives it.
    EXPECT_EQ(NameBasedUuid(R"({"unit":1})"), "8735d842-5aa1-59ae-8d46-5a8ac5899d0b");
    THistoryRecord Other;
    ASSERT_TRUE(
        RecordFromReportLine(std::string(Line).replace(Line.find("\"unit\":2"), 8, "\"unit\":3"), Other, Error));
    EXPECT_NE(Other.Id, Unit.Id);

    const std::vector<std::pair<std::string, std::string>> Bad = {
        {"not json", "not a JSON object"},
        {"[1]", "not a JSON object"},
        {std::string(Line).replace(Line.find("\"port\""), 6, "\"pont\""), "no \"port\""},
        {std::string(Line).replace(Line.find("\"unit\":2"), 8, "\"unit\":\"2\""), "\"unit\" is not a whole number"},
        {std::string(Line).replace(Line.find("2026-12-16T15"), 4, "20xx"), "\"start\" is not an ISO 8601 time"},
    };
    for (const auto& [Text, Why] : Bad) {
        EXPECT_FALSE(RecordFromReportLine(Text, Unit, Error)) << Text;
        EXPECT_EQ(Error, Why) << Text;
    }
}

TEST(HistoryLines, TimesAreReadWithTheirOffsetOrAsLocalTime)
{
    // Central European time as a rule of its own, so that no time zone database is needed.
    const char* Before = std::getenv("TZ");
    const std::optional<std::string> Saved = Before ? std::optional<std::string>(Before) : std::nullopt;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    const std::shared_ptr<void> Restore(nullptr, [&](void*) {
        Saved ? setenv("TZ", Saved->c_str(), 1) : unsetenv("TZ");
        tzset();
    });
    const std::vector<std::pair<std::string, long long>> Good = {
        {"2026-12-16T14:44:23.389Z", 1797432263389LL},
        {"2026-12-16T15:44:23.389+01:00", 1797432263389LL},
        {"2026-12-16T09:44:23-0500", 1797432263000LL},
        {"2026-12-16T15:44", 1797432240000LL}, // winter: UTC+1
        {"2026-12-16", 1797375600000LL},
        {"2026-07-01", 1782856800000LL}, // summer: UTC+2
    };
    for (const auto& [Text, Ms] : Good) {
        long long Parsed = 0;
        EXPECT_TRUE(ParseIsoTime(Text, Parsed)) << Text;
        EXPECT_EQ(Parsed, Ms) << Text;
    }
    for (const char* Text :
         {"", "2026-13-01", "2026-12-16T25:00", "2026-12-16 junk", "16/12/2026", "2026-12-16T15:44+1"}) {
        long long Parsed = 0;
        EXPECT_FALSE(ParseIsoTime(Text, Parsed)) << Text;
    }
}

} // namespace
} // namespace vardex::test
