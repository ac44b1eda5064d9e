/*
 * Checks how a script is judged before any of it is sent. LoadScript splits the file into lines,
 * CheckScript reads them against a HEX folder and a component selection, and the result carries
 * the problems in script order, the first message as Error, and the uploads that passed.
 * CheckScriptFile covers both steps and turns a script that cannot be read into a problem of its
 * own. Messages are compared in full, so a new wording in the checker has to be repeated here.
 */
#include "script/script_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/special_files.h"
#include "common/temp_dir.h"

namespace vardex {
namespace {

// One byte pair at 0x4000: the boot area sums to DE35.
const std::string BootFile = ":020000040000FA\r\n:0240000011228B\r\n:00000001FF\r\n";
// Four bytes at 0x8000: the upper half sums to 7C0E.
const std::string BankFile = ":048000000102030472\r\n:00000001FF\r\n";

class ScriptCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        Files.Write("boot.hex", BootFile);
        Files.Write("bank.hex", BankFile);
        // Lower-case digits and a blank line between records are accepted. The record ends in 6e
        // because its other bytes add up to 392 hex, and 92 + 6E is 100.
        Files.Write("lower.hex", ":04800000aabbccdd6e\r\n\r\n:00000001ff\r\n");
        Files.Write("empty.hex", "");
        Files.Write("blank.hex", "\r\n  \r\n");
        Files.Write("bad.hex", ":048000000102030472\r\n\r\n:0400000001020304\r\n");
        // The length is given because the text holds a NUL, at which a plain C string would end:
        // 21 characters for the first line and 14 for the second make 35.
        Files.Write("with-nul.hex", std::string(":048000000102030472\r\n:00000001FF\0\r\n", 35));
        Files.Write("cut.hex", ":048000000102030472\r\n");
        std::filesystem::create_directory(Dir + "folder.hex");
    }

    // Passes the text through a real file and LoadScript, so line splitting is part of what is
    // tested; a load failure shows up as a failure of the calling test.
    TScriptCheck Check(const std::string& Script, const TComponentSelection& Selection = {}) const
    {
        std::vector<std::string> lines;
        std::string error;
        EXPECT_TRUE(LoadScript(Files.Write("script.ini", Script), lines, error)) << error;
        return CheckScript(lines, Dir, Selection);
    }

    test::TTempDir Files{"check"};
    const std::string Dir = Files.Str() + "/";
};

TEST_F(ScriptCheck, FirstProblemInScriptOrderWithTheRunsOwnMessage)
{
    const struct {
        std::string script, error;
    } cases[] = {
        {"NP\nrem\nbogus\nP3 missing.hex\n", "Syntax Error in script file line : 3"},
        {"REM remark\n", "Syntax Error in script file line : 1"},
        {"PO bank.hex\n", "Syntax Error in script file line : 1"},
        {"P3 bank.hex\nP3 missing.hex\nbogus\n", Dir + "missing.hex File not found !!!"},
        {"PB missing.hex 1A2B\n", Dir + "missing.hex 1A2B File not found !!!"},
        {"P3 folder.hex\n", Dir + "folder.hex is not a regular file !!!"},
        {"PB empty.hex\n", "Boot File Empty !!!"},
        {"P3 empty.hex\n", "Keyb File Empty !!!"},
        {"P3 blank.hex\n", "Keyb File Empty !!!"},
        {"P3 bad.hex\n", "Bad HEX record in " + Dir + "bad.hex line : 3"},
        {"P3 cut.hex\n", "No end-of-file record in " + Dir + "cut.hex"},
        {"PB with-nul.hex 1A2B\n", "Bad HEX record in " + Dir + "with-nul.hex line : 2"},
        {"wait 1x\n", "Invalid wait time : 1x"},
        {"V\n", "Missing component number !!!"},
        {"T\n", "Missing component number !!!"},
        {"V12 0203\n", "Invalid version : 2 0203"},
        {"V1 020\n", "Invalid version : 020"},
        {"UV\n", "Invalid version : "},
        {"PB boot.hex 1A2B ; rev 2\n", "Invalid checksum : 1A2B ; rev 2"},
        {"PB missing.hex 1A2\n", "Invalid checksum : 1A2"},
    };
    for (const auto& c : cases) EXPECT_EQ(Check(c.script).Error, c.error) << c.script;
}

std::string FileStatusName(TFileStatus Status)
{
    switch (Status) {
    case TFileStatus::Loaded: return "-";
    case TFileStatus::NotFound: return "NotFound";
    case TFileStatus::NotRegular: return "NotRegular";
    case TFileStatus::TooLarge: return "TooLarge";
    }
    return "?";
}

