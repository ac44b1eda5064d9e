#include "cli/options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "serial/port_names.h"

namespace vardex {

const char* const CliUsage =
    "usage: vardex-cli [--port NAME] [--base-dir DIR] [--skip GROUPS] [--auto]\n"
    "                  [--timeout SECONDS] [--read-id] [--check] [SCRIPT]\n"
    "  --port NAME        COM1 to COM9 (default COM1), or a device path\n"
    "  --base-dir DIR     where the script's Intel HEX files are (default: beside the program)\n"
    "  --skip GROUPS      manual mode, skipping the groups keyb, prom, cpld (comma-separated)\n"
    "  --auto             automatic mode: skip components the device already holds\n"
    "  --timeout SECONDS  give up when the device has not answered for that long\n"
    "  --read-id          run readid.ini from the current directory\n"
    "  --check            check the script and its HEX files without opening the port\n"
    "  SCRIPT             the script to run (default: script.ini beside the program)\n";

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

bool ParseSeconds(const std::string& Text, double& Seconds)
{
    char* End = nullptr;
    Seconds = std::strtod(Text.c_str(), &End);
    return !Text.empty() && End && *End == '\0' && std::isfinite(Seconds) && Seconds > 0 && Seconds < 2.0e6;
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
            if (MenuPortNumber(Text) == 0 && Text.find('/') == std::string::npos) {
                Error = "bad port: " + Text + " (COM1 to COM9, or a device path)";
                return std::nullopt;
            }
            Options.Port = Text;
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
    if (Options.Auto && !Options.SkipGroups.empty()) {
        Error = "--skip and --auto exclude each other";
        return std::nullopt;
    }
    if (Options.ReadId && HaveScript) {
        Error = "--read-id runs readid.ini: give no script with it";
        return std::nullopt;
    }
    return Options;
}

} // namespace vardex
