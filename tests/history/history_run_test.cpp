// Stations storing their units in a real SQLite file and a real PostgreSQL
// database: no unit flashed goes unstored, whether several ports or several
// processes share the history or its server goes away for a while. Units are
// counted from what the simulators received, never from the program's word.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "history_fixture.h"

namespace vardex::test {
namespace {

using namespace std::chrono_literals;

std::string ReadText(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Units the device received to their end: each ends with "FI", which no hex record holds.
int Flashed(const std::string& Log)
{
    int Count = 0;
    for (size_t At = Log.find("FI"); At != std::string::npos; At = Log.find("FI", At + 2)) ++Count;
    return Count;
}

// The host began another unit's handshake ("%") after the last one it finished.
bool HandshakeAfterLastUnit(const std::string& Log)
{
    const size_t Last = Log.rfind("FI");
    return Last != std::string::npos && Log.find('%', Last + 2) != std::string::npos;
}

class HistoryRun : public HistoryTarget {
protected:
    HistoryRun() { Devices.reserve(4); } // AddDevice's references stay valid
    struct TDevice {
        std::unique_ptr<TChildProcess> Process;
        std::string Port, Log, Ident;
    };

    // A simulated device that comes up as the next unit after each one.
    TDevice& AddDevice(const std::string& Ident, int PowerCycleMs = 100)
    {
        TDevice Device;
        Device.Ident = Ident;
        Device.Log = Scratch.File(Ident + ".log");
        Device.Process = std::make_unique<TChildProcess>(
            std::vector<std::string>{VARDEX_DEVSIM, "--quiet", "--ident", Ident, "--power-cycle",
                                     std::to_string(PowerCycleMs), "--log", Device.Log});
        Device.Port = Device.Process->ReadLine(5);
        EXPECT_FALSE(Device.Port.empty()) << "the simulator printed no device path";
        Devices.push_back(std::move(Device));
        return Devices.back();
    }

    static std::vector<std::string> Cli(const std::vector<std::string>& Ports, std::vector<std::string> Options)
    {
        std::vector<std::string> Argv = {VARDEX_CLI, "--base-dir", EXAMPLES_DIR};
        for (const std::string& Port : Ports) Argv.insert(Argv.end(), {"--port", Port});
        Argv.insert(Argv.end(), Options.begin(), Options.end());
        Argv.push_back(std::string(EXAMPLES_DIR) + "/script.ini");
        return Argv;
    }

    // Reads the program's stdout until Count units have completed, on any of its ports.
    static bool AwaitCompleted(TChildProcess& Cli, int Count, std::string& Seen)
    {
        for (int Found = 0; Found < Count;) {
            const std::string Line = Cli.ReadLine(20);
            if (Line.empty()) return false;
            Seen += Line + "\n";
            const std::string Wanted = "Program operation completed";
            if (Line.size() >= Wanted.size() && Line.compare(Line.size() - Wanted.size(), Wanted.size(), Wanted) == 0)
                ++Found;
        }
        return true;
    }

    // The units the history holds for these filters, through vardex-cli history --json.
    std::vector<nlohmann::json> Stored(const std::string& Target, std::vector<std::string> Filters)
    {
        std::vector<std::string> Argv = {VARDEX_CLI, "history", "--json"};
        Argv.insert(Argv.end(), Filters.begin(), Filters.end());
        Argv.push_back(Target);
        const auto Result = RunProcess(Argv, 30);
        EXPECT_EQ(Result.ExitStatus, 0) << Result.Err;
        std::vector<nlohmann::json> Units;
        for (const std::string& Line : SplitLines(Result.Out)) Units.push_back(nlohmann::json::parse(Line));
        return Units;
    }

    // The unit just completed is stored once Count units are: its store comes after its last line.
    bool AwaitStored(const std::string& Target, size_t Count)
    {
        for (auto Until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < Until;) {
            if (Stored(Target, {}).size() >= Count) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Every unit a device finished is stored, completed, once.
    void ExpectEveryUnitStored(const std::string& Target, const TDevice& Device, const std::string& Station)
    {
        const auto Units = Stored(Target, {"--identification", Device.Ident, "--result", "completed"});
        const int Sent = Flashed(ReadText(Device.Log));
        EXPECT_GT(Sent, 0) << Device.Ident;
        EXPECT_EQ(static_cast<int>(Units.size()), Sent) << Device.Ident;
        for (const auto& Unit : Units) EXPECT_EQ(Unit["station"], Station) << Unit.dump();
    }

    std::vector<TDevice> Devices;
};

TEST_P(HistoryRun, ThreePortsUnderLoopStoreEveryUnitTheyFlash)
{
    const std::string Target = NewTarget();
    for (const char* Ident : {"40001A010001", "40001A010002", "40001A010003"}) AddDevice(Ident);
    TChildProcess Cli(this->Cli({Devices[0].Port, Devices[1].Port, Devices[2].Port},
                                {"--loop", "--history", Target, "--station", "east"}));
    std::string Seen;
    ASSERT_TRUE(AwaitCompleted(Cli, 6, Seen)) << Seen;
    Cli.Signal(SIGINT);
    const auto Result = Cli.Wait(20);
    EXPECT_TRUE(Result.ExitStatus == 0 || Result.ExitStatus == 130) << Result.Out << Result.Err;
    for (const TDevice& Device : Devices) ExpectEveryUnitStored(Target, Device, "east");
}

TEST_P(HistoryRun, TwoProcessesStoringAtOnceLoseNoUnit)
{
    const std::string Target = NewTarget();
    AddDevice("40001A020001", 50);
    AddDevice("40001A020002", 50);
    // Both start on a history without its schema: they make it at the same time too.
    std::vector<std::unique_ptr<TChildProcess>> Stations;
    for (size_t I = 0; I < 2; ++I)
        Stations.push_back(std::make_unique<TChildProcess>(
            Cli({Devices[I].Port}, {"--loop", "--history", Target, "--station", "bench" + std::to_string(I + 1)})));
    std::string Seen;
    for (auto& Station : Stations) ASSERT_TRUE(AwaitCompleted(*Station, 4, Seen)) << Seen;
    for (auto& Station : Stations) Station->Signal(SIGINT);
    for (auto& Station : Stations) {
        const auto Result = Station->Wait(20);
        EXPECT_TRUE(Result.ExitStatus == 0 || Result.ExitStatus == 130) << Result.Out << Result.Err;
    }
    for (size_t I = 0; I < 2; ++I) ExpectEveryUnitStored(Target, Devices[I], "bench" + std::to_string(I + 1));
}

TEST_P(HistoryRun, ASingleRunsSerialFindsItsUnit)
{
    const std::string Target = NewTarget();
    const TDevice& Device = AddDevice("40001A030001");
    const auto Result = RunProcess(Cli({Device.Port}, {"--history", Target, "--serial", "SN-0007"}), 30);
    ASSERT_EQ(Result.ExitStatus, 0) << Result.Err;
    const auto Units = Stored(Target, {"--serial", "SN-0007"});
    ASSERT_EQ(Units.size(), 1u);
    EXPECT_EQ(Units[0]["identification"], "40001A030001");
    EXPECT_EQ(Units[0]["result"], "completed");
    EXPECT_EQ(Units[0]["uploads"].size(), 3u);
    EXPECT_EQ(Stored(Target, {"--serial", "SN-0008"}).size(), 0u);
}

TEST_P(HistoryRun, UnderLoopTheBeforeUnitHooksSerialFindsEachUnit)
{
    const std::string Target = NewTarget();
    const TDevice& Device = AddDevice("40001A060001");
    TChildProcess Cli(
        this->Cli({Device.Port}, {"--loop", "--history", Target, "--before-unit", "echo serial=SN-$VARDEX_UNIT"}));
    std::string Seen;
    ASSERT_TRUE(AwaitCompleted(Cli, 2, Seen)) << Seen;
    ASSERT_TRUE(AwaitStored(Target, 2));
    Cli.Signal(SIGINT);
    const auto Result = Cli.Wait(20);
    EXPECT_TRUE(Result.ExitStatus == 0 || Result.ExitStatus == 130) << Result.Out << Result.Err;
    for (int Unit = 1; Unit <= 2; ++Unit) {
        const auto Units = Stored(Target, {"--serial", "SN-" + std::to_string(Unit)});
        ASSERT_EQ(Units.size(), 1u) << Unit;
        EXPECT_EQ(Units[0]["unit"], Unit);
        EXPECT_EQ(Units[0]["identification"], "40001A060001");
        EXPECT_EQ(Units[0]["result"], "completed");
    }
}

// The cases name their databases themselves, of both kinds.
class HistoryStart : public HistoryRun {};

TEST_P(HistoryStart, AHistoryThatCannotBeUsedIsABadOptionBeforeAnyPortOpens)
{
    const TDevice& Device = AddDevice("40001A050001");
    const std::string Usage = "\nTry 'vardex-cli --help' for more information.\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> Cases = {
        {{"--history", Scratch.File("no/such/folder/units.db")},
         "Cannot use the history " + Scratch.File("no/such/folder/units.db") + ": unable to open database file\n"},
        {{"--history", "postgresql://line:hunter2@/units"},
         "Cannot use the history postgresql://line:****@/units: the connection string carries a password, which "
         "others could read in the process list; give it in the password file (~/.pgpass, or PGPASSFILE) or in "
         "PGPASSWORD\n"},
        {{"--history", SharedPgServer().Uri("no_such_database")},
         "Cannot use the history " + SharedPgServer().Uri("no_such_database") + ": connection to server on socket"},
        {{"--station", "east"}, "vardex-cli: --station goes with --history" + Usage},
        {{"--history", Scratch.File("u.db"), "--serial", "SN-1", "--loop"},
         "vardex-cli: --serial names one unit: it goes with one port, without --loop" + Usage},
    };
    for (const auto& [Options, Err] : Cases) {
        const auto Result = RunProcess(Cli({Device.Port}, Options), 30);
        EXPECT_EQ(Result.ExitStatus, 2) << Err;
        EXPECT_EQ(Result.Err.substr(0, Err.size()), Err);
        EXPECT_EQ(Result.Out, "");
    }
    EXPECT_EQ(ReadText(Device.Log), "") << "a port was opened";
}

INSTANTIATE_TEST_SUITE_P(Databases, HistoryRun, ::testing::Values(TDatabase::Sqlite, TDatabase::Postgres),
                         DatabaseName);
INSTANTIATE_TEST_SUITE_P(Databases, HistoryStart, ::testing::Values(TDatabase::Sqlite), DatabaseName);

// The server goes away between units: the port waits while the store is
// tried again, and goes on once the server is back within the retry time;
// gone longer, no port starts another unit and the station ends with 7.
class HistoryOutage : public HistoryRun {};

TEST_P(HistoryOutage, AServerBackWithinTheRetryTimeLosesNothingAndOneBackTooLateEndsWithStatus7)
{
    TPgServer& Server = SharedPgServer();
    const std::string Target = NewTarget();
    const TDevice& Device = AddDevice("40001A040001", 300);
    std::string Log;
    {
        TChildProcess Cli(
            this->Cli({Device.Port}, {"--loop", "--history", Target, "--history-retry", "30", "--station", "line"}));
        std::string Seen;
        ASSERT_TRUE(AwaitCompleted(Cli, 1, Seen)) << Seen;
        ASSERT_TRUE(AwaitStored(Target, 1));
        ASSERT_TRUE(Server.Stop());
        ASSERT_TRUE(AwaitCompleted(Cli, 1, Seen)) << Seen;
        // The second unit's store is failing: no third unit begins.
        std::this_thread::sleep_for(2s);
        const std::string Sent = ReadText(Device.Log);
        EXPECT_EQ(Flashed(Sent), 2);
        EXPECT_FALSE(HandshakeAfterLastUnit(Sent)) << "a unit began while the last one was not stored";
        ASSERT_TRUE(Server.Start(Log)) << Log;
        ASSERT_TRUE(AwaitCompleted(Cli, 1, Seen)) << Seen;
        Cli.Signal(SIGINT);
        const auto Result = Cli.Wait(20);
        EXPECT_TRUE(Result.ExitStatus == 0 || Result.ExitStatus == 130) << Result.Out << Result.Err;
        EXPECT_NE(Result.Err.find("Cannot store unit 2 in the history " + Target + ": "), std::string::npos)
            << Result.Err;
        EXPECT_NE(Result.Err.find("; trying again for 30 s before the next unit\n"), std::string::npos) << Result.Err;
        EXPECT_NE(Result.Err.find("The history stored unit 2 after "), std::string::npos) << Result.Err;
        ExpectEveryUnitStored(Target, Device, "line");
    }
    const int Before = Flashed(ReadText(Device.Log));
    const size_t StoredBefore = Stored(Target, {}).size();
    TChildProcess Cli(this->Cli({Device.Port}, {"--loop", "--history", Target, "--history-retry", "2"}));
    std::string Seen;
    ASSERT_TRUE(AwaitCompleted(Cli, 1, Seen)) << Seen;
    ASSERT_TRUE(AwaitStored(Target, StoredBefore + 1));
    ASSERT_TRUE(Server.Stop());
    const auto Result = Cli.Wait(30);
    ASSERT_TRUE(Server.Start(Log)) << Log;
    EXPECT_EQ(Result.ExitStatus, 7) << Result.Out << Result.Err;
    EXPECT_NE(Result.Err.find("The record of a unit is not stored in the history on 1 port(s)"), std::string::npos)
        << Result.Err;
    const std::string Sent = ReadText(Device.Log);
    EXPECT_EQ(Flashed(Sent) - Before, 2);
    EXPECT_FALSE(HandshakeAfterLastUnit(Sent));
    // Every unit the device finished is stored but the one whose store failed for good.
    EXPECT_EQ(Stored(Target, {"--identification", Device.Ident, "--result", "completed"}).size(),
              static_cast<size_t>(Flashed(Sent) - 1));
}

INSTANTIATE_TEST_SUITE_P(Databases, HistoryOutage, ::testing::Values(TDatabase::Postgres), DatabaseName);

} // namespace
} // namespace vardex::test
