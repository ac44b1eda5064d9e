/*
 * Runs command lines through ParseCliOptions and checks the options or the error text that come
 * back. Good lines are compared through Describe, so a failure prints both sets of options, and
 * Joined adds the command line at fault. CliOptionNames is the common reference for the rest: the
 * help text, the parser, the manual page and the README are each checked against it, so an option
 * added to the table has to appear in all of them. The tests that read the two documents are left
 * out on Windows.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "cli/options.h"
#include "serial/port_names.h"

namespace vardex {
namespace {

// Every field, so that a case fails on any field it did not mean to change.
std::string Describe(const TCliOptions& Options)
{
    std::ostringstream Text;
    // The semicolon after each item shows where it ends: a properly split [keyb;cpld;prom;]
    // differs from [keyb,cpld;prom;], where the first value was left whole.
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
         << " Report=" << Options.ReportFile << " Trace=" << Options.TraceFile
         << " TraceLimit=" << Options.TraceLimitBytes << " Help=" << Options.ShowHelp
         << " Version=" << Options.ShowVersion;
    return Text.str();
}

std::string Joined(const std::vector<std::string>& Args)
{
    // The quotes keep empty arguments and spaces visible in a failure message: {"--base-dir", ""}
    // prints as '--base-dir' ''.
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
    // The first case, an empty command line, must give the plain defaults. The others list only
    // what differs from them.
    const std::vector<TCase> Cases = {
        {{}, [](TCliOptions&) {}},
        {{"--port", "COM2", "--port", "COM3", "--loop", "--report", "units.jsonl", "--trace", "t.log", "s.ini"},
         [](TCliOptions& O) {
             // A repeated --port adds to the list, and the order given is kept.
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
#ifndef _WIN32
        {{"--before-unit", "relay on", "--after-unit=print-label", "--hook-timeout", "2.5"},
         [](TCliOptions& O) {
             O.BeforeUnit = "relay on";
             O.AfterUnit = "print-label";
             O.HookTimeoutSeconds = 2.5;
         }},
#endif
        {{"--retries", "100", "--progress", "plain", "--events", "ev.jsonl"},
         [](TCliOptions& O) {
             O.Retries = 100;
             O.Progress = "plain";
             O.EventsFile = "ev.jsonl";
         }},
        // The ends of the ranges are taken.
        {{"--base-dir", "hex/", "--base-dir", "other/", "--auto", "--timeout", "2000000", "--wait-device", "0.001"},
         [](TCliOptions& O) {
             // Unlike --port and --skip, a second --base-dir replaces the first. "other/" already
             // ends in a separator and gets no second one.
             O.BaseDir = "other/";
             O.Auto = true;
             O.TimeoutSeconds = 2000000;
             O.WaitDeviceSeconds = 0.001;
         }},
        {{"--trace", "t.log", "--trace-limit", "0"},
         [](TCliOptions& O) {
             O.TraceFile = "t.log";
             O.TraceLimitBytes = 0;
         }},
        {{"--trace", "t.log", "--trace-limit", "18446744073709551615"},
         [](TCliOptions& O) {
             O.TraceFile = "t.log";
             // 18446744073709551615 is 2^64 - 1, the largest count the field can hold. The first
             // value beyond it is among the bad command lines, written as 17179869184G.
             O.TraceLimitBytes = UINT64_MAX;
         }},
        {{"--list-ports", "--all", "-h", "--version"},
         [](TCliOptions& O) { O.ListPorts = O.AllPorts = O.ShowHelp = O.ShowVersion = true; }},
        // A value is taken as it is, even when it looks like an option;
        // a lone dash is a script name.
        {{"--base-dir", "--loop", "--check", "-"},
         [](TCliOptions& O) {
             O.BaseDir = "--loop/";
             O.Check = true;
             O.Script = "-";
         }},
        {{"--read-id", "--help"}, [](TCliOptions& O) { O.ReadId = O.ShowHelp = true; }},
        // A run's command line may be checked as it stands.
        {{"--check", "--port", "COM2", "--timeout", "5", "--wait-device", "1", "--no-low-latency", "s.ini"},
         [](TCliOptions& O) {
             // --check puts up with the port, the timeouts and --no-low-latency, though it refuses
             // --loop, --report, --trace, --trace-limit and --retries, as the bad command lines
             // show.
             O.Check = true;
             O.Ports = {"COM2"};
             O.TimeoutSeconds = 5;
             O.WaitDeviceSeconds = 1;
             O.LowLatency = false;
             O.Script = "s.ini";
         }},
        // After "--" every word is a script, even one that looks like an option.
        {{"--", "--check"}, [](TCliOptions& O) { O.Script = "--check"; }},
    };
    for (const TCase& Case : Cases) {
        std::string Error;
        const auto Parsed = ParseCliOptions(Case.Args, Error);
        // ASSERT, because the result is dereferenced below; a refused line ends the test here, and
        // the cases after it do not run.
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
    // Messages are matched whole, so a new wording, range or group name has to be changed here
    // too. Where a line breaks several rules, the message fixes which one is reported: "-x --port"
    // names -x, the earlier word, and "--auto --skip prom --all" reports --all before the clash of
    // --skip with --auto. An empty value after "=" still counts as a value, so "--loop=" is
    // refused like "--loop=yes". Ports are compared after their case is evened out: com3 and COM3
    // are the same port given twice.
    const std::vector<TCase> Cases = {
        {{"--frobnicate"}, "unknown option: --frobnicate"},
        {{"--frobnicate=1"}, "unknown option: --frobnicate"},
        {{"-x", "--port"}, "unknown option: -x"},
        {{"-hx"}, "unknown option: -x"},
        // A single dash before a long name would read as a short option and its value.
        {{"-base-dir", "hex"}, "unknown option: -base-dir (long options take two dashes)"},
        {{"-port=COM2"}, "unknown option: -port (long options take two dashes)"},
        {{"--check", "--port"}, "--port needs a value"},
        {{"--check", "-p"}, "-p needs a value"},
        {{"--loop=yes"}, "--loop takes no value"},
        {{"--loop="}, "--loop takes no value"},
        {{"-h=1"}, "-h takes no value"},
        {{"--port="}, "--port needs a name"},
        {{"--port", "ttyUSB0"}, std::string("bad port: ttyUSB0 (") + PortNameRule + ")"},
        {{"--port=LPT1"}, std::string("bad port: LPT1 (") + PortNameRule + ")"},
        {{"--port", "COM1", "--port", "COM2", "--port", "COM1"}, "port given twice: COM1"},
        {{"--port", "com3", "-pCOM3"}, "port given twice: COM3"},
        {{"--base-dir", ""}, "--base-dir needs a directory"},
        {{"--skip", "keyb,ram"}, "bad component groups: keyb,ram (keyb, prom, cpld)"},
        {{"--skip", "keyb,"}, "bad component groups: keyb, (keyb, prom, cpld)"},
        {{"--timeout", "soon"}, "bad timeout: soon (0.001 to 2000000 seconds, or 0)"},
        {{"--timeout", "-1"}, "bad timeout: -1 (0.001 to 2000000 seconds, or 0)"},
        {{"--timeout", "2000000.001"}, "bad timeout: 2000000.001 (0.001 to 2000000 seconds, or 0)"},
        {{"--timeout", "1e9"}, "bad timeout: 1e9 (0.001 to 2000000 seconds, or 0)"},
        // Below a millisecond the wait would end at once with "No answer".
        {{"--timeout", "1e-9"}, "bad timeout: 1e-9 (0.001 to 2000000 seconds, or 0)"},
        {{"-t", "0.0009"}, "bad timeout: 0.0009 (0.001 to 2000000 seconds, or 0)"},
        {{"--timeout", "5s"}, "bad timeout: 5s (0.001 to 2000000 seconds, or 0)"},
        {{"--timeout", "0x10"}, "bad timeout: 0x10 (0.001 to 2000000 seconds, or 0)"},
        {{"--timeout", " 5"}, "bad timeout:  5 (0.001 to 2000000 seconds, or 0)"},
        {{"--wait-device", "inf"}, "bad time to wait for the device: inf (0.001 to 2000000 seconds, or 0)"},
        {{"--wait-device=1e-4"}, "bad time to wait for the device: 1e-4 (0.001 to 2000000 seconds, or 0)"},
        {{"--trace", "t", "--trace-limit", "5T"},
         "bad trace limit: 5T (bytes, or with K, M or G for KiB, MiB, GiB; 0 for no limit)"},
        {{"--trace", "t", "--trace-limit", "-1"},
         "bad trace limit: -1 (bytes, or with K, M or G for KiB, MiB, GiB; 0 for no limit)"},
        {{"--trace", "t", "--trace-limit", "1.5G"},
         "bad trace limit: 1.5G (bytes, or with K, M or G for KiB, MiB, GiB; 0 for no limit)"},
        // 2^34 GiB is 2^64 bytes: one more than a 64-bit count holds.
        {{"--trace", "t", "--trace-limit", "17179869184G"},
         "bad trace limit: 17179869184G (bytes, or with K, M or G for KiB, MiB, GiB; 0 for no limit)"},
        {{"--trace", "t", "--trace-limit", "K"},
         "bad trace limit: K (bytes, or with K, M or G for KiB, MiB, GiB; 0 for no limit)"},
        {{"--retries", "101"}, "bad number of retries: 101 (0 to 100)"},
        {{"--retries", "-1"}, "bad number of retries: -1 (0 to 100)"},
        {{"--retries", "2x"}, "bad number of retries: 2x (0 to 100)"},
        {{"--progress", "fancy"}, "bad progress: fancy (none, plain or bars)"},
#ifdef _WIN32
        {{"--before-unit", "x"}, "--before-unit is not available on Windows"},
#else
        {{"--after-unit", "x", "--hook-timeout", "0"}, "bad hook timeout: 0 (0.001 to 2000000 seconds)"},
        {{"--before-unit", ""}, "--before-unit needs a command"},
#endif
        {{"--hook-timeout", "5"}, "--hook-timeout goes with --before-unit or --after-unit"},
        {{"--check", "--retries", "1"}, "--retries does not go with --check"},
        {{"--events", ""}, "--events needs a file"},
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
        // Options with no use in what the command line asks for; the first
        // given is named.
        {{"--list-ports", "--port", "COM1"}, "--port does not go with --list-ports"},
        {{"--list-ports", "x.ini"}, "a script does not go with --list-ports"},
        {{"--no-low-latency", "-t", "5", "--list-ports"}, "--no-low-latency does not go with --list-ports"},
        {{"--list-ports", "--all", "-b", "hex"}, "--base-dir does not go with --list-ports"},
        {{"--list-ports", "--check"}, "--check does not go with --list-ports"},
        {{"--list-ports", "--read-id"}, "--read-id does not go with --list-ports"},
        {{"--check", "--report", "r.jsonl"}, "--report does not go with --check"},
        {{"--trace=t.log", "--check"}, "--trace does not go with --check"},
        {{"--check", "--trace-limit", "1M"}, "--trace-limit does not go with --check"},
        {{"--trace-limit", "1M"}, "--trace-limit goes with --trace"},
    };
    for (const TCase& Case : Cases) {
        // A fresh string for each case, so that a message left from the case before cannot pass
        // for this one's.
        std::string Error;
        // EXPECT is enough here: nothing is read from the result, and the remaining cases still
        // run.
        EXPECT_FALSE(ParseCliOptions(Case.Args, Error)) << Joined(Case.Args);
        EXPECT_EQ(Error, Case.Error) << Joined(Case.Args);
    }
}

// The spellings users bring from other tools parse as the plain long form does.
TEST(CliOptions, OtherToolsSpellingsMeanTheSameAsTheLongForm)
{
    struct TCase {
        std::vector<std::string> Spelling;
        std::vector<std::string> LongForm;
    };
    // Short options may be run together, and the last of them may take a value: "-Vp COM3" is
    // --version and --port COM3. A short option's value may also be attached, with or without "=":
    // -t5, -w=1. Size suffixes work in either case and count in powers of 1024: 3k is 3 * 1024 =
    // 3072, 2M is 2 * 1048576 = 2097152, and 4G is 2^32, more than 32 bits hold. 256m must equal
    // giving no limit at all, which pins the default to 268435456 bytes.
    const std::vector<TCase> Cases = {
        {{"--port=COM2", "--base-dir=hex", "--timeout=5", "--wait-device=1", "--skip=prom", "--report=r", "--trace=t",
          "--trace-limit=1K"},
         {"--port", "COM2", "--base-dir", "hex", "--timeout", "5", "--wait-device", "1", "--skip", "prom", "--report",
          "r", "--trace", "t", "--trace-limit", "1024"}},
        // A value after "=" is all the rest, "=" included.
        {{"--report=a=b"}, {"--report", "a=b"}},
        {{"-p", "COM2", "-b", "hex", "-t", "5", "-w", "1"},
         {"--port", "COM2", "--base-dir", "hex", "--timeout", "5", "--wait-device", "1"}},
        {{"-pCOM2", "-bhex", "-t5", "-w=1"},
         {"--port", "COM2", "--base-dir", "hex", "--timeout", "5", "--wait-device", "1"}},
        {{"-h", "-V"}, {"--help", "--version"}},
        {{"-hV"}, {"--help", "--version"}},
        {{"-Vp", "COM3"}, {"--version", "--port", "COM3"}},
        // Port names in any case, as Windows takes them.
        {{"--port", "com1", "-pCom3", "--port=cOM9"}, {"--port", "COM1", "--port", "COM3", "--port", "COM9"}},
        {{"--trace", "t", "--trace-limit", "3k"}, {"--trace", "t", "--trace-limit", "3072"}},
        {{"--trace", "t", "--trace-limit", "2M"}, {"--trace", "t", "--trace-limit", "2097152"}},
        {{"--trace", "t", "--trace-limit", "256m"}, {"--trace", "t"}},
        {{"--trace", "t", "--trace-limit", "4G"}, {"--trace", "t", "--trace-limit", "4294967296"}},
    };
    for (const TCase& Case : Cases) {
        std::string Error;
        const auto Spelled = ParseCliOptions(Case.Spelling, Error);
        ASSERT_TRUE(Spelled) << Joined(Case.Spelling) << ": " << Error;
        // The long form is parsed as well, not written out as expected fields. This test therefore
        // shows only that both spellings agree; what the long form means is settled by the test of
        // good command lines.
        const auto Long = ParseCliOptions(Case.LongForm, Error);
        ASSERT_TRUE(Long) << Joined(Case.LongForm) << ": " << Error;
        EXPECT_EQ(Describe(*Spelled), Describe(*Long)) << Joined(Case.Spelling);
    }
}

// Long names line up after "  -p, " or six spaces; a label too long for its
// column has a line of its own; every help starts in one column.
TEST(CliOptions, TheHelpLinesUpItsColumnsWithinEightyCharacters)
{
    std::vector<std::string> Lines;
    std::istringstream Text(CliUsage);
    for (std::string Line; std::getline(Text, Line);) {
        EXPECT_LE(Line.size(), 80u) << Line;
        // The lines are kept because each option searches them from the top, and its help may
        // stand on the line after its label.
        Lines.push_back(Line);
    }
    std::set<size_t> HelpColumns;
    for (const auto& Option : CliOptionNames()) {
        if (Option.Name.rfind("--", 0) != 0) continue; // a short form is on its long form's line
        const std::string Label = Option.Argument.empty() ? Option.Name : Option.Name + " " + Option.Argument;
        // The label must start at column 6, behind "  -p, " or six spaces, and be followed by the
        // line's end or by two spaces. Without that second condition "--all" would also match a
        // line for a longer name such as "--all-ports". The size test has to come first: compare
        // throws when its start lies beyond the end of the line.
        const auto Labels = [&](const std::string& Line) {
            return Line.size() >= 6 + Label.size() && Line.compare(6, Label.size(), Label) == 0 &&
                   (Line.size() == 6 + Label.size() || Line.compare(6 + Label.size(), 2, "  ") == 0);
        };
        size_t At = 0;
        while (At < Lines.size() && !Labels(Lines[At])) ++At;
        // At equals Lines.size() when no line matched; stopping here keeps the indexing below in
        // range.
        ASSERT_LT(At, Lines.size()) << "no line for " << Label;
        const bool Alone = Lines[At].size() == 6 + Label.size();
        // at() throws if a label standing alone is the very last line, instead of reading past the
        // end.
        const std::string& HelpLine = Alone ? Lines.at(At + 1) : Lines[At];
        // Finds the first character of the help itself. For "--port NAME", 11 characters long, the
        // search starts at 6 + 11 = 17 and skips the padding; on a line of its own the help is
        // searched for from column 0.
        const size_t Column = HelpLine.find_first_not_of(' ', Alone ? 0 : 6 + Label.size());
        EXPECT_NE(Column, std::string::npos) << Label;
        HelpColumns.insert(Column);
    }
    // Exactly one column: two or more mean ragged help, and none means that the table held no long
    // option.
    EXPECT_EQ(HelpColumns.size(), 1u) << "the help of the options starts in several columns";
}

TEST(CliOptions, EveryOptionOfTheTableIsTakenAndAskedForItsArgument)
{
    const auto Names = CliOptionNames();
    // With an empty table the loop below would pass without checking anything.
    ASSERT_FALSE(Names.empty());
    for (const auto& Option : Names) {
        std::string Error;
        const auto Parsed = ParseCliOptions({Option.Name}, Error);
        // Given alone, an option that takes an argument must complain under the name it was given
        // by, so the table's -p expects "-p needs a value". One without an argument may still be
        // refused by a rule between options, as --all is without --list-ports; only "unknown
        // option" would show that the parser does not know it.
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
    // Separators become spaces, and reading by words then skips runs of them, so no word is ever
    // empty and callers may look at Word[0].
    for (char& C : Text)
        if (Separators.find(C) != std::string::npos) C = ' ';
    std::istringstream Stream(Text);
    std::vector<std::string> Result;
    for (std::string Word; Stream >> Word;) Result.push_back(Word);
    return Result;
}

using TDocumented = std::map<std::string, std::string>; // option -> its argument

// The tags of the .TP entries under .SH OPTIONS, as ".BI \-\-loop " NAME"",
// ".BR \-h ", " \-\-help" or ".BR \-p ", " \-\-port " \fINAME\fR"": an
// argument belongs to every option before it in the tag.
TDocumented ManPageOptions(const std::string& Text)
{
    TDocumented Options;
    std::istringstream Lines(Text);
    bool InOptions = false;
    std::string Previous;
    for (std::string Line; std::getline(Lines, Line); Previous = Line) {
        // Any .SH line ends the section before it; only the exact title opens this one.
        if (Line.rfind(".SH", 0) == 0) InOptions = Line == ".SH OPTIONS";
        // Only the line right after .TP is the tag; the lines that follow describe the option and
        // may mention others.
        if (!InOptions || Previous != ".TP") continue;
        for (size_t At; (At = Line.find("\\-")) != std::string::npos;) Line.erase(At, 1);
        for (size_t At; (At = Line.find("\\f")) != std::string::npos;) Line.erase(At, 3); // font changes
        // Cuts off the macro name, such as .BR, up to the first space. In a line with no space,
        // find gives npos, npos + 1 wraps to 0, and the whole line is kept.
        const auto Tag = Words(Line.substr(Line.find(' ') + 1), "\",");
        std::string Argument;
        // Backwards, so that the argument is known before its options are reached. The tag for -p
        // leaves the words -p, --port, NAME: NAME is stored first, then --port and -p both get it.
        // For a tag without an argument the string stays empty.
        for (size_t I = Tag.size(); I-- > 0;) {
            if (Tag[I][0] == '-')
                Options[Tag[I]] = Argument;
            else
                Argument = Tag[I];
        }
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
        // The space after "##" matters: a "###" subheading does not match and leaves the section
        // open.
        if (Line.rfind("## ", 0) == 0) InSection = Line == "## vardex-cli";
        if (!InSection || Line.rfind("- `", 0) != 0) continue;
        // "- `--list-ports [--all]`:" is cut before "`:" and splits into "-", "--list-ports" and
        // "--all". The lone "-" is the bullet's own dash and is skipped, and example values fall
        // out because they do not start with a dash.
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
        // Reports an unreadable document once, instead of as a missing entry for every option.
        ASSERT_FALSE(Text.empty()) << "cannot read " << Document.Path;
        const TDocumented Documented = Document.Extract(Text);
        // First direction: what the table has, the document must have. ADD_FAILURE lets the loop
        // go on, so one run lists all the gaps.
        for (const auto& [Name, Argument] : Table) {
            const auto Found = Documented.find(Name);
            if (Found == Documented.end()) {
                ADD_FAILURE() << Name << " is missing from " << Document.Path;
            } else if (Document.HasArguments) {
                EXPECT_EQ(Found->second, Argument) << "the argument of " << Name << " in " << Document.Path;
            }
        }
        // Second direction: an option dropped or renamed in the table must not linger in a
        // document.
        for (const auto& Entry : Documented) {
            EXPECT_TRUE(Table.count(Entry.first))
                << Document.Path << " documents " << Entry.first << ", which vardex-cli does not take";
        }
    }
}
#endif

} // namespace
} // namespace vardex
