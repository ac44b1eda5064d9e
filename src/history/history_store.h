#pragma once
// The unit history: every unit a station flashed, in an SQLite file on one
// station or a PostgreSQL database shared by many. The schema is made on
// first use and carries its version.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "history/history_record.h"

namespace vardex::history {

constexpr int SchemaVersion = 1;

// What a query keeps; an empty field keeps everything.
struct THistoryFilter {
    std::optional<std::string> Identification;
    std::optional<std::string> DeviceId;
    std::optional<std::string> Serial;
    std::optional<std::string> Port; // the port's label or its device file
    std::optional<std::string> Station;
    std::optional<std::string> Result;
    std::optional<long long> SinceMs;
};

enum class TStoreResult { Added, AlreadyThere, Failed };

class THistoryStore {
public:
    virtual ~THistoryStore() = default;
    // Stores the unit, its uploads and its versions in one transaction; a
    // unit whose Id is stored already adds nothing.
    virtual TStoreResult Store(const THistoryRecord& Unit, std::string& Error) = 0;
    // Units in the order they started; false with the reason when the query failed.
    virtual bool Query(const THistoryFilter& Filter, const std::function<void(const THistoryRecord&)>& Each,
                       std::string& Error) = 0;
};

// A postgresql:// or postgres:// connection string; anything else is an SQLite file.
bool IsPostgresTarget(const std::string& Target);

// The target as it may be shown: any password in a connection string masked.
std::string ShownTarget(const std::string& Target);

// Opens the history at Target: an SQLite file or a PostgreSQL connection
// string (which must not carry a password). With Create, a missing file is
// made and the schema created; without, the history must exist already.
// Nothing, with the reason, when it cannot be used.
std::unique_ptr<THistoryStore> OpenHistory(const std::string& Target, bool Create, std::string& Error);

} // namespace vardex::history
