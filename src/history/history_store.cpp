/*
 * Keeps unit records in an SQL database, SQLite or PostgreSQL, behind one store class that talks
 * to either through TSqlConnection. OpenHistory picks the connection from the target's form and
 * has Prepare make or check the schema before the store is handed out, so storing and querying can
 * count on the tables. Each unit is written in one transaction together with its uploads and the
 * versions read. A unit's id is the primary key, which makes storing the same unit twice harmless.
 * ShownTarget masks passwords for the error text.
 */
#include "history/history_store.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "history/sql_connection.h"

namespace vardex::history {

namespace {

// Plain types both databases take alike. Statuses and versions are rows of
// their own; the status lines, read only whole, are one JSON list.
const char* const SchemaStatements[] = {
    "CREATE TABLE IF NOT EXISTS vardex_units ("
    " id TEXT PRIMARY KEY,"
    " station TEXT NOT NULL,"
    " serial TEXT,"
    " attempt INTEGER NOT NULL DEFAULT 1,"
    " port TEXT NOT NULL,"
    " device TEXT NOT NULL,"
    " unit BIGINT,"
    " start_time TEXT NOT NULL,"
    " end_time TEXT NOT NULL,"
    " start_ms BIGINT NOT NULL,"
    " wait_s DOUBLE PRECISION NOT NULL,"
    " programming_s DOUBLE PRECISION NOT NULL,"
    " duration_s DOUBLE PRECISION NOT NULL,"
    " version TEXT NOT NULL,"
    " host TEXT NOT NULL,"
    " script TEXT NOT NULL,"
    " script_sha256 TEXT NOT NULL,"
    " identification TEXT,"
    " device_id TEXT,"
    " boot_checksum TEXT,"
    " status_lines TEXT NOT NULL,"
    " result TEXT NOT NULL,"
    " error TEXT,"
    " exit_status INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS vardex_uploads ("
    " unit_id TEXT NOT NULL REFERENCES vardex_units (id),"
    " position INTEGER NOT NULL,"
    " command TEXT NOT NULL,"
    " path TEXT NOT NULL,"
    " sha256 TEXT NOT NULL,"
    " checksum_record TEXT NOT NULL,"
    " PRIMARY KEY (unit_id, position))",
    "CREATE TABLE IF NOT EXISTS vardex_versions_read ("
    " unit_id TEXT NOT NULL REFERENCES vardex_units (id),"
    " component TEXT NOT NULL,"
    " version TEXT NOT NULL,"
    " PRIMARY KEY (unit_id, component))",
    "CREATE INDEX IF NOT EXISTS vardex_units_identification ON vardex_units (identification)",
    "CREATE INDEX IF NOT EXISTS vardex_units_device_id ON vardex_units (device_id)",
    "CREATE INDEX IF NOT EXISTS vardex_units_serial ON vardex_units (serial)",
    "CREATE INDEX IF NOT EXISTS vardex_units_start ON vardex_units (start_ms)",
};

// Used by both the INSERT in Attempt and the SELECT in Query. The 24 names must stay in step with
// the list of values and the question marks in Attempt and with the order in which Query reads the
// cells; a column added here has to be added in those places and in the schema.
const char* const UnitColumns =
    "id, station, serial, attempt, port, device, unit, start_time, end_time, start_ms, wait_s, programming_s,"
    " duration_s, version, host, script, script_sha256, identification, device_id, boot_checksum, status_lines,"
    " result, error, exit_status";

// Keeps an absent text apart from an empty one: the first is passed as nullptr, the second as a
// text.
TSqlValue OrNull(const std::optional<std::string>& Text)
{
    if (!Text) return nullptr;
    return *Text;
}

// Cells arrive as text or, for NULL, as nothing; NULL reads as 0. Where NULL has to stay apart
// from 0, as for the unit number, the caller tests the cell first.
long long WholeNumber(const std::optional<std::string>& Text) { return Text ? std::atoll(Text->c_str()) : 0; }
double Decimal(const std::optional<std::string>& Text) { return Text ? std::strtod(Text->c_str(), nullptr) : 0; }

// One store on one connection. Prepare must have succeeded before Store or Query is called.
class TStore : public THistoryStore {
public:
    // Takes over the connection, which must not be null: the methods use it without a test.
    explicit TStore(std::unique_ptr<TSqlConnection> Connection) : Sql(std::move(Connection)) {}

