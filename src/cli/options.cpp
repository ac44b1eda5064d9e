#include "cli/options.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "serial/port_names.h"

namespace vardex {

namespace {

bool ParseGroups(const std::string& Text, std::vector<std::string>& Groups)
{
    size_t Start = 0;
    while (Start <= Text.size()) {
        const size_t Comma = Text.find(',', Start);
        const std::string Group = Text.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start);
        if (Group != "keyb" && Group != "prom" && Group != "cpld") return false;
        Groups.push_back(Group);
        if (Comma == std::string::npos) break;
        Start = Comma + 1;
    }
    return true;
}

// Zero is allowed: it means "for ever".
bool ParseSeconds(const std::string& Text, double& Seconds)
{
    char* End = nullptr;
    Seconds = std::strtod(Text.c_str(), &End);
    return !Text.empty() && End && *End == '\0' && std::isfinite(Seconds) && Seconds >= 0 && Seconds < 2.0e6;
}

bool TakeFile(const std::string& Value, const char* Option, std::string& File, std::string& Error)
{
    if (Value.empty()) {
        Error = std::string(Option) + " needs a file";
        return false;
    }
    File = Value;
    return true;
}

// Value is empty for an option without an argument; false: Error says why.
using TApply = bool (*)(TCliOptions& Options, const std::string& Value, std::string& Error);

template <bool TCliOptions::*Field, bool To>
bool Set(TCliOptions& Options, const std::string&, std::string&)
{
    Options.*Field = To;
    return true;
}

// An entry holds all of an option but the rules between options, which end
// ParseCliOptions: the parser, --help and CliOptionNames() read nothing else.
struct TOption {
    const char* Long;
    const char* Short;    // nullptr: none
    const char* Argument; // nullptr: the option takes none
    const char* Help;     // wrapped by hand to keep --help's layout; '\n' between lines
    TApply Apply;
};

// In the order --help lists them.
constexpr TOption OptionTable[] = {
    {"--port", nullptr, "NAME",
#ifdef _WIN32
     "COM1 to COM255 (default COM1), or \\\\.\\ and a device\n"
     "name; repeat it to update several devices at once,\n"
     "each line then prefixed with [NAME] and a summary at\n"
     "the end",
#else
     "COM1 to COM9 (default COM1), or a device path; repeat it\n"
     "to update several devices at once, each line then\n"
     "prefixed with [NAME] and a summary at the end",
#endif
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         if (!PortNameAccepted(Value)) {
             Error = "bad port: " + Value + " (" + PortNameRule + ")";
             return false;
         }
         for (const std::string& Given : Options.Ports)
             if (Given == Value) {
                 Error = "port given twice: " + Value;
                 return false;
             }
         Options.Ports.push_back(Value);
         return true;
     }},
    {"--loop", nullptr, nullptr,
     "after each unit, close and reopen the port and wait for\n"
     "the next device, until a signal stops the program",
     Set<&TCliOptions::Loop, true>},
    {"--report", nullptr, "FILE", "append one JSON object per unit to FILE (JSON Lines)",
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         return TakeFile(Value, "--report", Options.ReportFile, Error);
     }},
    {"--trace", nullptr, "FILE",
     "write every chunk sent and received to FILE, with a\n"
     "time in microseconds; several ports: FILE.NAME.ext",
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         return TakeFile(Value, "--trace", Options.TraceFile, Error);
     }},
    {"--base-dir", nullptr, "DIR", "where the script's Intel HEX files are (default: beside the program)",
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         if (Value.empty()) {
             Error = "--base-dir needs a directory";
             return false;
         }
         Options.BaseDir = Value.back() == '/' ? Value : Value + '/';
         return true;
     }},
    {"--skip", nullptr, "GROUPS", "manual mode, skipping the groups keyb, prom, cpld (comma-separated)",
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         if (ParseGroups(Value, Options.SkipGroups)) return true;
         Error = "bad component groups: " + Value + " (keyb, prom, cpld)";
         return false;
     }},
    {"--auto", nullptr, nullptr, "automatic mode: skip components the device already holds",
     Set<&TCliOptions::Auto, true>},
    {"--timeout", nullptr, "SECONDS",
     "once the device has identified itself, give up when a reply\n"
     "has been awaited that long (default 30; 0: wait for ever)",
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         if (ParseSeconds(Value, Options.TimeoutSeconds)) return true;
         Error = "bad timeout: " + Value;
         return false;
     }},
    {"--wait-device", nullptr, "SECONDS",
     "give up when no device has answered the handshake that long\n"
     "(default 0: wait for ever)",
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         if (ParseSeconds(Value, Options.WaitDeviceSeconds)) return true;
         Error = "bad time to wait for the device: " + Value;
         return false;
     }},
    {"--read-id", nullptr, nullptr, "run readid.ini from the current directory", Set<&TCliOptions::ReadId, true>},
    {"--check", nullptr, nullptr, "check the script and its HEX files without opening the port",
     Set<&TCliOptions::Check, true>},
    {"--no-low-latency", nullptr, nullptr, "leave USB serial adapters in their default latency mode",
     Set<&TCliOptions::LowLatency, false>},
    {"--list-ports", nullptr, nullptr, "list the serial ports of this machine and exit",
     Set<&TCliOptions::ListPorts, true>},
    {"--all", nullptr, nullptr, "with --list-ports: also the legacy ports with no hardware",
     Set<&TCliOptions::AllPorts, true>},
    {"--version", nullptr, nullptr, "print the version and exit", Set<&TCliOptions::ShowVersion, true>},
    {"--help", "-h", nullptr, "print this help and exit", Set<&TCliOptions::ShowHelp, true>},
};

