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
        Files.Write("lower.hex", ":04800000aabbccdd6e\r\n\r\n:00000001ff\r\n");
        Files.Write("empty.hex", "");
        Files.Write("blank.hex", "\r\n  \r\n");
        Files.Write("bad.hex", ":048000000102030472\r\n\r\n:0400000001020304\r\n");
        Files.Write("with-nul.hex", std::string(":048000000102030472\r\n:00000001FF\0\r\n", 35));
        std::filesystem::create_directory(Dir + "folder.hex");
    }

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

TEST_F(ScriptCheck, UploadsAreDescribedAsTheyWillBeSent)
{
    const TScriptCheck result =
        Check("prompt hello\nwait 10\nRS\nPB boot.hex\nPB boot.hex 1a2B\nP 3 bank.hex\nP7 lower.hex\nD3\nF3\n"
              "V1 0203\nT1 0203\nUV 0401\nNP\nFI\nSYN\n");
    ASSERT_EQ(result.Error, "");
    std::vector<std::string> lines;
    for (const TUploadPlan& upload : result.Uploads) lines.push_back(DescribeUpload(upload));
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
    struct Case {
        std::string path, error;
    };
    std::vector<Case> cases = {
        {Dir, Dir + " is not a regular file !!!"},
        {Dir + "missing.ini", Dir + "missing.ini File not found !!!"},
    };
    for (const std::string& special : test::SpecialFiles(Dir))
        cases.push_back({special, special + " is not a regular file !!!"});
    for (const auto& c : cases) {
        std::vector<std::string> lines{"kept"};
        std::string error;
        EXPECT_FALSE(LoadScript(c.path, lines, error)) << c.path;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(lines, std::vector<std::string>{"kept"});
    }
}

} // namespace
} // namespace vardex
