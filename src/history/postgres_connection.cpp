#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>

#include "history/sql_connection.h"

namespace vardex::history {

namespace {

// A server or a network that stops answering fails a store within these
// seconds rather than holding the port for ever; the station retries.
const char* const ConnectTimeoutSeconds = "10";
const char* const TcpUserTimeoutMs = "10000";

// libpq's first line says what failed; the lines after it, indented, guess at why.
std::string Trimmed(std::string Text)
{
    Text = Text.substr(0, Text.find('\n'));
    while (!Text.empty() && Text.back() == ' ') Text.pop_back();
    return Text;
}

class TPostgresConnection : public TSqlConnection {
public:
    explicit TPostgresConnection(std::string Target) : Target(std::move(Target)) {}
    ~TPostgresConnection() override { PQfinish(Connection); }

    bool Open(std::string& Error)
    {
        // Defaults first: what the connection string says overrides them.
        const char* Keywords[] = {"connect_timeout", "tcp_user_timeout", "application_name", "dbname", nullptr};
        const char* Values[] = {ConnectTimeoutSeconds, TcpUserTimeoutMs, "vardex-cli", Target.c_str(), nullptr};
        Connection = PQconnectdbParams(Keywords, Values, 1);
        if (PQstatus(Connection) != CONNECTION_OK) {
            Error = Connection ? Trimmed(PQerrorMessage(Connection)) : "out of memory";
            return false;
        }
        // The server's notices ("already exists, skipping") are no news for the operator.
        PQsetNoticeProcessor(
            Connection, [](void*, const char*) {}, nullptr);
        // Unit texts are UTF-8 (a device's bytes replaced where they are not).
        return PQsetClientEncoding(Connection, "UTF8") == 0 || (Error = Trimmed(PQerrorMessage(Connection)), false);
    }

    bool Execute(const std::string& Sql, const std::vector<TSqlValue>& Parameters, std::vector<TSqlRow>* Rows,
                 long long* Changed, std::string& Error) override
    {
        // ? becomes $1, $2, ...: the statements hold no ? of their own.
        std::string Numbered;
        int Count = 0;
        for (char C : Sql) Numbered += C == '?' ? "$" + std::to_string(++Count) : std::string(1, C);
        std::vector<std::string> Texts(Parameters.size());
        std::vector<const char*> Pointers(Parameters.size(), nullptr);
        for (size_t I = 0; I < Parameters.size(); ++I) {
            const TSqlValue& Value = Parameters[I];
            if (const auto* Text = std::get_if<std::string>(&Value)) {
                Texts[I] = *Text;
            } else if (const auto* Whole = std::get_if<long long>(&Value)) {
                Texts[I] = std::to_string(*Whole);
            } else if (const auto* Real = std::get_if<double>(&Value)) {
                char Buffer[64];
                const auto End = std::to_chars(Buffer, Buffer + sizeof Buffer, *Real).ptr;
                Texts[I].assign(Buffer, End);
            } else {
                continue;
            }
            Pointers[I] = Texts[I].c_str();
        }
        PGresult* Result = PQexecParams(Connection, Numbered.c_str(), static_cast<int>(Parameters.size()), nullptr,
                                        Pointers.data(), nullptr, nullptr, 0);
        struct TClear {
            PGresult* Result;
            ~TClear() { PQclear(Result); }
        } Clearer{Result};
        const ExecStatusType Status = PQresultStatus(Result);
        if (Status != PGRES_COMMAND_OK && Status != PGRES_TUPLES_OK) {
            Error = Trimmed(Result ? PQresultErrorMessage(Result) : PQerrorMessage(Connection));
            if (Error.empty()) Error = Trimmed(PQerrorMessage(Connection));
            return false;
        }
        if (Rows)
            for (int Row = 0; Row < PQntuples(Result); ++Row) {
                TSqlRow Cells;
                for (int Column = 0; Column < PQnfields(Result); ++Column)
                    if (PQgetisnull(Result, Row, Column))
                        Cells.emplace_back();
                    else
                        Cells.emplace_back(std::string(PQgetvalue(Result, Row, Column),
                                                       static_cast<size_t>(PQgetlength(Result, Row, Column))));
                Rows->push_back(std::move(Cells));
            }
        if (Changed) *Changed = std::atoll(PQcmdTuples(Result));
        return true;
    }

    std::string BeginWrite() const override { return "BEGIN"; }
    // Two stations making the schema at once would otherwise collide on its catalogue entries.
    std::string SchemaLock() const override { return "SELECT pg_advisory_xact_lock(7365012019)"; }
    std::string TableExists() const override { return "SELECT 1 WHERE to_regclass(?) IS NOT NULL"; }

    bool Reconnect(std::string& Error) override
    {
        if (PQstatus(Connection) == CONNECTION_OK) return true;
        PQreset(Connection);
        if (PQstatus(Connection) == CONNECTION_OK) return true;
        Error = Trimmed(PQerrorMessage(Connection));
        return false;
    }

private:
    std::string Target;
    PGconn* Connection = nullptr;
};

} // namespace

std::unique_ptr<TSqlConnection> OpenPostgres(const std::string& Target, std::string& Error)
{
    char* ParseError = nullptr;
    PQconninfoOption* Options = PQconninfoParse(Target.c_str(), &ParseError);
    if (!Options) {
        // libpq's reason may quote the string's words, a password among them.
        Error = ParseError ? "the connection string is not valid" : "out of memory";
        PQfreemem(ParseError);
        return nullptr;
    }
    bool HasPassword = false;
    for (const PQconninfoOption* Option = Options; Option->keyword; ++Option)
        if (std::string(Option->keyword) == "password" && Option->val && *Option->val) HasPassword = true;
    PQconninfoFree(Options);
    // A command line shows in the process list and the shell's history.
    if (HasPassword) {
        Error = "the connection string carries a password, which others could read in the process list; "
                "give it in the password file (~/.pgpass, or PGPASSFILE) or in PGPASSWORD";
        return nullptr;
    }
    auto Connection = std::make_unique<TPostgresConnection>(Target);
    if (!Connection->Open(Error)) return nullptr;
    return Connection;
}

} // namespace vardex::history