    // Makes or checks the schema; false with the reason.
    bool Prepare(bool Create, std::string& Error)
    {
        // Opening without Create writes nothing. It looks for the version table first, so that a
        // database without one gets a plain message and not the SQL error of a failed SELECT.
        if (!Create) {
            std::vector<TSqlRow> Rows;
            if (!Sql->Execute(Sql->TableExists(), {std::string("vardex_schema")}, &Rows, nullptr, Error)) return false;
            if (Rows.empty()) {
                Error = "it holds no unit history";
                return false;
            }
            return CheckVersion(false, Error);
        }
        // The transaction covers the version table, the other tables and the version row: they
        // appear together or not at all.
        if (!Sql->Execute(Sql->BeginWrite(), {}, nullptr, nullptr, Error)) return false;
        // The steps run from left to right and stop at the first failure, leaving its reason in
        // Error. The lock comes before the version is looked up, so that two processes opening a
        // new database do not both find it empty and fill it. An empty SchemaLock means the
        // database needs no such statement.
        const bool Made = (Sql->SchemaLock().empty() || Sql->Execute(Sql->SchemaLock(), {}, nullptr, nullptr, Error)) &&
                          Sql->Execute("CREATE TABLE IF NOT EXISTS vardex_schema (version INTEGER NOT NULL)", {},
                                       nullptr, nullptr, Error) &&
                          CheckVersion(true, Error) && Sql->Execute("COMMIT", {}, nullptr, nullptr, Error);
        if (!Made) Rollback();
        return Made;
    }

    // Tries again after a failure of whatever kind, not only a lost connection. The second try
    // cannot store the unit twice: if the first COMMIT went through and only its answer was lost,
    // the id is found and the result is AlreadyThere. Go by the result, as Error may still hold
    // the first try's reason after a success.
    TStoreResult Store(const THistoryRecord& Unit, std::string& Error) override
    {
        TStoreResult Result = Attempt(Unit, Error);
        // A connection lost since the last unit (a server restarted) is made again once at once.
        if (Result == TStoreResult::Failed) {
            std::string Again;
            if (!Sql->Reconnect(Again)) {
                // Error then tells both why the storing failed and why no new connection could be
                // made.
                Error += "; " + Again;
                return Result;
            }
            Result = Attempt(Unit, Error);
        }
        return Result;
    }