// Flattens a problem into one string so that whole lists compare at once and a mismatch prints
// readably. An empty folder leaves the last separator with nothing behind it.
std::string Fields(const TCheckProblem& Problem)
{
    return std::to_string(Problem.Line) + " | " + Problem.Text + " | " + Problem.Message + " | " +
           FileStatusName(Problem.File) + " | " + Problem.SearchedFolder;
}

TEST_F(ScriptCheck, EveryProblemIsListedInScriptOrderAndTheRunStopsAtTheFirst)
{
    Files.Write("huge.hex", "");
    // One byte over the limit of 16 MiB; resizing the empty file avoids writing the data.
    std::filesystem::resize_file(Dir + "huge.hex", 16 * 1024 * 1024 + 1);
    const TScriptCheck result = Check("PB boot.hex\nbogus\nrem note\n \tP3 missing.hex\t\nP3 bank.hex\nP3 folder.hex\n"
                                      "P3 huge.hex\nP3 bad.hex\nPB boot.hex 1A2\nP3 cut.hex\nP7 lower.hex\n");
    std::vector<std::string> problems;
    for (const TCheckProblem& problem : result.Problems) problems.push_back(Fields(problem));
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "2 | bogus | Syntax Error in script file line : 2 | - | ",
                            "4 | P3 missing.hex | " + Dir + "missing.hex File not found !!! | NotFound | " + Dir,
                            "6 | P3 folder.hex | " + Dir + "folder.hex is not a regular file !!! | NotRegular | " + Dir,
                            "7 | P3 huge.hex | " + Dir + "huge.hex is too large !!! | TooLarge | " + Dir,
                            "8 | P3 bad.hex | Bad HEX record in " + Dir + "bad.hex line : 3 | - | ",
                            "9 | PB boot.hex 1A2 | Invalid checksum : 1A2 | - | ",
                            "10 | P3 cut.hex | No end-of-file record in " + Dir + "cut.hex | - | ",
                        }));
    EXPECT_EQ(result.Error, "Syntax Error in script file line : 2");
    // Lines after a problem are still read as the run would send them.
    std::vector<std::string> uploads;
    for (const auto& upload : result.Uploads) uploads.push_back(upload->Command + " " + upload->FileName);
    EXPECT_EQ(uploads, (std::vector<std::string>{"PB boot.hex", "P3 bank.hex", "P7 lower.hex"}));
}

TEST(CheckReport, OneLinePerProblemAndTheHintBeforeIt)
{
    const struct {
        TCheckProblem problem;
        std::string line, hint;
    } cases[] = {
        {{4, "P0 bank0.hex", "/hex/bank0.hex File not found !!!", TFileStatus::NotFound, "/hex/"},
         "script.ini:4: P0 bank0.hex: /hex/bank0.hex File not found !!!",
         "HEX files are looked for in /hex/; --base-dir names another folder"},
        {{12, "P3 big.hex", "/hex/big.hex is too large !!!", TFileStatus::TooLarge, "/hex/"},
         "script.ini:12: P3 big.hex: /hex/big.hex is too large !!!",
         "Scripts and HEX files over 16 MiB are refused"},
        {{0, "", "script.ini is too large !!!", TFileStatus::TooLarge, ""},
         "script.ini: script.ini is too large !!!",
         "Scripts and HEX files over 16 MiB are refused"},
        // A script is named by its path: no folder was searched for it.
        {{0, "", "script.ini File not found !!!", TFileStatus::NotFound, ""},
         "script.ini: script.ini File not found !!!",
         ""},
        {{2, "P3 folder.hex", "/hex/folder.hex is not a regular file !!!", TFileStatus::NotRegular, "/hex/"},
         "script.ini:2: P3 folder.hex: /hex/folder.hex is not a regular file !!!",
         ""},
        {{1, "bogus", "Syntax Error in script file line : 1", TFileStatus::Loaded, ""},
         "script.ini:1: bogus: Syntax Error in script file line : 1",
         ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DescribeProblem("script.ini", c.problem), c.line);
        EXPECT_EQ(FileProblemHint(c.problem.File, c.problem.SearchedFolder), c.hint) << c.line;
    }
}

