#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serial/entry_sequence.h"

namespace vardex {

struct TCliOptions {
    std::vector<std::string>
        Ports;           // "COM1".."COM9" (upper case) or device paths, in the order given; none = the menu's default
    std::string BaseDir; // with trailing separator; empty = the executable's directory
    std::vector<std::string> SkipGroups; // "keyb", "prom", "cpld"
    bool Auto = false;
    double TimeoutSeconds = 30;            // a reply awaited after the identification; 0 = for ever
    double WaitDeviceSeconds = 0;          // the handshake; 0 = for ever
    bool LowLatency = true;                // put USB adapters in low-latency mode while open
    std::vector<TEntryStep> EntrySequence; // played on DTR and RTS before each handshake
    bool PaceImmediate = false;            // --pace immediate: no step waits for the next tick
    bool ListPorts = false;
    bool AllPorts = false; // with ListPorts: the legacy nodes without hardware too
    bool ReadId = false;
    bool Check = false;                // only check the script and its files; the port stays closed
    std::string History;               // each unit stored in this SQLite file or postgresql:// database; empty = none
    std::string Station;               // the station's name in the history; empty = the host name
    std::optional<std::string> Serial; // the unit's serial in the history, for a single run
    double HistoryRetrySeconds = 30;   // a store that fails is tried again for that long; 0 = never
    std::string Script;
    bool Loop = false;                              // one unit after another until a signal
    std::string ReportFile;                         // JSON Lines, one object per unit; empty = none
    std::string TraceFile;                          // the bytes on the line; with several ports one file each
    uint64_t TraceLimitBytes = uint64_t(256) << 20; // the most a trace file may hold; 0 = no limit
    std::string ConfigFile;                         // a station file: options by their long names
    std::string BeforeUnit;                         // a shell command run before each unit; empty = none
    std::string AfterUnit;                          // and after each unit
    double HookTimeoutSeconds = 60;                 // a hook still running then is killed
    int Retries = 0;                                // further attempts at a unit that failed on the line
    std::string Progress;                           // "none", "plain", "bars"; empty = bars on a terminal, else plain
    std::string EventsFile;                         // JSON Lines events as they happen; empty = none
    bool ShowHelp = false;
    bool ShowVersion = false;
    bool operator==(const TCliOptions&) const = default;
};

// Parses the command line; on a bad option returns nothing and fills Error.
std::optional<TCliOptions> ParseCliOptions(const std::vector<std::string>& Args, std::string& Error);

// --help, built from the options table.
extern const char* const CliUsage;

// What stderr shows for a bad command line: the error and where to look.
std::string CliUsageError(const std::string& Error);

// An option the parser takes, as typed ("--port", "-h"), and the name of its
// argument ("NAME"; empty for none): what the documents must list.
struct TCliOptionName {
    std::string Name;
    std::string Argument;
};
std::vector<TCliOptionName> CliOptionNames();

} // namespace vardex