    // Calls Each once for each matching unit, oldest start first. If reading a unit's uploads or
    // versions fails, it returns false after Each may already have been given earlier units.
    bool Query(const THistoryFilter& Filter, const std::function<void(const THistoryRecord&)>& Each,
               std::string& Error) override
    {
        // The statement is made of fixed parts; every value is a parameter.
        std::string Where;
        // Values go in the order of the question marks in Where; a condition and its values must
        // be added together.
        std::vector<TSqlValue> Values;
        // An absent filter adds nothing. With Serial and Port set, Where becomes " WHERE serial =
        // ? AND (port = ? OR device = ?)" and Values holds the serial once and the port twice.
        const auto Keep = [&](const char* Condition, const std::optional<std::string>& Value, int Uses = 1) {
            if (!Value) return;
            Where += Where.empty() ? " WHERE " : " AND ";
            Where += Condition;
            for (int I = 0; I < Uses; ++I) Values.push_back(*Value);
        };
        Keep("identification = ?", Filter.Identification);
        Keep("device_id = ?", Filter.DeviceId);
        Keep("serial = ?", Filter.Serial);
        // One filter value is compared with two columns, so it is pushed twice, once for each
        // question mark.
        Keep("(port = ? OR device = ?)", Filter.Port, 2);
        Keep("station = ?", Filter.Station);
        Keep("result = ?", Filter.Result);
        if (Filter.SinceMs) {
            Where += Where.empty() ? " WHERE " : " AND ";
            Where += "start_ms >= ?";
            Values.push_back(*Filter.SinceMs);
        }
        // The units are read into memory in full before the loop runs its own statements on the
        // same connection. The id at the end of the ORDER BY settles ties, so equal starts come
        // out in a fixed order.
        std::vector<TSqlRow> Units;
        if (!Sql->Execute(std::string("SELECT ") + UnitColumns + " FROM vardex_units" + Where +
                              " ORDER BY start_ms, station, port, unit, attempt, id",
                          Values, &Units, nullptr, Error))
            return false;
        for (const TSqlRow& Row : Units) {
            THistoryRecord Unit;
            // Counts through the cells in the order of UnitColumns; a skipped or doubled step
            // would shift the fields after it.
            size_t I = 0;
            Unit.Id = Row[I++].value_or("");
            Unit.Station = Row[I++].value_or("");
            Unit.Serial = Row[I++];
            Unit.Attempt = static_cast<int>(WholeNumber(Row[I++]));
            Unit.Port = Row[I++].value_or("");
            Unit.Device = Row[I++].value_or("");
            if (Row[I]) Unit.Unit = WholeNumber(Row[I]);
            ++I;
            Unit.Start = Row[I++].value_or("");
            Unit.End = Row[I++].value_or("");
            Unit.StartMs = WholeNumber(Row[I++]);
            Unit.WaitS = Decimal(Row[I++]);
            Unit.ProgrammingS = Decimal(Row[I++]);
            Unit.DurationS = Decimal(Row[I++]);
            Unit.Version = Row[I++].value_or("");
            Unit.Host = Row[I++].value_or("");
            Unit.Script = Row[I++].value_or("");
            Unit.ScriptSha256 = Row[I++].value_or("");
            Unit.Identification = Row[I++];
            Unit.DeviceId = Row[I++];
            Unit.BootChecksum = Row[I++];
            // Text that does not parse gives a discarded value, which is no array: the unit is
            // then returned without status lines and the query goes on.
            const auto Lines = nlohmann::json::parse(Row[I++].value_or("[]"), nullptr, false);
            if (Lines.is_array())
                for (const auto& Line : Lines)
                    if (Line.is_string()) Unit.StatusLines.push_back(Line.get<std::string>());
            Unit.Result = Row[I++].value_or("");
            Unit.Error = Row[I++];
            Unit.ExitStatus = WholeNumber(Row[I++]);
            std::vector<TSqlRow> Parts;
            if (!Sql->Execute("SELECT command, path, sha256, checksum_record FROM vardex_uploads WHERE unit_id = ?"
                              " ORDER BY position",
                              {Unit.Id}, &Parts, nullptr, Error))
                return false;
            for (const TSqlRow& Part : Parts)
                Unit.Uploads.push_back(
                    {Part[0].value_or(""), Part[1].value_or(""), Part[2].value_or(""), Part[3].value_or("")});
            // Parts serves both statements, so the upload rows are dropped before the versions are
            // read. These need no ORDER BY, as the map sorts them by component.
            Parts.clear();
            if (!Sql->Execute("SELECT component, version FROM vardex_versions_read WHERE unit_id = ?", {Unit.Id},
                              &Parts, nullptr, Error))
                return false;
            for (const TSqlRow& Part : Parts) Unit.VersionsRead[Part[0].value_or("")] = Part[1].value_or("");
            Each(Unit);
        }
        return true;
    }

private:
    // Compares the stored version with SchemaVersion; with Create it also fills a database whose
    // version table has no row. It opens no transaction itself: with Create it relies on the one
    // Prepare began.
    bool CheckVersion(bool Create, std::string& Error)
    {
        std::vector<TSqlRow> Rows;
        if (!Sql->Execute("SELECT version FROM vardex_schema", {}, &Rows, nullptr, Error)) return false;
        if (Rows.empty()) {
            if (!Create) {
                Error = "it holds no unit history";
                return false;
            }
            // The order of the list matters: the units table comes first because the other two
            // refer to it and the indexes are built on it.
            for (const char* Statement : SchemaStatements)
                if (!Sql->Execute(Statement, {}, nullptr, nullptr, Error)) return false;
            // Written after the tables, as this row is what marks the schema as made.
            return Sql->Execute("INSERT INTO vardex_schema (version) VALUES (?)", {(long long)SchemaVersion}, nullptr,
                                nullptr, Error);
        }
        const long long Version = WholeNumber(Rows.front()[0]);
        // Any difference refuses the database, and its tables are left as they are. A higher
        // stored number is reported as made by a newer updater, a lower one as needing a
        // migration.
        if (Version != SchemaVersion) {
            Error = "its schema is version " + std::to_string(Version) + ", this updater's is " +
                    std::to_string(SchemaVersion) +
                    (Version > SchemaVersion ? ": a newer updater made it" : ": it needs a migration");
            return false;
        }
        return true;
    }