TEST_F(ScriptCheck, UploadsAreDescribedAsTheyWillBeSent)
{
    // Just the P lines yield uploads. P 3 is reported as P3, and 1a2B keeps its spelling from the
    // line.
    const TScriptCheck result =
        Check("prompt hello\nwait 10\nRS\nPB boot.hex\nPB boot.hex 1a2B\nP 3 bank.hex\nP7 lower.hex\nD3\nF3\n"
              "V1 0203\nT1 0203\nUV 0401\nNP\nFI\nSYN\n");
    ASSERT_EQ(result.Error, "");
    std::vector<std::string> lines;
    for (const auto& upload : result.Uploads) lines.push_back(DescribeUpload(*upload));
    // The sums fit unwritten bytes counted as FF and a total cut to 16 bits. For bank.hex, 7FFC
    // hex bytes of FF give 7C04, and 01+02+03+04 makes it 7C0E; lower.hex adds 30E instead and
    // gives 7F12. For boot.hex, 1FFE hex bytes of FF give DE02, and 11+22 makes it DE35. Its
    // address and end records are left out of the record count.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "PB boot.hex: 2 bytes in 1 records, checksum DE35",
                         "PB boot.hex: 2 bytes in 1 records, checksum 1a2B (from the line; the file sums to DE35)",
                         "P3 bank.hex: 4 bytes in 1 records, checksum 7C0E",
                         "P7 lower.hex: 4 bytes in 1 records, checksum 7F12",
                     }));
}

TEST_F(ScriptCheck, LinesAreCheckedAsTheComponentSelectionWillDispatchThem)
{
    const TComponentSelection manual;
    TComponentSelection noProm;
    noProm.Prom = false;
    TComponentSelection noKeyb;
    noKeyb.Keyb = false;
    TComponentSelection automatic;
    automatic.Manual = false;
    const struct {
        std::string script;
        TComponentSelection selection;
        std::string error;
    } cases[] = {
        {"P8 prom.hex\n", noProm, ""},
        {"P8 prom.hex\n", manual, "Syntax Error in script file line : 1"},
        {"P3 missing.hex\nV3 02\n", noKeyb, ""},
        // Automatic mode: what a version match may still skip is left to the run...
        {"T8 0203\nP8 prom.hex\nFA\n", automatic, "Syntax Error in script file line : 3"},
        {"TA 0203\nT8 0203\nP8 prom.hex\nFA\n", automatic, ""},
        {"T2 0203\nP3 bank.hex\n", automatic, ""},
        // ... but not before the "T" line, and a line the handlers take is checked.
        {"P8 prom.hex\nT8 0203\n", automatic, "Syntax Error in script file line : 1"},
        {"T3 0203\nP3 missing.hex\n", automatic, Dir + "missing.hex File not found !!!"},
    };
    for (const auto& c : cases) EXPECT_EQ(Check(c.script, c.selection).Error, c.error) << c.script;
}

TEST_F(ScriptCheck, ScriptThatIsNoRegularFileIsRefusedWithoutReadingIt)
{
    Files.Write("huge.ini", "");
    std::filesystem::resize_file(Dir + "huge.ini", 16 * 1024 * 1024 + 1);
    struct Case {
        std::string path, error;
        TFileStatus status;
    };
    std::vector<Case> cases = {
        {Dir, Dir + " is not a regular file !!!", TFileStatus::NotRegular},
        {Dir + "missing.ini", Dir + "missing.ini File not found !!!", TFileStatus::NotFound},
        {Dir + "huge.ini", Dir + "huge.ini is too large !!!", TFileStatus::TooLarge},
    };
    // A read from a pipe or device can block, so the refusal has to come from the kind of file.
    for (const std::string& special : test::SpecialFiles(Dir))
        cases.push_back({special, special + " is not a regular file !!!", TFileStatus::NotRegular});
    for (const auto& c : cases) {
        // The old content shows that a refused script leaves the caller's lines alone.
        std::vector<std::string> lines{"kept"};
        std::string error;
        EXPECT_FALSE(LoadScript(c.path, lines, error)) << c.path;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(lines, std::vector<std::string>{"kept"});

        const TScriptCheck check = CheckScriptFile(c.path, Dir, {});
        EXPECT_EQ(check.Error, c.error);
        ASSERT_EQ(check.Problems.size(), 1u) << c.path;
        EXPECT_EQ(Fields(check.Problems[0]), "0 |  | " + c.error + " | " + FileStatusName(c.status) + " | ");
    }
    // A script that is read is checked line by line.
    const TScriptCheck check = CheckScriptFile(Files.Write("script.ini", "NP\nbogus\n"), Dir, {});
    ASSERT_EQ(check.Problems.size(), 1u);
    EXPECT_EQ(Fields(check.Problems[0]), "2 | bogus | Syntax Error in script file line : 2 | - | ");
}

} // namespace
} // namespace vardex
