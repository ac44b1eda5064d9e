#include <dlfcn.h>
#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>

#include "history/sql_connection.h"

namespace vardex::history {

// Looked up rather than linked: libpq's own libraries (Kerberos, LDAP, GnuTLS)
// take milliseconds to start, on every run and before the first byte a device
// is sent, though most runs keep no PostgreSQL history.
struct TLibpq {
    explicit TLibpq(void* Library) : Library(Library) {}

    void* const Library;
    // The first function the library lacks.
    std::string Missing;

    template <typename TFunction>
    TFunction Find(const char* Name)
    {
        void* Found = dlsym(Library, Name);
        if (!Found && Missing.empty()) Missing = Name;
        return reinterpret_cast<TFunction>(Found);
    }

    // Each is looked up as it is initialised, after Library; decltype keeps libpq-fe.h's signature.
#define VARDEX_LIBPQ(Name) const decltype(&::Name) Name = Find<decltype(&::Name)>(#Name)
    VARDEX_LIBPQ(PQconninfoParse);
    VARDEX_LIBPQ(PQconninfoFree);
    VARDEX_LIBPQ(PQfreemem);
    VARDEX_LIBPQ(PQconnectdbParams);
    VARDEX_LIBPQ(PQstatus);
    VARDEX_LIBPQ(PQerrorMessage);
    VARDEX_LIBPQ(PQsetNoticeProcessor);
    VARDEX_LIBPQ(PQsetClientEncoding);
    VARDEX_LIBPQ(PQreset);
    VARDEX_LIBPQ(PQfinish);
    VARDEX_LIBPQ(PQexecParams);
    VARDEX_LIBPQ(PQresultStatus);
    VARDEX_LIBPQ(PQresultErrorMessage);
    VARDEX_LIBPQ(PQntuples);
    VARDEX_LIBPQ(PQnfields);
    VARDEX_LIBPQ(PQgetisnull);
    VARDEX_LIBPQ(PQgetvalue);
    VARDEX_LIBPQ(PQgetlength);
    VARDEX_LIBPQ(PQcmdTuples);
    VARDEX_LIBPQ(PQclear);
#undef VARDEX_LIBPQ
};

const TLibpq* LoadLibpq(const char* Name, std::string& Error)
{
    void* Library = dlopen(Name, RTLD_NOW | RTLD_LOCAL);
    if (!Library) {
        Error = std::string(Name) + " cannot be loaded (" + dlerror() + "): install the libpq5 package";
        return nullptr;
    }
    auto Functions = std::make_unique<TLibpq>(Library);
    if (!Functions->Missing.empty()) {
        Error = std::string(Name) + " has no " + Functions->Missing + ": install the libpq5 package";
        dlclose(Library);
        return nullptr;
    }
    // Stays, as the library does, for every history the run opens.
    return Functions.release();
}

namespace {

// Loaded by the first PostgreSQL history; a failure stays, with its reason.
const TLibpq* Libpq(std::string& Error)
{
    struct TLoad {
        const TLibpq* Functions = nullptr;
        std::string Error;
    };
    static const TLoad Load = [] {
        TLoad Result;
        Result.Functions = LoadLibpq("libpq.so.5", Result.Error);
        return Result;
    }();
    if (!Load.Functions) Error = Load.Error;
    return Load.Functions;
}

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
    TPostgresConnection(const TLibpq& Pq, std::string Target) : Pq(Pq), Target(std::move(Target)) {}
    ~TPostgresConnection() override { Pq.PQfinish(Connection); }