// The width of --help's option column, after its indent of two spaces.
constexpr size_t OptionColumn = 22;

constexpr size_t LabelSize(const TOption& Option)
{
    const auto Size = [](const char* Text) { return Text ? std::string_view(Text).size() : 0; };
    return (Option.Short ? Size(Option.Short) + 2 : 0) + Size(Option.Long) +
           (Option.Argument ? Size(Option.Argument) + 1 : 0);
}

constexpr bool LabelsFitTheColumn()
{
    for (const TOption& Option : OptionTable)
        if (LabelSize(Option) >= OptionColumn) return false;
    return true;
}
static_assert(LabelsFitTheColumn(), "a label must leave a space before its help, or the help column breaks");

const char* const UsageHead = "usage: vardex-cli [OPTIONS] [SCRIPT]\n"
                              "       vardex-cli --port NAME --port NAME ... [--loop] [OPTIONS] [SCRIPT]\n"
                              "       vardex-cli --check [OPTIONS] [SCRIPT]\n"
                              "       vardex-cli --list-ports [--all]\n"
                              "Updates the device on a serial port by running SCRIPT (default: script.ini\n"
                              "beside the program). Status lines go to stdout; progress and errors to stderr.\n"
                              "\n";

const char* const UsageTail = "\n"
#ifdef _WIN32
                              "Ports: COMn is the device \\\\.\\COMn. --no-low-latency has no effect here.\n"
#else
                              "Ports: COM1 to COM9 are /dev/ttyS0 to /dev/ttyS8, unless the environment\n"
                              "variable VARDEX_COM1 ... VARDEX_COM9 names another device file.\n"
#endif
                              "\n"
                              "Exit status:\n"
                              "  0        the run completed (several ports: on every port)\n"
                              "  1        the device refused or failed, or a line failed during the run\n"
                              "  2        bad options\n"
                              "  3        the script or its files failed the check made before the port opens\n"
                              "  4        the port could not be opened\n"
                              "  5        no answer from the device\n"
                              "  6        the connection to the device was lost\n"
#ifdef _WIN32
                              "  130      stopped by Ctrl-C or Ctrl-Break (143: the console was closed)\n"
#else
                              "  128+N    stopped by signal N (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP)\n"
#endif
                              "Several ports: the status of the first port, in the order given, that did not\n"
                              "complete. With --loop, a signal while every port waits for its next device\n"
                              "gives the status of the first port whose last unit did not complete, else 0.\n";

std::string BuildUsage()
{
    std::string Text = UsageHead;
    for (const TOption& Option : OptionTable) {
        std::string Label = Option.Short ? std::string(Option.Short) + ", " : std::string();
        Label += Option.Long;
        if (Option.Argument) Label += std::string(" ") + Option.Argument;
        Label.resize(OptionColumn, ' ');
        std::string_view Help = Option.Help;
        for (bool First = true;; First = false) {
            const size_t End = Help.find('\n');
            Text += "  ";
            Text += First ? Label : std::string(OptionColumn, ' ');
            Text += Help.substr(0, End);
            Text += '\n';
            if (End == std::string_view::npos) break;
            Help.remove_prefix(End + 1);
        }
    }
    return Text + UsageTail;
}

// Built once, before main, so that CliUsage can stay a plain C string.
const std::string UsageText = BuildUsage();

const TOption* FindOption(const std::string& Arg)
{
    for (const TOption& Option : OptionTable)
        if (Arg == Option.Long || (Option.Short && Arg == Option.Short)) return &Option;
    return nullptr;
}

} // namespace

const char* const CliUsage = UsageText.c_str();

std::vector<TCliOptionName> CliOptionNames()
{
    std::vector<TCliOptionName> Names;
    for (const TOption& Option : OptionTable) {
        const std::string Argument = Option.Argument ? Option.Argument : "";
        if (Option.Short) Names.push_back({Option.Short, Argument});
        Names.push_back({Option.Long, Argument});
    }
    return Names;
}

std::optional<TCliOptions> ParseCliOptions(const std::vector<std::string>& Args, std::string& Error)
{
    TCliOptions Options;
    bool HaveScript = false;
    for (size_t I = 0; I < Args.size(); ++I) {
        const std::string& Arg = Args[I];
        if (const TOption* Option = FindOption(Arg)) {
            std::string Value;
            if (Option->Argument) {
                if (I + 1 >= Args.size()) {
                    Error = Arg + " needs a value";
                    return std::nullopt;
                }
                Value = Args[++I];
            }
            if (!Option->Apply(Options, Value, Error)) return std::nullopt;
        } else if (Arg.size() > 1 && Arg[0] == '-') {
            Error = "unknown option: " + Arg;
            return std::nullopt;
        } else if (!HaveScript) {
            Options.Script = Arg;
            HaveScript = true;
        } else {
            Error = "only one script may be given";
            return std::nullopt;
        }
    }
    // Rules between options, checked once all of them are known.
    if (Options.AllPorts && !Options.ListPorts) {
        Error = "--all goes with --list-ports";
        return std::nullopt;
    }
    if (Options.Auto && !Options.SkipGroups.empty()) {
        Error = "--skip and --auto exclude each other";
        return std::nullopt;
    }
    if (Options.Loop && (Options.Check || Options.ListPorts)) {
        Error = "--loop goes with a run, not with --check or --list-ports";
        return std::nullopt;
    }
    if (Options.ReadId && HaveScript) {
        Error = "--read-id runs readid.ini: give no script with it";
        return std::nullopt;
    }
    return Options;
}

} // namespace vardex
