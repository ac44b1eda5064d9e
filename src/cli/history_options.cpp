/*
 * Turns the words after the history subcommand into THistoryOptions. One table drives the parser,
 * the help text and the list of names, and each row carries the function that stores its value.
 * The parser walks the words once, stops at the first error, and checks the rules between options
 * after the walk, when all of them are known. The help text is built during static initialisation,
 * so HistoryUsage must not be read by another file's static initialiser.
 */
#include "cli/history_options.h"

#include <string_view>

#include "cli/text_layout.h"

namespace vardex {

namespace {

using TApply = bool (*)(THistoryOptions& Options, const std::string& Value, std::string& Error);

// A new row is enough for the option to be parsed, helped and named. It also counts as a filter,
// which --import refuses, unless the parser's test on Long names it.
struct THistoryOption {
    const char* Long;
    char Short;           // 0: none
    const char* Argument; // nullptr: the option takes none
    const char* Help;
    TApply Apply;
};

// Taking the member as a template argument yields a plain function for each field, which fits the
// table's function pointer. Any text is accepted: --serial= sets the filter to an empty string,
// which differs from leaving it unset. Given twice, the last value stays.
template <std::optional<std::string> THistoryOptions::*Field>
bool Keep(THistoryOptions& Options, const std::string& Value, std::string&)
{
    Options.*Field = Value;
    return true;
}

// The comparison with these is exact, case included. The same words are spelled out in the
// option's help and in its error message, so a change here has to be made there too.
const char* const Results[] = {"completed", "error", "no answer", "connection lost", "stopped"};

// In the order --help lists them.
constexpr THistoryOption HistoryTable[] = {
    {"--identification", 0, "TEXT", "the units whose identification (the twelve characters the device sent) is TEXT",
     Keep<&THistoryOptions::Identification>},
    {"--device-id", 0, "ID", "the units whose device identifier is ID (it may name a model rather than a unit)",
     Keep<&THistoryOptions::DeviceId>},
    {"--serial", 0, "TEXT", "the units stored with the serial TEXT", Keep<&THistoryOptions::Serial>},
    {"--port", 0, "NAME", "the units flashed on the port NAME (its label or its device file)",
     Keep<&THistoryOptions::Port>},
    {"--station", 0, "NAME", "the units flashed by the station NAME", Keep<&THistoryOptions::Station>},
    {"--since", 0, "DATE",
     "the units started at DATE or later: YYYY-MM-DD, optionally THH:MM[:SS] and an offset (+01:00, Z); "
     "local time without one",
     Keep<&THistoryOptions::Since>},
    {"--result", 0, "RESULT", "the units that ended so: completed, error, \"no answer\", \"connection lost\", stopped",
     [](THistoryOptions& Options, const std::string& Value, std::string& Error) {
         for (const char* Result : Results)
             if (Value == Result) {
                 Options.Result = Value;
                 return true;
             }
         Error = "bad result: " + Value + " (completed, error, no answer, connection lost, stopped)";
         return false;
     }},
    {"--json", 0, nullptr, "one JSON object per unit and line, with the report's keys, instead of the table",
     [](THistoryOptions& Options, const std::string&, std::string&) { return Options.Json = true; }},
    {"--import", 0, "FILE",
     "load the units of the report FILE (JSON Lines) into DB instead of printing; repeatable; a unit loaded "
     "before is not added again",
     [](THistoryOptions& Options, const std::string& Value, std::string& Error) {
         if (Value.empty()) {
             Error = "--import needs a file";
             return false;
         }
         Options.Imports.push_back(Value);
         return true;
     }},
    {"--help", 'h', nullptr, "print this help and exit",
     [](THistoryOptions& Options, const std::string&, std::string&) { return Options.ShowHelp = true; }},
};

// Help starts after 26 characters, which leaves it 80 - 26 = 54 per line.
constexpr size_t HelpColumn = 26;
constexpr size_t UsageWidth = 80;

const char* const UsageHead = "usage: vardex-cli history [OPTIONS] DB\n"
                              "       vardex-cli history --import FILE [--import FILE ...] DB\n"
                              "Prints the units stored in DB, an SQLite file or a postgresql:// connection\n"
                              "string (vardex-cli --history DB stores them), oldest first: as a table, or\n"
                              "with --json as JSON Lines. The options below keep the units that match all\n"
                              "of them.\n"
                              "\n";

const char* const UsageTail = "\n"
                              "A connection string carries no password: give it in ~/.pgpass (PGPASSFILE)\n"
                              "or PGPASSWORD.\n"
                              "\n"
                              "Exit status:\n"
                              "  0        done\n"
                              "  1        the database failed, or a line of an imported file is no unit's\n"
                              "  2        bad options, or DB cannot be used\n";

std::string BuildUsage()
{
    std::string Text = UsageHead;
    for (const THistoryOption& Option : HistoryTable) {
        // Six spaces are as wide as "  -h, ", so long names line up with or without a short form.
        std::string Label = Option.Short ? std::string("  -") + Option.Short + ", " : std::string(6, ' ');
        Label += Option.Long;
        if (Option.Argument) Label += std::string(" ") + Option.Argument;
        std::string Help = Wrapped(Option.Help, HelpColumn, UsageWidth - HelpColumn);
        // The label overwrites the indent of the first help line, which relies on Wrapped
        // indenting that line too. Two blanks must remain between them: "--since DATE" makes a
        // label of 18, and 20 fits in 26; "--identification TEXT" makes 27 and gets a line of its
        // own.
        if (Label.size() + 2 <= HelpColumn)
            Help.replace(0, Label.size(), Label);
        else
            Help = Label + '\n' + Help;
        Text += Help;
    }
    return Text + UsageTail;
}

// HistoryUsage points into this string, so it has to be defined before that pointer and must not
// change afterwards.
const std::string UsageText = BuildUsage();

const THistoryOption* Find(const std::string& Arg)
{
    for (const THistoryOption& Option : HistoryTable)
        if (Arg == Option.Long || (Option.Short && Arg == std::string("-") + Option.Short)) return &Option;
    return nullptr;
}

} // namespace

const char* const HistoryUsage = UsageText.c_str();

std::string HistoryUsageError(const std::string& Error)
{
    return "vardex-cli history: " + Error + "\nTry 'vardex-cli history --help' for more information.\n";
}

std::vector<TCliOptionName> HistoryOptionNames()
{
    std::vector<TCliOptionName> Names;
    for (const THistoryOption& Option : HistoryTable) {
        const std::string Argument = Option.Argument ? Option.Argument : "";
        if (Option.Short) Names.push_back({std::string("-") + Option.Short, Argument});
        Names.push_back({Option.Long, Argument});
    }
    return Names;
}

// On failure the result is empty and Error holds the reason. On success Error is left as it was,
// so callers must test the result and not the text.
std::optional<THistoryOptions> ParseHistoryOptions(const std::vector<std::string>& Args, std::string& Error)
{
    THistoryOptions Options;
    bool HaveDatabase = false, OptionsEnded = false, Filtered = false;
    for (size_t I = 0; I < Args.size(); ++I) {
        const std::string& Arg = Args[I];
        // The first -- ends the options; a second one is taken as the database's name.
        if (Arg == "--" && !OptionsEnded) {
            OptionsEnded = true;
            continue;
        }
        // A lone dash and an empty word count as the database. The empty one is refused after the
        // loop.
        if (OptionsEnded || Arg.size() < 2 || Arg[0] != '-') {
            if (HaveDatabase) {
                Error = "only one database may be given";
                return std::nullopt;
            }
            Options.Database = Arg;
            HaveDatabase = true;
            continue;
        }
        // Only words with two dashes are split, at the first equals sign: --serial=a=b gives the
        // name --serial and the value a=b. A short form with =, such as -h=x, stays whole and is
        // reported as unknown.
        const size_t Equals = Arg.rfind("--", 0) == 0 ? Arg.find('=') : std::string::npos;
        const std::string Name = Arg.substr(0, Equals);
        const THistoryOption* Option = Find(Name);
        if (!Option) {
            Error = "unknown option: " + Name;
            return std::nullopt;
        }
        std::string Value;
        if (!Option->Argument && Equals != std::string::npos) {
            Error = Name + " takes no value";
            return std::nullopt;
        }
        if (Option->Argument) {
            if (Equals != std::string::npos) {
                Value = Arg.substr(Equals + 1);
            } else if (I + 1 < Args.size()) {
                // The next word is taken whatever it looks like: --serial --json stores the serial
                // "--json".
                Value = Args[++I];
            } else {
                Error = Name + " needs a value";
                return std::nullopt;
            }
        }
        if (!Option->Apply(Options, Value, Error)) return std::nullopt;
        // --json counts as a filter here, because an import prints no units.
        const std::string_view Long = Option->Long;
        if (Long != "--import" && Long != "--help") Filtered = true;
    }
    // Help needs no database, so it is answered before the checks below; an error met in the loop
    // still comes first.
    if (Options.ShowHelp) return Options;
    if (!HaveDatabase || Options.Database.empty()) {
        Error = "no database given (an SQLite file or a postgresql:// connection string)";
        return std::nullopt;
    }
    if (!Options.Imports.empty() && Filtered) {
        Error = "--import loads whole files: it takes no filter and no --json";
        return std::nullopt;
    }
    return Options;
}

} // namespace vardex