    bool Open(std::string& Error)
    {
        // Defaults first: what the connection string says overrides them.
        const char* Keywords[] = {"connect_timeout", "tcp_user_timeout", "application_name", "dbname", nullptr};
        const char* Values[] = {ConnectTimeoutSeconds, TcpUserTimeoutMs, "vardex-cli", Target.c_str(), nullptr};
        Connection = Pq.PQconnectdbParams(Keywords, Values, 1);
        if (Pq.PQstatus(Connection) != CONNECTION_OK) {
            Error = Connection ? Trimmed(Pq.PQerrorMessage(Connection)) : "out of memory";
            return false;
        }
        // The server's notices ("already exists, skipping") are no news for the operator.
        Pq.PQsetNoticeProcessor(
            Connection, [](void*, const char*) {}, nullptr);
        // Unit texts are UTF-8 (a device's bytes replaced where they are not).
        return Pq.PQsetClientEncoding(Connection, "UTF8") == 0 ||
               (Error = Trimmed(Pq.PQerrorMessage(Connection)), false);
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
        PGresult* Result = Pq.PQexecParams(Connection, Numbered.c_str(), static_cast<int>(Parameters.size()), nullptr,
                                           Pointers.data(), nullptr, nullptr, 0);
        struct TClear {
            const TLibpq& Pq;
            PGresult* Result;
            ~TClear() { Pq.PQclear(Result); }
        } Clearer{Pq, Result};
        const ExecStatusType Status = Pq.PQresultStatus(Result);
        if (Status != PGRES_COMMAND_OK && Status != PGRES_TUPLES_OK) {
            Error = Trimmed(Result ? Pq.PQresultErrorMessage(Result) : Pq.PQerrorMessage(Connection));
            if (Error.empty()) Error = Trimmed(Pq.PQerrorMessage(Connection));
            return false;
        }
        if (Rows)
            for (int Row = 0; Row < Pq.PQntuples(Result); ++Row) {
                TSqlRow Cells;
                for (int Column = 0; Column < Pq.PQnfields(Result); ++Column)
                    if (Pq.PQgetisnull(Result, Row, Column))
                        Cells.emplace_back();
                    else
                        Cells.emplace_back(std::string(Pq.PQgetvalue(Result, Row, Column),
                                                       static_cast<size_t>(Pq.PQgetlength(Result, Row, Column))));
                Rows->push_back(std::move(Cells));
            }
        if (Changed) *Changed = std::atoll(Pq.PQcmdTuples(Result));
        return true;
    }

    std::string BeginWrite() const override { return "BEGIN"; }
    // Two stations making the schema at once would otherwise collide on its catalogue entries.
    std::string SchemaLock() const override { return "SELECT pg_advisory_xact_lock(7365012019)"; }
    std::string TableExists() const override { return "SELECT 1 WHERE to_regclass(?) IS NOT NULL"; }

    bool Reconnect(std::string& Error) override
    {
        if (Pq.PQstatus(Connection) == CONNECTION_OK) return true;
        Pq.PQreset(Connection);
        if (Pq.PQstatus(Connection) == CONNECTION_OK) return true;
        Error = Trimmed(Pq.PQerrorMessage(Connection));
        return false;
    }

private:
    const TLibpq& Pq;
    std::string Target;
    PGconn* Connection = nullptr;
};

} // namespace

std::unique_ptr<TSqlConnection> OpenPostgres(const std::string& Target, std::string& Error)
{
    const TLibpq* Loaded = Libpq(Error);
    if (!Loaded) return nullptr;
    const TLibpq& Pq = *Loaded;
    char* ParseError = nullptr;
    PQconninfoOption* Options = Pq.PQconninfoParse(Target.c_str(), &ParseError);
    if (!Options) {
        // libpq's reason may quote the string's words, a password among them.
        Error = ParseError ? "the connection string is not valid" : "out of memory";
        Pq.PQfreemem(ParseError);
        return nullptr;
    }
    bool HasPassword = false;
    for (const PQconninfoOption* Option = Options; Option->keyword; ++Option)
        if (std::string(Option->keyword) == "password" && Option->val && *Option->val) HasPassword = true;
    Pq.PQconninfoFree(Options);
    // A command line shows in the process list and the shell's history.
    if (HasPassword) {
        Error = "the connection string carries a password, which others could read in the process list; "
                "give it in the password file (~/.pgpass, or PGPASSFILE) or in PGPASSWORD";
        return nullptr;
    }
    auto Connection = std::make_unique<TPostgresConnection>(Pq, Target);
    if (!Connection->Open(Error)) return nullptr;
    return Connection;
}

} // namespace vardex::history