    // The outcome goes to a text of its own, so that Error keeps the reason that led here.
    void Rollback()
    {
        std::string Ignored;
        Sql->Execute("ROLLBACK", {}, nullptr, nullptr, Ignored);
    }

    // Writes one unit in one transaction: the unit's row, then its uploads and versions, then
    // COMMIT. A failure at any step rolls back, so no unit is left with only some of its rows.
    TStoreResult Attempt(const THistoryRecord& Unit, std::string& Error)
    {
        if (!Sql->Execute(Sql->BeginWrite(), {}, nullptr, nullptr, Error)) {
            Rollback();
            return TStoreResult::Failed;
        }
        // Number of unit rows the INSERT added: 1 for a new id, 0 when ON CONFLICT passed over one
        // already there. It decides below whether the uploads and versions are written.
        long long Added = 0;
        // One value for each name in UnitColumns, in the same order. The status lines go in as one
        // JSON text; the replace handler puts a substitute character for bytes that are not valid
        // UTF-8, where the default would throw.
        const std::vector<TSqlValue> Values = {
            Unit.Id,
            Unit.Station,
            OrNull(Unit.Serial),
            (long long)Unit.Attempt,
            Unit.Port,
            Unit.Device,
            Unit.Unit ? TSqlValue(*Unit.Unit) : TSqlValue(nullptr),
            Unit.Start,
            Unit.End,
            Unit.StartMs,
            Unit.WaitS,
            Unit.ProgrammingS,
            Unit.DurationS,
            Unit.Version,
            Unit.Host,
            Unit.Script,
            Unit.ScriptSha256,
            OrNull(Unit.Identification),
            OrNull(Unit.DeviceId),
            OrNull(Unit.BootChecksum),
            nlohmann::json(Unit.StatusLines).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
            Unit.Result,
            OrNull(Unit.Error),
            Unit.ExitStatus};
        bool Done = Sql->Execute(std::string("INSERT INTO vardex_units (") + UnitColumns +
                                     ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                     "?) ON CONFLICT (id) DO NOTHING",
                                 Values, nullptr, &Added, Error);
        // Stored before, its acknowledgement lost: the rows are there already.
        for (size_t I = 0; Done && Added > 0 && I < Unit.Uploads.size(); ++I) {
            const THistoryUpload& Upload = Unit.Uploads[I];
            // Positions count from 1 and keep the order of the list, by which Query sorts them.
            Done = Sql->Execute(
                "INSERT INTO vardex_uploads (unit_id, position, command, path, sha256, "
                "checksum_record) VALUES (?, ?, ?, ?, ?, ?)",
                {Unit.Id, (long long)I + 1, Upload.Command, Upload.Path, Upload.Sha256, Upload.ChecksumRecord}, nullptr,
                nullptr, Error);
        }
        // Versions are written only with a new unit; for one already there, inserting them again
        // would break the primary key and fail the transaction.
        if (Added > 0)
            for (auto It = Unit.VersionsRead.begin(); Done && It != Unit.VersionsRead.end(); ++It)
                Done = Sql->Execute("INSERT INTO vardex_versions_read (unit_id, component, version) VALUES (?, ?, ?)",
                                    {Unit.Id, It->first, It->second}, nullptr, nullptr, Error);
        // A COMMIT that fails counts as a failed store, even though the statements before it went
        // through.
        if (Done) Done = Sql->Execute("COMMIT", {}, nullptr, nullptr, Error);
        if (!Done) {
            Rollback();
            return TStoreResult::Failed;
        }
        return Added > 0 ? TStoreResult::Added : TStoreResult::AlreadyThere;
    }

