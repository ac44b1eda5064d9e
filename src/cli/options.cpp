#include "cli/options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "serial/port_names.h"

namespace vardex {

const char* const CliUsage =
    "usage: vardex-cli [OPTIONS] [SCRIPT]\n"
    "       vardex-cli --port NAME --port NAME ... [--loop] [OPTIONS] [SCRIPT]\n"
    "       vardex-cli --check [OPTIONS] [SCRIPT]\n"
    "       vardex-cli --list-ports [--all]\n"
    "Updates the device on a serial port by running SCRIPT (default: script.ini\n"
    "beside the program). Status lines go to stdout; progress and errors to stderr.\n"
    "\n"
#ifdef _WIN32
    "  --port NAME           COM1 to COM255 (default COM1), or \\\\.\\ and a device\n"
    "                        name; repeat it to update several devices at once,\n"
    "                        each line then prefixed with [NAME] and a summary at\n"
    "                        the end\n"
#else
    "  --port NAME           COM1 to COM9 (default COM1), or a device path; repeat it\n"
    "                        to update several devices at once, each line then\n"
    "                        prefixed with [NAME] and a summary at the end\n"
#endif
    "  --loop                after each unit, close and reopen the port and wait for\n"
    "                        the next device, until a signal stops the program\n"
    "  --report FILE         append one JSON object per unit to FILE (JSON Lines)\n"
    "  --trace FILE          write every chunk sent and received to FILE, with a\n"
    "                        time in microseconds; several ports: FILE.NAME.ext\n"
    "  --base-dir DIR        where the script's Intel HEX files are (default: beside the program)\n"
    "  --skip GROUPS         manual mode, skipping the groups keyb, prom, cpld (comma-separated)\n"
    "  --auto                automatic mode: skip components the device already holds\n"
    "  --timeout SECONDS     once the device has identified itself, give up when a reply\n"
    "                        has been awaited that long (default 30; 0: wait for ever)\n"
    "  --wait-device SECONDS give up when no device has answered the handshake that long\n"
    "                        (default 0: wait for ever)\n"
    "  --read-id             run readid.ini from the current directory\n"
    "  --check               check the script and its HEX files without opening the port\n"
    "  --no-low-latency      leave USB serial adapters in their default latency mode\n"
    "  --list-ports          list the serial ports of this machine and exit\n"
    "  --all                 with --list-ports: also the legacy ports with no hardware\n"
    "  --version             print the version and exit\n"
    "  -h, --help            print this help and exit\n"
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
#ifdef _WIN32
    "  130      stopped by Ctrl-C or Ctrl-Break (143: the console was closed)\n"
#else
    "  128+N    stopped by signal N (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP)\n"
#endif
    "Several ports: the status of the first port, in the order given, that did not\n"
    "complete. With --loop, a signal while every port waits for its next device\n"
    "gives the status of the first port whose last unit did not complete, else 0.\n";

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

} // namespace

std::optional<TCliOptions> ParseCliOptions(const std::vector<std::string>& Args, std::string& Error)
{
    TCliOptions Options;
    bool HaveScript = false;
    for (size_t I = 0; I < Args.size(); ++I) {
        const std::string& Arg = Args[I];
        auto Value = [&](std::string& Out) {
            if (I + 1 >= Args.size()) {
                Error = Arg + " needs a value";
                return false;
            }
            Out = Args[++I];
            return true;
        };
        std::string Text;
        if (Arg == "--help" || Arg == "-h") {
            Options.ShowHelp = true;
        } else if (Arg == "--version") {
            Options.ShowVersion = true;
        } else if (Arg == "--port") {
            if (!Value(Text)) return std::nullopt;
            if (!PortNameAccepted(Text)) {
                Error = "bad port: " + Text + " (" + PortNameRule + ")";
                return std::nullopt;
            }
            for (const std::string& Given : Options.Ports)
                if (Given == Text) {
                    Error = "port given twice: " + Text;
                    return std::nullopt;
                }
            Options.Ports.push_back(Text);
        } else if (Arg == "--base-dir") {
            if (!Value(Text)) return std::nullopt;
            if (Text.empty()) {
                Error = "--base-dir needs a directory";
                return std::nullopt;
            }
            if (Text.back() != '/') Text += '/';
            Options.BaseDir = Text;
        } else if (Arg == "--skip") {
            if (!Value(Text)) return std::nullopt;
            if (!ParseGroups(Text, Options.SkipGroups)) {
                Error = "bad component groups: " + Text + " (keyb, prom, cpld)";
                return std::nullopt;
            }
        } else if (Arg == "--auto") {
            Options.Auto = true;
        } else if (Arg == "--timeout") {
            if (!Value(Text)) return std::nullopt;
            if (!ParseSeconds(Text, Options.TimeoutSeconds)) {
                Error = "bad timeout: " + Text;
                return std::nullopt;
            }
        } else if (Arg == "--wait-device") {
            if (!Value(Text)) return std::nullopt;
            if (!ParseSeconds(Text, Options.WaitDeviceSeconds)) {
                Error = "bad time to wait for the device: " + Text;
                return std::nullopt;
            }
        } else if (Arg == "--loop") {
            Options.Loop = true;
        } else if (Arg == "--report" || Arg == "--trace") {
            if (!Value(Text)) return std::nullopt;
            if (Text.empty()) {
                Error = Arg + " needs a file";
                return std::nullopt;
            }
            (Arg == "--report" ? Options.ReportFile : Options.TraceFile) = Text;
        } else if (Arg == "--no-low-latency") {
            Options.LowLatency = false;
        } else if (Arg == "--list-ports") {
            Options.ListPorts = true;
        } else if (Arg == "--all") {
            Options.AllPorts = true;
        } else if (Arg == "--read-id") {
            Options.ReadId = true;
        } else if (Arg == "--check") {
            Options.Check = true;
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
