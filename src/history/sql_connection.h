#pragma once
// What the history needs of a database: statements with parameters and
// rows of text back. One implementation per database.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vardex::history {

// Statements are written with ? for each parameter, in order.
using TSqlValue = std::variant<std::nullptr_t, std::string, long long, double>;
using TSqlRow = std::vector<std::optional<std::string>>;

class TSqlConnection {
public:
    virtual ~TSqlConnection() = default;
    // Runs one statement; Rows (when given) receives what it returns, as
    // text; Changed the rows it inserted or changed.
    virtual bool Execute(const std::string& Sql, const std::vector<TSqlValue>& Parameters, std::vector<TSqlRow>* Rows,
                         long long* Changed, std::string& Error) = 0;
    // A transaction that takes the write lock at once, so that two writers
    // wait for each other at its start rather than fail at its end.
    virtual std::string BeginWrite() const = 0;
    // Serialises the schema's creation between processes, inside its transaction.
    virtual std::string SchemaLock() const = 0;
    // The statement that returns a row when a table named by its parameter exists.
    virtual std::string TableExists() const = 0;
    // Made again after a failure that lost it (a server restarted); false with the reason.
    virtual bool Reconnect(std::string& Error) = 0;
};

std::unique_ptr<TSqlConnection> OpenSqlite(const std::string& Path, bool Create, std::string& Error);
std::unique_ptr<TSqlConnection> OpenPostgres(const std::string& Target, std::string& Error);

// libpq's functions from the library Name, which OpenPostgres loads on first
// use; nothing, with what the operator must install, when it cannot be.
struct TLibpq;
const TLibpq* LoadLibpq(const char* Name, std::string& Error);

} // namespace vardex::history
