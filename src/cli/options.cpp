/*
 * Turns the command line, and the station file it may name, into one checked TCliOptions. A table
 * holds each option's names, help, modes and storing function, and it drives the parser, the help
 * text and the list of names alike. ParseCliOptions walks the words once and records what it
 * takes; with a station file, the file's settings go onto fresh defaults and the recorded options
 * are replayed over them. The rules between options run last, on the merged result. The first
 * problem ends the parse, except inside a station file, whose problems are gathered and told
 * together.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "cli/config_file.h"
#include "cli/text_layout.h"
#include "platform/exedir.h"
#include "serial/port_names.h"

namespace vardex {

namespace {

// Appends to Groups, so that a repeated --skip adds up. Groups found before a bad one have been
// added by the time it returns false; the caller then gives up the whole parse.
bool ParseGroups(const std::string& Text, std::vector<std::string>& Groups)
{
    size_t Start = 0;
    // The test is <= and not < so that an empty last group is seen: for "keyb," Start becomes 5,
    // the text's length, and the empty group is refused. Empty text is refused the same way.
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

// Below a millisecond a wait ends before any reply can come; the top keeps
// the milliseconds within 32 bits.
const char* const SecondsRange = "0.001 to 2000000 seconds, or 0";

// Zero is allowed: it means "for ever".
bool ParseSeconds(const std::string& Text, double& Seconds)
{
    // Decimal only: strtod would also take hexadecimal, "inf" and leading blanks.
    if (Text.empty() || Text.find_first_not_of("0123456789.eE+-") != std::string::npos ||
        !((Text[0] >= '0' && Text[0] <= '9') || Text[0] == '.'))
        return false;
    char* End = nullptr;
    const double Value = std::strtod(Text.c_str(), &End);
    // The characters were checked above, but not their order: "1e" or "1.5.2" passes that test and
    // is caught here because strtod stops before the end. A number too large for a double comes
    // back as infinity and fails the upper bound.
    if (*End != '\0' || (Value != 0 && (Value < 0.001 || Value > 2.0e6))) return false;
    Seconds = Value;
    return true;
}

const char* const SizeRange = "bytes, or with K, M or G for KiB, MiB, GiB; 0 for no limit";

// Reads an unsigned decimal number and at most one suffix letter. Signs, leading blanks and
// fractions are refused, and Bytes is written only on success, so that a default survives a bad
// value.
bool ParseSize(const std::string& Text, uint64_t& Bytes)
{
    uint64_t Value = 0;
    const auto [End, Failure] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Failure != std::errc() || End == Text.data()) return false;
    // Whatever follows the digits is the suffix, so "10KB" or "10 K" matches no letter and is
    // refused.
    const std::string_view Suffix(End, static_cast<size_t>(Text.data() + Text.size() - End));
    int Shift = 0;
    if (Suffix == "K" || Suffix == "k")
        Shift = 10;
    else if (Suffix == "M" || Suffix == "m")
        Shift = 20;
    else if (Suffix == "G" || Suffix == "g")
        Shift = 30;
    else if (!Suffix.empty())
        return false;
    // Checked before the shift, which would drop high bits without a sign. 256M passes and gives
    // 256 << 20 = 268435456; with G the largest number accepted is 17179869183.
    if (Value > (UINT64_MAX >> Shift)) return false;
    Bytes = Value << Shift;
    return true;
}

// Checks only that a name was given; whether the file can be opened is not tested here. Given
// twice, the last name stays.
bool TakeFile(const std::string& Value, const char* Option, std::string& File, std::string& Error)
{
    if (Value.empty()) {
        Error = std::string(Option) + " needs a file";
        return false;
    }
    File = Value;
    return true;
}

// Fails for every value on Windows, so the hook options stay known there and get a clear refusal
// instead of "unknown option".
bool TakeHook(const std::string& Value, const char* Option, std::string& Command, std::string& Error)
{
#ifdef _WIN32
    (void)Value;
    (void)Command;
    Error = std::string(Option) + " is not available on Windows";
    return false;
#else
    if (Value.empty()) {
        Error = std::string(Option) + " needs a command";
        return false;
    }
    Command = Value;
    return true;
#endif
}

// Value is empty for an option without an argument; false: Error says why.
using TApply = bool (*)(TCliOptions& Options, const std::string& Value, std::string& Error);

// Makes one plain function for each pair of flag and value, to fit the table's function pointer.
// To is false for an option that switches a default off, such as --no-low-latency.
template <bool TCliOptions::*Field, bool To>
bool Set(TCliOptions& Options, const std::string&, std::string&)
{
    Options.*Field = To;
    return true;
}

// What the program does: an option given where it has no use is refused
// rather than silently ignored.
enum TMode : unsigned {
    // Each mode is a bit of its own, so that an option can name several and be tested with &. A
    // command line has just one of the first three in force.
    mRun = 1,
    mCheck = 2,
    mList = 4,
    mAny = mRun | mCheck | mList,
};

// An entry holds all of an option but the rules between options, which end
// ParseCliOptions: the parser, --help and CliOptionNames() read nothing else.
struct TOption {
    // Stored with its two dashes; FindLong compares the whole text, so abbreviated names are not
    // accepted.
    const char* Long;
    char Short;           // 0: none
    // More than help text: TakesPath reads it, so naming it FILE or DIR makes a station file's
    // relative value start from the file's folder.
    const char* Argument; // nullptr: the option takes none
    const char* Help;     // one paragraph; --help wraps it
    unsigned Modes;       // where it has a use
    TApply Apply;
    // Read for station files only. On the command line a repeated option is applied again in any
    // case, and its own function decides whether that adds or replaces.
    bool Adds = false; // given again, adds to what was given (a list in a station file)
};

// In the order --help lists them. The port settings are taken by --check
// too, so that a run's command line can be checked as it stands.
constexpr TOption OptionTable[] = {
    {"--port", 'p', "NAME",
#ifdef _WIN32
     "COM1 to COM255 (default COM1; any case), or \\\\.\\ and a device name; repeat it to update several "
     "devices at once, each line then prefixed with [NAME] and a summary at the end",
#else
     "COM1 to COM9 (default COM1; any case), or a device path; repeat it to update several devices at once, "
     "each line then prefixed with [NAME] and a summary at the end",
#endif
     mRun | mCheck,
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         if (Value.empty()) {
             Error = "--port needs a name";
             return false;
         }
         if (!PortNameAccepted(Value)) {
             Error = "bad port: " + Value + " (" + PortNameRule + ")";
             return false;
         }
         // Ports are compared in canonical form, so two spellings that come down to the same name
         // count as given twice. Two different names for one device are not noticed.
         const std::string Port = CanonicalPortName(Value);
         for (const std::string& Given : Options.Ports)
             if (Given == Port) {
                 Error = "port given twice: " + Port;
                 return false;
             }
         Options.Ports.push_back(Port);
         return true;
     },
     true},
    {"--loop", 0, nullptr,
     "after each unit, close and reopen the port and wait for the next device, until a signal stops the program", mRun,
     Set<&TCliOptions::Loop, true>},
    {"--report", 0, "FILE", "append one JSON object per unit to FILE (JSON Lines)", mRun,
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         return TakeFile(Value, "--report", Options.ReportFile, Error);
     }},
#ifdef _WIN32
    {"--history", 0, "DB", "not available in the Windows build", mRun,
     [](TCliOptions&, const std::string&, std::string& Error) {
         Error = "--history is not available in the Windows build";
         return false;
     }},
#else
    {"--history", 0, "DB",
     "store each unit in DB, an SQLite file or a postgresql:// connection string without a password (see "
     "vardex-cli history --help)",
     mRun,
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         if (Value.empty()) {
             Error = "--history needs a database";
             return false;
         }
         Options.History = Value;
         return true;
     }},
#endif
    {"--station", 0, "NAME", "the station's name in the history (default: the host name)", mRun,
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         if (Value.empty()) {
             Error = "--station needs a name";
             return false;
         }
         Options.Station = Value;
         return true;
     }},
    {"--serial", 0, "TEXT", "the unit's serial in the history (one port, without --loop)", mRun,
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         if (Value.empty()) {
             Error = "--serial needs a text";
             return false;
         }
         Options.Serial = Value;
         return true;
     }},
    {"--history-retry", 0, "SECONDS",
     "try a store that failed again for that long, the port waiting, before ending with status 7 (0.001 to "
     "2000000; default 30; 0: no retry)",
     mRun,
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         // A refused value leaves the default in place, since ParseSeconds writes only on success.
         if (ParseSeconds(Value, Options.HistoryRetrySeconds)) return true;
         Error = "bad history retry time: " + Value + " (" + SecondsRange + ")";
         return false;
     }},
    {"--trace", 0, "FILE",
     "write every chunk sent and received to FILE, with a time in microseconds; several ports: FILE.NAME.ext", mRun,
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         return TakeFile(Value, "--trace", Options.TraceFile, Error);
     }},
    {"--trace-limit", 0, "SIZE",
     "the most a trace file may hold, in bytes or with K, M or G for KiB, MiB, GiB (default 256M; 0: no limit)", mRun,
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         if (ParseSize(Value, Options.TraceLimitBytes)) return true;
         Error = "bad trace limit: " + Value + " (" + SizeRange + ")";
         return false;
     }},
    {"--before-unit", 0, "CMD",
     "run CMD through the shell before each unit (and each attempt), with VARDEX_PORT, VARDEX_DEVICE, VARDEX_UNIT "
     "and VARDEX_ATTEMPT set; a hook that fails stops the port",
     mRun,
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         return TakeHook(Value, "--before-unit", Options.BeforeUnit, Error);
     }},
    {"--after-unit", 0, "CMD",
     "run CMD through the shell after each unit, with VARDEX_RESULT, VARDEX_EXIT_STATUS and VARDEX_DEVICE_ID set "
     "too; a hook that fails is reported and the station goes on",
     mRun,
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         return TakeHook(Value, "--after-unit", Options.AfterUnit, Error);
     }},
    {"--hook-timeout", 0, "SECONDS", "kill a hook still running after that long (0.001 to 2000000; default 60)", mRun,
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         // ParseSeconds accepts zero as "for ever", which a hook may not have, so zero is refused
         // here. It has been written to the field by then, but the failed parse discards the
         // options.
         if (ParseSeconds(Value, Options.HookTimeoutSeconds) && Options.HookTimeoutSeconds > 0) return true;
         Error = "bad hook timeout: " + Value + " (0.001 to 2000000 seconds)";
         return false;
     }},
    {"--retries", 0, "N",
     "try a unit that failed on the line (no answer, connection lost, a transmission or checksum error) up to N "
     "more times (0 to 100; default 0)",
     mRun,
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         int Count = -1;
         const auto [End, Failure] = std::from_chars(Value.data(), Value.data() + Value.size(), Count);
         // The end test refuses trailing text such as "3x", and the range test refuses "-1", which
         // from_chars reads without complaint. Empty text sets Failure.
         if (Failure == std::errc() && End == Value.data() + Value.size() && Count >= 0 && Count <= 100) {
             Options.Retries = Count;
             return true;
         }
         Error = "bad number of retries: " + Value + " (0 to 100)";
         return false;
     }},
    {"--progress", 0, "MODE",
     "none, plain (a line at every tenth) or bars (default: bars when stderr is a terminal, else plain)", mRun,
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         if (Value == "none" || Value == "plain" || Value == "bars") {
             Options.Progress = Value;
             return true;
         }
         Error = "bad progress: " + Value + " (none, plain or bars)";
         return false;
     }},
    {"--events", 0, "FILE", "write JSON Lines events to FILE (a file or a FIFO) as they happen", mRun,
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         return TakeFile(Value, "--events", Options.EventsFile, Error);
     }},
    {"--base-dir", 'b', "DIR", "where the script's Intel HEX files are (default: beside the program)", mRun | mCheck,
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         if (Value.empty()) {
             Error = "--base-dir needs a directory";
             return false;
         }
         // Kept with a separator at its end.
         Options.BaseDir = WithTrailingSeparator(Value);
         return true;
     }},
    {"--skip", 0, "GROUPS", "manual mode, skipping the groups keyb, prom, cpld (comma-separated)", mRun | mCheck,
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         // Because groups are added and not replaced, --skip keyb --skip prom equals --skip
         // keyb,prom.
         if (ParseGroups(Value, Options.SkipGroups)) return true;
         Error = "bad component groups: " + Value + " (keyb, prom, cpld)";
         return false;
     },
     true},
    {"--auto", 0, nullptr, "automatic mode: skip what the device already holds", mRun | mCheck,
     Set<&TCliOptions::Auto, true>},
    {"--timeout", 't', "SECONDS",
     "once the device has identified itself, give up when a reply has been awaited that long (0.001 to 2000000; "
     "default 30; 0: wait for ever)",
     mRun | mCheck,
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         if (ParseSeconds(Value, Options.TimeoutSeconds)) return true;
         Error = "bad timeout: " + Value + " (" + SecondsRange + ")";
         return false;
     }},
    {"--wait-device", 'w', "SECONDS",
     "give up when no device has answered the handshake that long (0.001 to 2000000; default 0: wait for ever)",
     mRun | mCheck,
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         if (ParseSeconds(Value, Options.WaitDeviceSeconds)) return true;
         Error = "bad time to wait for the device: " + Value + " (" + SecondsRange + ")";
         return false;
     }},
    {"--entry-sequence", 0, "SEQ",
     "play SEQ on the modem lines at every unit, before the handshake: D0/D1 drop/raise DTR, R0/R1 RTS, W and "
     "seconds waits, separated by | (e.g. D0|R1|W0.1|D1|W0.05|R0); the port then stays open between units",
     mRun | mCheck,
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         return ParseEntrySequence(Value, Options.EntrySequence, Error);
     }},
    {"--read-id", 0, nullptr, "run readid.ini from the current directory", mRun | mCheck,
     Set<&TCliOptions::ReadId, true>},
    {"--config", 0, "FILE",
     "read options from FILE, a TOML station file of long names without their dashes (port = [\"/dev/ttyUSB0\"], "
     "loop = true); the command line overrides it, and its ports replace the file's",
     mRun | mCheck,
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         return TakeFile(Value, "--config", Options.ConfigFile, Error);
     }},
    {"--check", 0, nullptr, "check the script and its files, never opening the port", mCheck,
     Set<&TCliOptions::Check, true>},
    {"--no-low-latency", 0, nullptr, "leave USB adapters in their default latency mode", mRun | mCheck,
     Set<&TCliOptions::LowLatency, false>},
    {"--pace", 0, "MODE",
     "tick (default): one step of the dialogue per 10 ms tick, as the device is built for; immediate: the next "
     "step as soon as a reply is taken or a send is done, for devices known to keep up",
     mRun | mCheck,
     [](TCliOptions& Options, const std::string& Value, std::string& Error) {
         if (Value != "tick" && Value != "immediate") {
             Error = "bad pace: " + Value + " (tick or immediate)";
             return false;
         }
         // Assigned both ways, so that a later --pace tick undoes an earlier --pace immediate.
         Options.PaceImmediate = Value == "immediate";
         return true;
     }},
#ifdef _WIN32
    {"--list-ports", 0, nullptr, "list the serial ports of this machine and exit", mList,
     Set<&TCliOptions::ListPorts, true>},
#else
    {"--list-ports", 0, nullptr,
     "list the serial ports of this machine, and the COMn that VARDEX_COMn sends elsewhere, and exit", mList,
     Set<&TCliOptions::ListPorts, true>},
#endif
    {"--all", 0, nullptr, "with --list-ports: also legacy ports without hardware", mList,
     Set<&TCliOptions::AllPorts, true>},
    {"--version", 'V', nullptr, "print the version and exit", mAny, Set<&TCliOptions::ShowVersion, true>},
    {"--help", 'h', nullptr, "print this help and exit", mAny, Set<&TCliOptions::ShowHelp, true>},
};

// --help's layout: the labels after an indent of two spaces, the help from
// column HelpColumn; a label too long for its column gets a line of its own.
constexpr size_t HelpColumn = 26;
// Leaves 80 - 26 = 54 characters for each line of help.
constexpr size_t UsageWidth = 80;

const char* const UsageHead = "usage: vardex-cli [OPTIONS] [SCRIPT]\n"
                              "       vardex-cli --port NAME --port NAME ... [--loop] [OPTIONS] [SCRIPT]\n"
                              "       vardex-cli --check [OPTIONS] [SCRIPT]\n"
                              "       vardex-cli --list-ports [--all]\n"
                              "       vardex-cli --help | --version\n"
                              "       vardex-cli history [OPTIONS] DB   (see vardex-cli history --help)\n"
                              "Updates the device on a serial port by running SCRIPT (default: script.ini\n"
                              "beside the program). Status lines go to stdout; progress and errors to stderr.\n"
                              "\n";

const char* const UsageTail = "\n"
                              "Values: --port COM2, --port=COM2, -p COM2 and -pCOM2 are the same. After --,\n"
                              "every word is a SCRIPT. Options that do not go together are refused.\n"
                              "\n"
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
                              "  7        the record of a unit could not be written (--report, --history)\n"
#ifdef _WIN32
                              "  130      stopped by Ctrl-C or Ctrl-Break (143: the console was closed)\n"
#else
                              "  128+N    stopped by signal N (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP)\n"
#endif
                              "Several ports: the status of the first port, in the order given, that did not\n"
                              "complete. With --loop, a signal while every port waits for its next device\n"
                              "gives the status of the first port whose last unit did not complete, else 0.\n";

// For options that have a short form; the callers test Short first, since 0 would put a null
// character into the name.
std::string ShortName(const TOption& Option) { return std::string("-") + Option.Short; }

std::string BuildUsage()
{
    std::string Text = UsageHead;
    for (const TOption& Option : OptionTable) {
        // Long names line up whether or not a short form comes first.
        std::string Label = Option.Short ? "  " + ShortName(Option) + ", " : std::string(6, ' ');
        Label += Option.Long;
        if (Option.Argument) Label += std::string(" ") + Option.Argument;
        // Wrapped is relied on to indent the first line as well, because the label is written over
        // that indent below.
        std::string Help = Wrapped(Option.Help, HelpColumn, UsageWidth - HelpColumn);
        // At least two blanks must separate label and help. "-p, --port NAME" with its indent
        // takes 17 characters, and 19 fits in 26; "--entry-sequence SEQ" takes 26 with its indent,
        // needs 28, and so stands on its own line.
        if (Label.size() + 2 <= HelpColumn)
            Help.replace(0, Label.size(), Label);
        else
            Help = Label + '\n' + Help;
        Text += Help;
    }
    return Text + UsageTail;
}

// Built once, before main, so that CliUsage can stay a plain C string.
const std::string UsageText = BuildUsage();

// The name comes with its dashes and without "=value"; the caller cuts that off. The result points
// into the table and lives as long as the program, so it can be kept and compared.
const TOption* FindLong(std::string_view Name)
{
    for (const TOption& Option : OptionTable)
        if (Name == Option.Long) return &Option;
    return nullptr;
}

const TOption* FindShort(char Letter)
{
    // Short is tested first so that a null character in the word does not match the options that
    // have no short form.
    for (const TOption& Option : OptionTable)
        if (Option.Short && Letter == Option.Short) return &Option;
    return nullptr;
}

// What has been given, in order, for the rules between options.
struct TGiven {
    // The rules compare this text, so a table name that changes must change in them too.
    std::string Name; // the long option, or "a script"
    unsigned Modes;
};

// An option as the command line gave it.
struct TTaken {
    // Points into OptionTable, so equal pointers mean the same option, whether -p or --port was
    // typed.
    const TOption* Option;
    std::string Value;
};

// What the program is asked to do this time, rather than how a station runs.
bool CommandLineOnly(const TOption& Option)
{
    // Worked out from the modes: --check has no mRun, while --list-ports, --all, --version and
    // --help have mList. --config has to be named, as its modes look like any station setting's;
    // this also keeps one station file from naming another. A new option with mAny is refused in
    // station files by the same test.
    return !(Option.Modes & mRun) || (Option.Modes & mList) || std::string_view(Option.Long) == "--config";
}

// Goes by the argument's name in the help. --report, --trace, --events and --base-dir qualify;
// --history takes a DB, so a relative database in a station file is passed on as written.
bool TakesPath(const TOption& Option)
{
    return Option.Argument &&
           (std::string_view(Option.Argument) == "FILE" || std::string_view(Option.Argument) == "DIR");
}

// A relative path in a station file is taken from the file's folder.
std::string FromFileFolder(const std::string& StationFile, const std::string& Path)
{
    const std::filesystem::path Folder = std::filesystem::path(StationFile).parent_path();
    // A station file given by bare name has no folder part, so its paths stay as they are. An
    // empty path is kept empty, so that the option's own check can refuse it instead of receiving
    // the folder. Otherwise fw in /etc/line.toml becomes /etc/fw.
    if (Path.empty() || Folder.empty() || std::filesystem::path(Path).is_absolute()) return Path;
    return (Folder / Path).string();
}

// Applies the station file's settings to Merged, but those the command line
// gives itself, and those with no use in Mode: they are checked on a scratch
// copy. Every problem is told, with its line, in the order of the file.
bool ApplyStationFile(const std::string& Path, TMode Mode, const std::vector<TTaken>& CommandLine,
                      bool ScriptOnCommandLine, TCliOptions& Merged, std::vector<TGiven>& Given, std::string& Error)
{
    std::vector<TFileSetting> Settings;
    std::vector<TFileProblem> Problems;
    // Problems met while reading do not end the work: the settings that could be read are checked
    // as well, so that one run tells of them all.
    ReadStationFile(Path, Settings, Problems);
    // Receives values that must be checked but not used. It is shared by the whole file, so a port
    // listed twice is noticed even when the command line overrides the ports.
    TCliOptions Scratch;
    for (const TFileSetting& Setting : Settings) {
        const auto Problem = [&](std::string Text) { Problems.push_back({Setting.Line, std::move(Text)}); };
        const std::string& Key = Setting.Key;
        // The script is a plain word on the command line and has no row in the table, so its key
        // is handled before the lookup.
        if (Key == "script") {
            if (Setting.Type != TFileSetting::tValue)
                Problem("script needs a file name, not " + Setting.TypeName);
            else if (!ScriptOnCommandLine)
                Merged.Script = FromFileFolder(Path, Setting.Values[0]);
            continue;
        }
        const TOption* Option = Key.rfind('-', 0) == 0 ? nullptr : FindLong("--" + Key);
        if (!Option) {
            Problem("unknown option: " + Key);
            continue;
        }
        // Tested before the value's type, so that check = true is told where it belongs and not
        // what it should hold.
        if (CommandLineOnly(*Option)) {
            Problem(Key + " is for the command line, not a station file");
            continue;
        }
        // One use on the command line sets aside the whole setting: with --port COM2 given, a
        // file's list of three ports adds none.
        const bool Overridden = std::any_of(CommandLine.begin(), CommandLine.end(),
                                            [&](const TTaken& Taken) { return Taken.Option == Option; });
        // A station file is shared by runs and checks, so loop = true is passed over under
        // --check, while --loop typed beside --check is an error.
        const bool Applies = !Overridden && (Option->Modes & Mode);
        TCliOptions& Target = Applies ? Merged : Scratch;
        std::string Wrong;
        if (!Option->Argument) {
            if (Setting.Type != TFileSetting::tFlag) {
                Problem(Key + " takes true or false");
                continue;
            }
            // False means the same as leaving the line out: the option is not applied and does not
            // count as given for the rules between options.
            if (!Setting.Flag) continue;
            // The result needs no test, since the options without an argument use Set, which
            // cannot fail.
            Option->Apply(Target, "", Wrong);
        } else if (Setting.Type == TFileSetting::tFlag || Setting.Type == TFileSetting::tOther) {
            Problem(Key + " needs a value, not " + Setting.TypeName);
            continue;
        } else if (Setting.Type == TFileSetting::tList && !Option->Adds) {
            Problem(Key + " takes one value, not a list");
            continue;
        } else {
            // A single value is handled as a list of one. The first bad value ends the setting, so
            // a list yields at most one problem here, though values before it have been applied.
            for (const std::string& Value : Setting.Values)
                if (!Option->Apply(Target, TakesPath(*Option) ? FromFileFolder(Path, Value) : Value, Wrong)) {
                    Problem(Wrong);
                    break;
                }
            // Wrong tells whether a value was refused, so a storing function that fails has to
            // leave a reason in it.
            if (!Wrong.empty()) continue;
        }
        // Only settings in effect are recorded; an overridden one must not trigger a rule about
        // options that do not go together.
        if (Applies) Given.push_back({Option->Long, Option->Modes});
    }
    if (Problems.empty()) return true;
    // The reader's problems come before those found here, so they have to be merged by line. A
    // stable sort keeps problems on the same line in the order they were found.
    std::stable_sort(Problems.begin(), Problems.end(),
                     [](const TFileProblem& A, const TFileProblem& B) { return A.Line < B.Line; });
    Error.clear();
    for (const TFileProblem& Problem : Problems) {
        // CliUsageError puts the program's name before the first problem only, so each later line
        // brings its own.
        if (!Error.empty()) Error += "\nvardex-cli: ";
        // A problem without a positive line number concerns the file as a whole and shows the path
        // alone. Otherwise the text reads like line.toml:4: unknown option: prot.
        Error += Path + (Problem.Line > 0 ? ":" + std::to_string(Problem.Line) : "") + ": " + Problem.Text;
    }
    return false;
}

} // namespace

// Has to follow UsageText, because objects in one file are initialised in order of definition.
// Other files' static initialisers must not rely on it.
const char* const CliUsage = UsageText.c_str();

std::string CliUsageError(const std::string& Error)
{
    return "vardex-cli: " + Error + "\nTry 'vardex-cli --help' for more information.\n";
}

// Gives a short form its own entry, just before the long one, with the same argument; the argument
// is empty for a flag.
std::vector<TCliOptionName> CliOptionNames()
{
    std::vector<TCliOptionName> Names;
    for (const TOption& Option : OptionTable) {
        const std::string Argument = Option.Argument ? Option.Argument : "";
        if (Option.Short) Names.push_back({ShortName(Option), Argument});
        Names.push_back({Option.Long, Argument});
    }
    return Names;
}

// Returns nothing and sets Error when the command line cannot be used. Values are checked as they
// are met, left to right, so the first bad word is the one reported; combinations are checked
// after the loop, since options may come in any order.
std::optional<TCliOptions> ParseCliOptions(const std::vector<std::string>& Args, std::string& Error)
{
    TCliOptions Options;
    std::vector<TGiven> Given;
    bool HaveScript = false;
    bool OptionsEnded = false;
    std::vector<TTaken> Taken;
    // Records the option for the rules and for the replay over a station file, then applies it at
    // once. Applying now is what reports a bad value in its place and makes ConfigFile, Check and
    // ListPorts known after the loop.
    const auto Take = [&](const TOption& Option, const std::string& Value) {
        Given.push_back({Option.Long, Option.Modes});
        Taken.push_back({&Option, Value});
        return Option.Apply(Options, Value, Error);
    };
    for (size_t I = 0; I < Args.size(); ++I) {
        const std::string& Arg = Args[I];
        if (Arg == "--" && !OptionsEnded) {
            // Only the first -- is special; a second one is taken as the script's name.
            OptionsEnded = true;
        } else if (OptionsEnded || Arg.size() < 2 || Arg[0] != '-') {
            // A lone dash is a name too.
            if (HaveScript) {
                Error = "only one script may be given";
                return std::nullopt;
            }
            Options.Script = Arg;
            HaveScript = true;
            // The script has no table row, so it brings its modes here; this is what refuses a
            // script beside --list-ports.
            Given.push_back({"a script", mRun | mCheck});
        } else if (Arg[1] == '-') {
            // The first equals sign splits, so a value may contain more of them: --before-unit=A=1
            // cmd, as one word, gives the value "A=1 cmd".
            const size_t Equals = Arg.find('=');
            const std::string Name = Arg.substr(0, Equals);
            const TOption* Option = FindLong(Name);
            if (!Option) {
                Error = "unknown option: " + Name;
                return std::nullopt;
            }
            std::string Value;
            if (!Option->Argument && Equals != std::string::npos) {
                Error = Name + " takes no value";
                return std::nullopt;
            }
            if (Option->Argument && Equals != std::string::npos) {
                Value = Arg.substr(Equals + 1);
            } else if (Option->Argument) {
                if (I + 1 >= Args.size()) {
                    Error = Name + " needs a value";
                    return std::nullopt;
                }
                // The next word is used even when it starts with a dash, and the increment keeps
                // the loop from reading it again as an option.
                Value = Args[++I];
            }
            if (!Take(*Option, Value)) return std::nullopt;
        } else {
            // "-base-dir" would otherwise read as -b with the directory "ase-dir".
            if (FindLong("-" + Arg.substr(0, Arg.find('=')))) {
                Error = "unknown option: " + Arg.substr(0, Arg.find('=')) + " (long options take two dashes)";
                return std::nullopt;
            }
            // Flags may be bundled (-hV); an option with a value ends the bundle,
            // the value attached (-pCOM2, -p=COM2) or the next word.
            for (size_t At = 1; At < Arg.size(); ++At) {
                const TOption* Option = FindShort(Arg[At]);
                const std::string Name = std::string("-") + Arg[At];
                if (!Option) {
                    Error = "unknown option: " + Name;
                    return std::nullopt;
                }
                if (!Option->Argument) {
                    // Without this test the equals sign would be looked up as the next flag of the
                    // bundle and give a misleading message.
                    if (At + 1 < Arg.size() && Arg[At + 1] == '=') {
                        Error = Name + " takes no value";
                        return std::nullopt;
                    }
                    if (!Take(*Option, "")) return std::nullopt;
                    continue;
                }
                std::string Value;
                if (At + 1 < Arg.size()) {
                    // One equals sign after the letter is skipped: -pCOM2 is cut from position 2
                    // and -p=COM2 from position 3. For "-p=" the cut starts at the word's end and
                    // gives an empty value, which the option itself refuses.
                    Value = Arg.substr(Arg[At + 1] == '=' ? At + 2 : At + 1);
                } else if (I + 1 < Args.size()) {
                    Value = Args[++I];
                } else {
                    Error = Name + " needs a value";
                    return std::nullopt;
                }
                if (!Take(*Option, Value)) return std::nullopt;
                // The value used up the rest of the word, so its letters must not be read as
                // further flags.
                break;
            }
        }
    }
    // Listing outranks checking. With both given the mode is mList, and the mode rule below then
    // refuses --check.
    const TMode Mode = Options.ListPorts ? mList : Options.Check ? mCheck : mRun;
    // Under --list-ports the file is not read, and --config itself is refused by the mode rule.
    if (!Options.ConfigFile.empty() && Mode != mList) {
        // The file comes first; what the command line gives replaces it.
        TCliOptions Merged;
        std::vector<TGiven> FromFile;
        // --read-id typed on the command line counts like a script there, so the file's usual
        // script gives way to it. A file that sets both read-id and script still meets the rule
        // against the pair.
        if (!ApplyStationFile(Options.ConfigFile, Mode, Taken, HaveScript || Options.ReadId, Merged, FromFile, Error))
            return std::nullopt;
        // The results can be ignored: these values were accepted once already, and a file's ports
        // are left out when the command line has any, so no port can appear twice now.
        for (const TTaken& Item : Taken) Item.Option->Apply(Merged, Item.Value, Error);
        if (HaveScript) Merged.Script = Options.Script;
        // A script that came from the file counts as given from here on, for the rule about
        // --read-id and for the modes.
        if (!Merged.Script.empty() && !HaveScript) {
            HaveScript = true;
            FromFile.push_back({"a script", mRun | mCheck});
        }
        Given.insert(Given.begin(), FromFile.begin(), FromFile.end());
        Options = std::move(Merged);
    }
    // Rules between options, checked once all of them are known.
    if (Options.AllPorts && !Options.ListPorts) {
        Error = "--all goes with --list-ports";
        return std::nullopt;
    }
    // Tested on the merged values, so auto = true in the station file and --skip on the command
    // line exclude each other too.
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
    // Looks at what was given and not at the values, since a value equal to the default, such as
    // --history-retry 30, would not show.
    const auto WasGiven = [&](const char* Name) {
        return std::any_of(Given.begin(), Given.end(), [&](const TGiven& Item) { return Item.Name == Name; });
    };
    for (const char* Name : {"--station", "--serial", "--history-retry"})
        if (WasGiven(Name) && Options.History.empty()) {
            Error = std::string(Name) + " goes with --history";
            return std::nullopt;
        }
    // Under --loop or on several ports each unit has its own serial: the before-unit hook's.
    if (Options.Serial && (Options.Loop || Options.Ports.size() > 1)) {
        Error = "--serial names one unit: it goes with one port, without --loop";
        return std::nullopt;
    }
    // A run cannot fail this test: --check and --list-ports set their own modes, and --all alone
    // was refused above. That is why the message needs just two names.
    for (const TGiven& Item : Given)
        if (!(Item.Modes & Mode)) {
            Error = Item.Name + " does not go with " + (Mode == mList ? "--list-ports" : "--check");
            return std::nullopt;
        }
    // The limit has a default, so the value cannot tell whether it was typed; the list of given
    // options can.
    const bool TraceLimitGiven =
        std::any_of(Given.begin(), Given.end(), [](const TGiven& Item) { return Item.Name == "--trace-limit"; });
    if (TraceLimitGiven && Options.TraceFile.empty()) {
        Error = "--trace-limit goes with --trace";
        return std::nullopt;
    }
    const bool HookTimeoutGiven =
        std::any_of(Given.begin(), Given.end(), [](const TGiven& Item) { return Item.Name == "--hook-timeout"; });
    // Either hook is enough, from the command line or from the station file, since the fields hold
    // the merged values.
    if (HookTimeoutGiven && Options.BeforeUnit.empty() && Options.AfterUnit.empty()) {
        Error = "--hook-timeout goes with --before-unit or --after-unit";
        return std::nullopt;
    }
    return Options;
}

} // namespace vardex