    std::unique_ptr<TSqlConnection> Sql;
};

} // namespace

// rfind with position 0 looks only at the start of the text, so this is a prefix test. It is
// case-sensitive, and OpenHistory hands a target that fails it to SQLite.
bool IsPostgresTarget(const std::string& Target)
{
    return Target.rfind("postgresql://", 0) == 0 || Target.rfind("postgres://", 0) == 0;
}

std::string ShownTarget(const std::string& Target)
{
    if (!IsPostgresTarget(Target)) return Target;
    std::string Shown = Target;
    // user:password@ in the authority.
    const size_t Authority = Shown.find("://") + 3;
    // The host part ends at the first "/" or "?"; an "@" further on belongs to the path or the
    // parameters and must not be taken for the end of the password.
    const size_t AuthorityEnd = Shown.find_first_of("/?", Authority);
    // Searching backwards finds the last "@" of the host part, so a password that holds an "@"
    // itself is masked whole.
    const size_t At = Shown.rfind('@', AuthorityEnd == std::string::npos ? std::string::npos : AuthorityEnd);
    if (At != std::string::npos && At >= Authority) {
        const size_t Colon = Shown.find(':', Authority);
        // A colon behind the "@" is the one before the port: in "user@db:5432" there is nothing to
        // mask.
        if (Colon != std::string::npos && Colon < At) Shown.replace(Colon + 1, At - Colon - 1, "****");
    }
    // password=... among the parameters.
    const size_t Query = Shown.find('?');
    // From stands on the "?" or "&" in front of a parameter. Without a "?" the loop does not run.
    for (size_t From = Query; From != std::string::npos && From < Shown.size();) {
        const size_t Start = From + 1;
        const size_t End = Shown.find('&', Start);
        if (Shown.compare(Start, 9, "password=") == 0) {
            const size_t Value = Start + 9;
            Shown.replace(Value, (End == std::string::npos ? Shown.size() : End) - Value, "****");
        }
        // Searched anew because the replacement may have changed the length, which makes End out
        // of date.
        From = Shown.find('&', Start);
    }
    return Shown;
}

// Gives null with the reason in Error when the connection cannot be made or Prepare refuses the
// database; Error is not touched on success. Create lets Prepare make the tables and is also
// passed to OpenSqlite, but OpenPostgres does not get it.
std::unique_ptr<THistoryStore> OpenHistory(const std::string& Target, bool Create, std::string& Error)
{
    std::string Why;
    std::unique_ptr<TSqlConnection> Connection =
        IsPostgresTarget(Target) ? OpenPostgres(Target, Why) : OpenSqlite(Target, Create, Why);
    std::unique_ptr<TStore> Store;
    if (Connection) {
        Store = std::make_unique<TStore>(std::move(Connection));
        // Dropping the store also gives up the connection it owns, while Why keeps the reason for
        // the message below.
        if (!Store->Prepare(Create, Why)) Store.reset();
    }
    if (!Store) Error = "Cannot use the history " + ShownTarget(Target) + ": " + Why;
    return Store;
}

} // namespace vardex::history
