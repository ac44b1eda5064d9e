// The entry sequence's notation and the station file, through the parser
// that reads the command line.
#include <gtest/gtest.h>

#include "cli/options.h"
#include "common/temp_dir.h"
#include "serial/port_names.h"

namespace vardex {
namespace {

// The digit of a step becomes the bool here: D0 is Dtr with false, R1 is Rts with true. Line steps
// carry 0 as their time.
const TEntryStep Dtr0{TEntryStep::skLine, TModemLine::Dtr, false, 0};
const TEntryStep Dtr1{TEntryStep::skLine, TModemLine::Dtr, true, 0};
const TEntryStep Rts0{TEntryStep::skLine, TModemLine::Rts, false, 0};
const TEntryStep Rts1{TEntryStep::skLine, TModemLine::Rts, true, 0};
// Takes milliseconds while the notation counts seconds, so W0.1 is Wait(100). The Dtr and false
// are only fillers, as a wait moves no line.
TEntryStep Wait(uint32_t Ms) { return {TEntryStep::skWait, TModemLine::Dtr, false, Ms}; }

TEST(EntrySequenceOption, ReadsEsptoolsNotation)
{
    // Edges of the number format: W.5 needs no digit before the point, W0.0004 is 0.4 ms and comes
    // out as a wait of 0, and W3600 is the longest wait accepted, 3600000 ms.
    const std::vector<std::pair<std::string, std::vector<TEntryStep>>> Cases = {
        {"D0|R1|W0.1|D1|R0|W0.05|D0", {Dtr0, Rts1, Wait(100), Dtr1, Rts0, Wait(50), Dtr0}},
        {"W.5", {Wait(500)}},
        {"W0.0004|W3600", {Wait(0), Wait(3600000)}},
        {"R1", {Rts1}},
    };
    for (const auto& [Text, Steps] : Cases) {
        std::string Error;
        const auto Options = ParseCliOptions({"--entry-sequence", Text}, Error);
        // An assertion that ends the test, since the next line dereferences the optional.
        ASSERT_TRUE(Options) << Text << ": " << Error;
        EXPECT_EQ(Options->EntrySequence, Steps) << Text;
    }
}

TEST(EntrySequenceOption, AMalformedSequenceIsAUsageError)
{
    // The tail shared by all the messages; its closing bracket matches the one each case opens.
    const std::string Rule = "; steps are D0, D1, R0, R1 or W and up to 3600 seconds, separated by |)";
    // The message quotes the step at fault, not the whole text: "R1| D1" blames " D1" with its
    // space kept. A comma does not separate steps, so "D0,R1" is quoted as one. W3600.5 lies just
    // above the limit, and W1e3 shows that exponents are refused although the value would fit.
    const std::vector<std::pair<std::string, std::string>> Cases = {
        {"", " (an empty step" + Rule},    {"D0||R1", " (an empty step" + Rule},
        {"D0|", " (an empty step" + Rule}, {"D2", " (\"D2\"" + Rule},
        {"d0", " (\"d0\"" + Rule},         {"D0,R1", " (\"D0,R1\"" + Rule},
        {"U0,1", " (\"U0,1\"" + Rule},     {"W", " (\"W\"" + Rule},
        {"W-1", " (\"W-1\"" + Rule},       {"W1e3", " (\"W1e3\"" + Rule},
        {"W0.1.2", " (\"W0.1.2\"" + Rule}, {"W3600.5", " (\"W3600.5\"" + Rule},
        {"R1| D1", " (\" D1\"" + Rule},
    };
    for (const auto& [Text, Why] : Cases) {
        std::string Error;
        EXPECT_FALSE(ParseCliOptions({"--entry-sequence", Text}, Error)) << Text;
        // The text is given in full before the reason, so "D0||R1" yields "bad entry sequence:
        // D0||R1 (an empty step; steps are ...".
        EXPECT_EQ(Error, "bad entry sequence: " + Text + Why);
    }
}

// Googletest builds a new fixture for each test, so each starts with its own folder; the cases
// inside one test share the file at Path.
class StationFile : public ::testing::Test {
protected:
    // Writes FileText to the station file, then parses Args with --config put in front. Args is
    // taken by value because it is changed here. The file stays on disk after the call, which the
    // last test makes use of.
    std::optional<TCliOptions> Parse(const std::string& FileText, std::vector<std::string> Args, std::string& Error)
    {
        Args.insert(Args.begin(), {"--config", Path});
        Folder.Write("station.toml", FileText);
        return ParseCliOptions(Args, Error);
    }

