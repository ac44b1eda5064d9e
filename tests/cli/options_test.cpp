#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "cli/options.h"
#include "serial/port_names.h"

namespace vardex {
namespace {

// Every field, so that a case fails on any field it did not mean to change.
std::string Describe(const TCliOptions& Options)
{
    std::ostringstream Text;
    const auto List = [&](const char* Name, const std::vector<std::string>& Items) {
        Text << Name << "=[";
        for (const std::string& Item : Items) Text << Item << ";";
        Text << "] ";
    };
    List("Ports", Options.Ports);
    List("SkipGroups", Options.SkipGroups);
    Text << "BaseDir=" << Options.BaseDir << " Auto=" << Options.Auto << " Timeout=" << Options.TimeoutSeconds
         << " WaitDevice=" << Options.WaitDeviceSeconds << " LowLatency=" << Options.LowLatency
         << " ListPorts=" << Options.ListPorts << " AllPorts=" << Options.AllPorts << " ReadId=" << Options.ReadId
         << " Check=" << Options.Check << " Script=" << Options.Script << " Loop=" << Options.Loop
         << " Report=" << Options.ReportFile << " Trace=" << Options.TraceFile << " Help=" << Options.ShowHelp
         << " Version=" << Options.ShowVersion;
    return Text.str();
}

std::string Joined(const std::vector<std::string>& Args)
{
    std::string Text;
    for (const std::string& Arg : Args) Text += "'" + Arg + "' ";
    return Text;
}

TEST(CliOptions, GoodCommandLinesFillTheirFieldsAndLeaveTheOthers)
{
    struct TCase {
        std::vector<std::string> Args;
        std::function<void(TCliOptions&)> Change; // from the defaults
    };
    const std::vector<TCase> Cases = {
        {{}, [](TCliOptions&) {}},
        {{"--port", "COM2", "--port", "COM3", "--loop", "--report", "units.jsonl", "--trace", "t.log", "s.ini"},
         [](TCliOptions& O) {
             O.Ports = {"COM2", "COM3"};
             O.Loop = true;
             O.ReportFile = "units.jsonl";
             O.TraceFile = "t.log";
             O.Script = "s.ini";
         }},
        // --skip adds up; the directory gains its separator once; 0 means for ever.
        {{"--skip", "keyb,cpld", "--skip", "prom", "--base-dir", "hex", "--timeout", "0", "--wait-device", "2.5",
          "--no-low-latency"},
         [](TCliOptions& O) {
             O.SkipGroups = {"keyb", "cpld", "prom"};
             O.BaseDir = "hex/";
             O.TimeoutSeconds = 0;
             O.WaitDeviceSeconds = 2.5;
             O.LowLatency = false;
         }},
        {{"--base-dir", "hex/", "--base-dir", "other/", "--auto", "--timeout", "1999999"},
         [](TCliOptions& O) {
             O.BaseDir = "other/";
             O.Auto = true;
             O.TimeoutSeconds = 1999999;
         }},
        {{"--list-ports", "--all", "-h", "--version"},
         [](TCliOptions& O) { O.ListPorts = O.AllPorts = O.ShowHelp = O.ShowVersion = true; }},
        // A value is taken as it is, even when it looks like an option;
        // a lone dash is a script name.
        {{"--report", "--loop", "--check", "-"},
         [](TCliOptions& O) {
             O.ReportFile = "--loop";
             O.Check = true;
             O.Script = "-";
         }},
        {{"--read-id", "--help"}, [](TCliOptions& O) { O.ReadId = O.ShowHelp = true; }},
    };
    for (const TCase& Case : Cases) {
        std::string Error;
        const auto Parsed = ParseCliOptions(Case.Args, Error);
        ASSERT_TRUE(Parsed) << Joined(Case.Args) << ": " << Error;
        TCliOptions Expected;
        Case.Change(Expected);
        EXPECT_EQ(Describe(*Parsed), Describe(Expected)) << Joined(Case.Args);
    }
}

TEST(CliOptions, BadCommandLinesSayWhatIsWrong)
{
    struct TCase {
        std::vector<std::string> Args;
        std::string Error;
    };
    const std::vector<TCase> Cases = {
        {{"--frobnicate"}, "unknown option: --frobnicate"},
        {{"--port=COM1"}, "unknown option: --port=COM1"},
        {{"-x", "--port"}, "unknown option: -x"},
        {{"--check", "--port"}, "--port needs a value"},
        {{"--port", "ttyUSB0"}, std::string("bad port: ttyUSB0 (") + PortNameRule + ")"},
        {{"--port", "COM1", "--port", "COM2", "--port", "COM1"}, "port given twice: COM1"},
        {{"--base-dir", ""}, "--base-dir needs a directory"},
        {{"--skip", "keyb,ram"}, "bad component groups: keyb,ram (keyb, prom, cpld)"},
        {{"--skip", "keyb,"}, "bad component groups: keyb, (keyb, prom, cpld)"},
        {{"--timeout", "soon"}, "bad timeout: soon"},
        {{"--timeout", "-1"}, "bad timeout: -1"},
        {{"--timeout", "2e6"}, "bad timeout: 2e6"},
        {{"--timeout", "5s"}, "bad timeout: 5s"},
        {{"--wait-device", "inf"}, "bad time to wait for the device: inf"},
        {{"--report", ""}, "--report needs a file"},
        {{"--trace", ""}, "--trace needs a file"},
        {{"a.ini", "b.ini"}, "only one script may be given"},
        // Rules between options come after every option has been read, in a
        // fixed order.
        {{"--all", "--bogus"}, "unknown option: --bogus"},
        {{"--all"}, "--all goes with --list-ports"},
        {{"--auto", "--skip", "prom", "--all"}, "--all goes with --list-ports"},
        {{"--skip", "prom", "--auto"}, "--skip and --auto exclude each other"},
        {{"--loop", "--check"}, "--loop goes with a run, not with --check or --list-ports"},
        {{"--list-ports", "--loop"}, "--loop goes with a run, not with --check or --list-ports"},
        {{"x.ini", "--read-id"}, "--read-id runs readid.ini: give no script with it"},
    };
    for (const TCase& Case : Cases) {
        std::string Error;
        EXPECT_FALSE(ParseCliOptions(Case.Args, Error)) << Joined(Case.Args);
        EXPECT_EQ(Error, Case.Error) << Joined(Case.Args);
    }
}

TEST(CliOptions, EveryOptionOfTheTableIsTakenAndAskedForItsArgument)
{
    const auto Names = CliOptionNames();
    ASSERT_FALSE(Names.empty());
    for (const auto& Option : Names) {
        std::string Error;
        const auto Parsed = ParseCliOptions({Option.Name}, Error);
        if (!Option.Argument.empty())
            EXPECT_EQ(Error, Option.Name + " needs a value");
        else
            EXPECT_EQ(Error.rfind("unknown option", 0), std::string::npos) << Option.Name << ": " << Error;
    }
}

#ifndef _WIN32
// The documents are read from the source tree, which a Windows build run under
// Wine does not see under the same path.

std::string ReadText(const char* Path)
{
    std::ifstream File(Path, std::ios::binary);
    std::ostringstream Text;
    Text << File.rdbuf();
    return Text.str();
}

std::vector<std::string> Words(std::string Text, const std::string& Separators)
{
    for (char& C : Text)
        if (Separators.find(C) != std::string::npos) C = ' ';
    std::istringstream Stream(Text);
    std::vector<std::string> Result;
    for (std::string Word; Stream >> Word;) Result.push_back(Word);
    return Result;
}

using TDocumented = std::map<std::string, std::string>; // option -> its argument

// The tags of the .TP entries under .SH OPTIONS, as ".BI \-\-port " NAME"" or
// ".BR \-h ", " \-\-help".
TDocumented ManPageOptions(const std::string& Text)
{
    TDocumented Options;
    std::istringstream Lines(Text);
    bool InOptions = false;
    std::string Previous;
    for (std::string Line; std::getline(Lines, Line); Previous = Line) {
        if (Line.rfind(".SH", 0) == 0) InOptions = Line == ".SH OPTIONS";
        if (!InOptions || Previous != ".TP") continue;
        for (size_t At; (At = Line.find("\\-")) != std::string::npos;) Line.erase(At, 1);
        const auto Tag = Words(Line.substr(Line.find(' ') + 1), "\",");
        for (size_t I = 0; I < Tag.size(); ++I)
            if (Tag[I][0] == '-') Options[Tag[I]] = I + 1 < Tag.size() && Tag[I + 1][0] != '-' ? Tag[I + 1] : "";
    }
    return Options;
}

// The heads of the bullets under "## vardex-cli", as "- `--port NAME`:" or
// "- `--list-ports [--all]`:"; their arguments are written as examples there.
TDocumented ReadmeOptions(const std::string& Text)
{
    TDocumented Options;
    std::istringstream Lines(Text);
    bool InSection = false;
    for (std::string Line; std::getline(Lines, Line);) {
        if (Line.rfind("## ", 0) == 0) InSection = Line == "## vardex-cli";
        if (!InSection || Line.rfind("- `", 0) != 0) continue;
        for (const std::string& Word : Words(Line.substr(0, Line.find("`:")), "`[],"))
            if (Word[0] == '-' && Word != "-") Options[Word] = "";
    }
    return Options;
}

TEST(CliOptions, TheManualPageAndTheReadmeListEveryOptionAndNoOther)
{
    struct TDocument {
        const char* Path;
        std::function<TDocumented(const std::string&)> Extract;
        bool HasArguments; // whether the document names each option's argument as the table does
    };
    const std::vector<TDocument> Documents = {
        {VARDEX_MAN_PAGE, ManPageOptions, true},
        {VARDEX_README, ReadmeOptions, false},
    };
    TDocumented Table;
    for (const auto& Option : CliOptionNames()) Table[Option.Name] = Option.Argument;
    for (const TDocument& Document : Documents) {
        const std::string Text = ReadText(Document.Path);
        ASSERT_FALSE(Text.empty()) << "cannot read " << Document.Path;
        const TDocumented Documented = Document.Extract(Text);
        for (const auto& [Name, Argument] : Table) {
            const auto Found = Documented.find(Name);
            if (Found == Documented.end()) {
                ADD_FAILURE() << Name << " is missing from " << Document.Path;
            } else if (Document.HasArguments) {
                EXPECT_EQ(Found->second, Argument) << "the argument of " << Name << " in " << Document.Path;
            }
        }
        for (const auto& Entry : Documented) {
            EXPECT_TRUE(Table.count(Entry.first))
                << Document.Path << " documents " << Entry.first << ", which vardex-cli does not take";
        }
    }
}
#endif

} // namespace
} // namespace vardex
