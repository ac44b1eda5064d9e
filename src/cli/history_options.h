#pragma once
// `vardex-cli history`: its options, from a table of their own.
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"

namespace vardex {

struct THistoryOptions {
    std::string Database; // an SQLite file or a postgresql:// connection string
    std::optional<std::string> Identification, DeviceId, Serial, Port, Station, Result;
    std::optional<std::string> Since; // as given; checked by the parser
    bool Json = false;
    std::vector<std::string> Imports; // report files to load, in order
    bool ShowHelp = false;
};

// The word that makes the rest of the command line the subcommand's: only as the first argument.
constexpr const char* HistoryCommand = "history";

std::optional<THistoryOptions> ParseHistoryOptions(const std::vector<std::string>& Args, std::string& Error);

// `vardex-cli history --help`, built from its table.
extern const char* const HistoryUsage;

// The subcommand's bad command line: the error and where to look.
std::string HistoryUsageError(const std::string& Error);

std::vector<TCliOptionName> HistoryOptionNames();

} // namespace vardex
