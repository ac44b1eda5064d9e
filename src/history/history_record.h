#pragma once
// A unit as the history keeps it: the report line's fields, and what a
// station adds (its name, the unit's serial, the attempt).
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vardex::history {

struct THistoryUpload {
    std::string Command;
    std::string Path;
    std::string Sha256;
    std::string ChecksumRecord;
};

struct THistoryRecord {
    std::string Id; // a UUID, the same however often the unit is stored
    std::string Station;
    std::optional<std::string> Serial;
    int Attempt = 1;
    std::string Port;
    std::string Device;
    std::optional<long long> Unit; // counted per port; none when the attempt made no unit
    std::string Start, End;        // ISO 8601 with the offset, as the report writes them
    long long StartMs = 0;         // Start as milliseconds since 1970 UTC, for ordering and --since
    double WaitS = 0, ProgrammingS = 0, DurationS = 0;
    std::string Version;
    std::string Host;
    std::string Script;
    std::string ScriptSha256;
    std::optional<std::string> Identification, DeviceId, BootChecksum;
    std::vector<std::string> StatusLines;
    std::vector<THistoryUpload> Uploads;
    std::map<std::string, std::string> VersionsRead;
    std::string Result;
    std::optional<std::string> Error;
    long long ExitStatus = 0;
};

// A report line (without its line end) as a record whose Id is derived from
// the line's bytes: the same line always gives the same unit. Station is the
// line's "station", else its host; "serial" and "attempt" are taken when the
// line has them. False with the reason when the line is not a unit's.
bool RecordFromReportLine(const std::string& Line, THistoryRecord& Record, std::string& Error);

// The report's keys in the report's order, then station, serial, attempt and id.
nlohmann::ordered_json RecordJson(const THistoryRecord& Record);

// A name-based (version 5) UUID of Text in the updater's own namespace.
std::string NameBasedUuid(const std::string& Text);

// ISO 8601 date and time: YYYY-MM-DD, then optionally THH:MM[:SS[.fff]] and
// Z or an offset (+HH:MM, +HHMM); without an offset it is local time. False
// when Text is not one.
bool ParseIsoTime(const std::string& Text, long long& MillisecondsSince1970);

} // namespace vardex::history