    std::string In(const std::string& Name) const { return Folder.File(Name); }

    // Must stay above Path: members are initialised in the order they are declared, and Path is
    // computed from Folder.
    test::TTempDir Folder{"station-file"};
    const std::string Path = Folder.File("station.toml");
};

TEST_F(StationFile, HoldsWhatACommandLineHolds)
{
    struct TCase {
        const char* Name;
        std::string File;
        std::vector<std::string> Args;       // besides --config
        std::vector<std::string> Equivalent; // the same without a file
    };
    // Relative names in the file are expected under the folder of the station file, so
    // "units.jsonl" equals In("units.jsonl"), while other.ini from the command line stays as
    // typed. Ports from the command line replace the file's list instead of adding to it: COM4
    // alone remains of COM2, COM3 and COM4. A switch set to false, as auto and read-id are, equals
    // one not given, and "com7" comes out as COM7.
    const std::vector<TCase> Cases = {
        {"every kind of value",
         "port = [\"COM2\", \"com7\"]\nloop = true\nreport = \"units.jsonl\"\ntrace = '" + In("logs/t.log") +
             "'\n"
             "trace-limit = \"1M\"\ntimeout = 0.5\nwait-device = 30\nskip = [\"keyb\", \"prom\"]\n"
             "entry-sequence = \"D0|R1|W0.1|D1\"\nno-low-latency = true\nauto = false\nbase-dir = \"hex\"\n"
             "script = \"s.ini\"\n",
         {},
         {"--port",
          "COM2",
          "--port",
          "COM7",
          "--loop",
          "--report",
          In("units.jsonl"),
          "--trace",
          In("logs/t.log"),
          "--trace-limit",
          "1M",
          "-t",
          "0.5",
          "-w",
          "30",
          "--skip",
          "keyb,prom",
          "--entry-sequence",
          "D0|R1|W0.1|D1",
          "--no-low-latency",
          "--base-dir",
          In("hex"),
          In("s.ini")}},
        {"a short list of groups, the file's ports replaced, a script and a value overridden",
         "port = [\"COM2\", \"COM3\"]\nskip = \"cpld\"\ntimeout = 5\nscript = \"s.ini\"\nread-id = false\n",
         {"--port", "COM4", "-t", "7", "other.ini"},
         {"--skip", "cpld", "--port", "COM4", "-t", "7", "other.ini"}},
        {"settings a check has no use for are left out of it",
         "port = \"COM2\"\nloop = true\nreport = \"units.jsonl\"\ntrace = \"t.log\"\ntimeout = 3\n",
         {"--check"},
         {"--check", "--port", "COM2", "-t", "3"}},
        {"an empty file", "", {"--auto"}, {"--auto"}},
    };
    for (const TCase& Case : Cases) {
        std::string Error;
        const auto FromFile = Parse(Case.File, Case.Args, Error);
        ASSERT_TRUE(FromFile) << Case.Name << ": " << Error;
        auto Expected = ParseCliOptions(Case.Equivalent, Error);
        ASSERT_TRUE(Expected) << Case.Name << ": " << Error;
        // The equivalent command line has no --config, so this field has to be filled in by hand
        // before the two results can be compared whole.
        Expected->ConfigFile = Path;
        EXPECT_TRUE(*FromFile == *Expected) << Case.Name;
    }
}

TEST_F(StationFile, EveryProblemIsToldWithItsLine)
{
    struct TCase {
        std::string File;
        std::vector<std::string> Args;
        std::string Error; // after "<file>:"
    };
    // The range that follows each refused timeout; 0 is allowed although it lies below the
    // smallest value.
    const std::string Seconds = " (0.001 to 2000000 seconds, or 0)";
    // Lines count from 1 and include blank ones and comments, hence the 3 for the timeout below a
    // comment. Numbers are printed from their value, not copied from the file: 1e-9 is reported as
    // 1e-09. In a list the element at fault is named, and ports are compared after their case is
    // evened out, so "com2" repeats COM2.
    const std::vector<TCase> Cases = {
        {"speed = 1\n", {}, "1: unknown option: speed"},
        {"--port = \"COM2\"\n", {}, "1: unknown option: --port"},
        {"\n# comment\ntimeout = -1\n", {}, "3: bad timeout: -1" + Seconds},
        {"timeout = \"soon\"\n", {}, "1: bad timeout: soon" + Seconds},
        {"timeout = 1e-9\n", {}, "1: bad timeout: 1e-09" + Seconds},
        {"loop = 1\n", {}, "1: loop takes true or false"},
        {"timeout = true\n", {}, "1: timeout needs a value, not true or false"},
        {"base-dir = { path = \"x\" }\n", {}, "1: base-dir needs a value, not a table"},
        {"report = 2026-12-16\n", {}, "1: report needs a value, not a date or time"},
        {"port = [[\"COM2\"]]\n", {}, "1: port needs a value, not a list of lists"},
        {"timeout = [1, 2]\n", {}, "1: timeout takes one value, not a list"},
        {"port = [\"COM2\", \"LPT1\"]\n", {}, std::string("1: bad port: LPT1 (") + PortNameRule + ")"},
        {"port = [\"COM2\", \"com2\"]\n", {}, "1: port given twice: COM2"},
        {"entry-sequence = \"D2\"\n",
         {},
         "1: bad entry sequence: D2 (\"D2\"; steps are D0, D1, R0, R1 or W and up to 3600 seconds, separated by |)"},
        {"check = true\n", {}, "1: check is for the command line, not a station file"},
        {"config = \"other.toml\"\n", {}, "1: config is for the command line, not a station file"},
        {"script = true\n", {}, "1: script needs a file name, not true or false"},
        // Checked even where the command line overrides it or a check has no use for it.
        {"timeout = -1\n", {"--timeout", "3"}, "1: bad timeout: -1" + Seconds},
        {"report = \"\"\n", {"--check"}, "1: --report needs a file"},
        // In the order of the file, each on a line of its own.
        {"timeout = -1\nspeed = 1\nloop = \"yes\"\n",
         {},
         "1: bad timeout: -1" + Seconds +
             "\nvardex-cli: " + "<file>:2: unknown option: speed\nvardex-cli: " + "<file>:3: loop takes true or false"},
    };
    for (const TCase& Case : Cases) {
        std::string Error;
        EXPECT_FALSE(Parse(Case.File, Case.Args, Error)) << Case.File;
        // The first file name and colon are added here, so the table starts at the line number;
        // only later lines of a message need the placeholder.
        std::string Expected = Path + ":" + Case.Error;
        // Puts the real path in place of each placeholder, whose length is the 6; the path is not
        // known until the fixture exists.
        for (size_t At; (At = Expected.find("<file>")) != std::string::npos;) Expected.replace(At, 6, Path);
        EXPECT_EQ(Error, Expected) << Case.File;
    }
}

TEST_F(StationFile, AFileThatIsNoTomlOrCannotBeReadIsRefused)
{
    std::string Error;
    // A key without a value is a syntax error in TOML, and so is the same key set twice, as in the
    // next call.
    EXPECT_FALSE(Parse("port = \"COM2\"\nloop = \n", {}, Error));
    // A match at position 0 means the message starts with path and line; the wording after it is
    // left open.
    EXPECT_EQ(Error.rfind(Path + ":2: ", 0), 0u) << Error;
    EXPECT_FALSE(Parse("port = \"COM2\"\nport = \"COM3\"\n", {}, Error));
    EXPECT_EQ(Error.rfind(Path + ":2: ", 0), 0u) << Error;
    EXPECT_FALSE(ParseCliOptions({"--config", In("missing.toml")}, Error));
    EXPECT_EQ(Error, In("missing.toml") + ": cannot read the station file");
    // A folder exists but has no text to read, and gets the same message as a missing file.
    EXPECT_FALSE(ParseCliOptions({"--config", Folder.Str()}, Error));
    EXPECT_EQ(Error, Folder.Str() + ": cannot read the station file");
    // The file still holds the doubled port from above, yet the message expected is the one about
    // the two options.
    EXPECT_FALSE(ParseCliOptions({"--list-ports", "--config", Path}, Error));
    EXPECT_EQ(Error, "--config does not go with --list-ports");
}

} // namespace
} // namespace vardex
