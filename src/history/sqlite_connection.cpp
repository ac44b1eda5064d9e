/*
 * Keeps the history in a local SQLite file by implementing the connection interface over one
 * database handle. OpenSqlite rejects an empty path or a network folder, then builds the
 * connection and opens it, so a caller receives a connection only after its settings took effect.
 * Statements then go through Execute, which prepares, binds, steps and finalises in a single call
 * and keeps no statement between calls. Reconnecting runs the same opening steps again with the
 * stored path and create flag.
 */
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "history/file_system.h"
#include "history/sql_connection.h"

namespace vardex::history {

namespace {

// Several processes on one PC write to the file: a writer waits this long
// for another's transaction before its statement fails (and is retried).
constexpr int BusyTimeoutMs = 5000;

class TSqliteConnection : public TSqlConnection {
public:
    TSqliteConnection(std::string Path, bool Create) : Path(std::move(Path)), Create(Create) {}
    ~TSqliteConnection() override { sqlite3_close_v2(Db); }

    bool Open(std::string& Error)
    {
        // Reconnect comes here with a handle from before, perhaps one whose opening failed; on the
        // first call Db is null, which SQLite ignores.
        sqlite3_close_v2(Db);
        Db = nullptr;
        // NOMUTEX turns off SQLite's own locking of the handle, so two threads must not use one
        // connection at the same time.
        const int Flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (Create ? SQLITE_OPEN_CREATE : 0);
        if (sqlite3_open_v2(Path.c_str(), &Db, Flags, nullptr) != SQLITE_OK) {
            // A failed open usually still yields a handle that holds the message; it stays in Db
            // until the next Open or the destructor closes it.
            Error = Db ? sqlite3_errmsg(Db) : "out of memory";
            if (!Create && !std::filesystem::exists(Path)) Error = "no such file";
            return false;
        }
        sqlite3_extended_result_codes(Db, 1);
        sqlite3_busy_timeout(Db, BusyTimeoutMs);
        // synchronous and foreign_keys belong to the connection, not the file, so each Open must
        // set them again.
        std::vector<TSqlRow> Mode;
        // The write-ahead log lets readers and one writer of several processes
        // go on together; a full sync makes a committed unit survive a power cut.
        if (!Execute("PRAGMA journal_mode = WAL", {}, &Mode, nullptr, Error) ||
            !Execute("PRAGMA synchronous = FULL", {}, nullptr, nullptr, Error) ||
            !Execute("PRAGMA foreign_keys = ON", {}, nullptr, nullptr, Error))
            return false;
        // SQLite reports a refused switch through the returned mode, not as an error: the path
        // ":memory:" gives "memory" and is turned down here.
        if (Mode.empty() || Mode[0].empty() || Mode[0][0] != "wal") {
            Error = "it cannot keep a write-ahead log";
            return false;
        }
        return true;
    }

    bool Execute(const std::string& Sql, const std::vector<TSqlValue>& Parameters, std::vector<TSqlRow>* Rows,
                 long long* Changed, std::string& Error) override
    {
        sqlite3_stmt* Statement = nullptr;
        if (sqlite3_prepare_v2(Db, Sql.c_str(), static_cast<int>(Sql.size()), &Statement, nullptr) != SQLITE_OK)
            return Fail(Error);
        // Finalises on every way out; Fail copies the message before this destructor runs.
        struct TFinalize {
            sqlite3_stmt* Statement;
            ~TFinalize() { sqlite3_finalize(Statement); }
        } Finalizer{Statement};
        for (size_t I = 0; I < Parameters.size(); ++I) {
            // SQLite counts parameters from 1, so Parameters[0] fills the first ?.
            const int At = static_cast<int>(I) + 1;
            const TSqlValue& Value = Parameters[I];
            int Bound = SQLITE_OK;
            if (const auto* Text = std::get_if<std::string>(&Value))
                Bound =
                    sqlite3_bind_text(Statement, At, Text->data(), static_cast<int>(Text->size()), SQLITE_TRANSIENT);
            else if (const auto* Whole = std::get_if<long long>(&Value))
                Bound = sqlite3_bind_int64(Statement, At, *Whole);
            else if (const auto* Real = std::get_if<double>(&Value))
                Bound = sqlite3_bind_double(Statement, At, *Real);
            else
                Bound = sqlite3_bind_null(Statement, At);
            if (Bound != SQLITE_OK) return Fail(Error);
        }
        for (;;) {
            const int Step = sqlite3_step(Statement);
            if (Step == SQLITE_DONE) break;
            if (Step != SQLITE_ROW) return Fail(Error);
            // Without Rows the results are dropped, but stepping goes on until the statement is
            // done.
            if (!Rows) continue;
            TSqlRow Row;
            for (int Column = 0; Column < sqlite3_column_count(Statement); ++Column) {
                if (sqlite3_column_type(Statement, Column) == SQLITE_NULL) {
                    Row.emplace_back();
                    continue;
                }
                // Text is fetched before its length, because the fetch may convert a number and
                // the byte count must be that of the converted text.
                const auto* Text = reinterpret_cast<const char*>(sqlite3_column_text(Statement, Column));
                Row.emplace_back(std::string(Text, static_cast<size_t>(sqlite3_column_bytes(Statement, Column))));
            }
            Rows->push_back(std::move(Row));
        }
        // SQLite keeps this count from the latest INSERT, UPDATE or DELETE, so it has meaning only
        // after one of those.
        if (Changed) *Changed = sqlite3_changes64(Db);
        return true;
    }

    std::string BeginWrite() const override { return "BEGIN IMMEDIATE"; }
    std::string SchemaLock() const override { return {}; } // BEGIN IMMEDIATE holds the file's write lock
    std::string TableExists() const override { return "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"; }
    bool Reconnect(std::string& Error) override { return Open(Error); }

private:
    bool Fail(std::string& Error)
    {
        // The message describes the latest call on Db, so no other SQLite call may come between
        // the failure and this line.
        Error = sqlite3_errmsg(Db);
        return false;
    }

    std::string Path;
    bool Create;
    sqlite3* Db = nullptr;
};

} // namespace

std::unique_ptr<TSqlConnection> OpenSqlite(const std::string& Path, bool Create, std::string& Error)
{
    if (Path.empty()) {
        Error = "no file named";
        return nullptr;
    }
    // The file's folder: the file itself may not exist yet.
    std::filesystem::path Folder = std::filesystem::path(Path).parent_path();
    // A bare name such as "history.db" has no parent path and lies in the working directory.
    if (Folder.empty()) Folder = ".";
    if (const std::string Network = NetworkFileSystemOf(Folder.string()); !Network.empty()) {
        Error = "it is on a network file system (" + Network +
                "), where SQLite's write-ahead log does not work; use a local file, or a postgresql:// database "
                "for several stations";
        return nullptr;
    }
    auto Connection = std::make_unique<TSqliteConnection>(Path, Create);
    if (!Connection->Open(Error)) return nullptr;
    return Connection;
}

} // namespace vardex::history
