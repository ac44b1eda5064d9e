/*
 * Runs whole scripts against the simulated device and checks the images it stored, the commands it
 * logged and the status lines printed. Scripts go through RunCli, or are written to Dir and named
 * on the command line where the port or script path itself is under test. The received log is one
 * unbroken string of commands, which is how the skip and automatic modes are proved. The remaining
 * tests cover script syntax, unreadable files, ports and options.
 */
#include <sys/stat.h>

#include <algorithm>

#include "common/example_run.h"
#include "fixture.h"

namespace vardex::test {
namespace {

TEST_F(CliAgainstDevice, HealthyScriptUpdatesEveryAreaAndReportsEachStep)
{
    StartDevice();
    const auto Result = RunCli(ReadFile(std::string(EXAMPLES_DIR) + "/script.ini"));
    ASSERT_EQ(Result.ExitStatus, 0) << Result.Err;
    // The whole output is compared, so a missing, extra or reordered status line fails.
    EXPECT_EQ(SplitLines(Result.Out), ExampleRunStatusLines);
    EXPECT_EQ(ReadFile(Dir + "/boot.bin"), ExpectedImage("boot.hex"));
    EXPECT_EQ(ReadFile(Dir + "/bank0.bin"), ExpectedImage("bank0.hex"));
    EXPECT_EQ(ReadFile(Dir + "/bank3.bin"), ExpectedImage("bank3.hex"));
}

TEST_F(CliAgainstDevice, RepliesSplitIntoSingleBytesAndPacedAtLineSpeed)
{
    // With replies arriving byte by byte, the updater has to collect a reply over several reads
    // instead of expecting it in one.
    StartDevice({"--split", "--baud", "57600"});
    const auto Result = RunCli("P3 bank3.hex\nT3 0000\n");
    ASSERT_EQ(Result.ExitStatus, 0) << Result.Err;
    EXPECT_EQ(LastLine(Result.Out), "Program operation completed");
    EXPECT_EQ(ReadFile(Dir + "/bank3.bin"), ExpectedImage("bank3.hex"));
}

TEST_F(CliAgainstDevice, CommentsAndBlankLinesAreSkippedButCounted)
{
    StartDevice();
    // Line 5 is the first line no handler takes: "Rem" is no comment.
    const auto Result = RunCli("\n   rem indented remark\nremark without blank\n\t \nRem not a comment\nNP\n");
    EXPECT_EQ(Result.ExitStatus, 3);
    EXPECT_EQ(LastLine(Result.Err), "Syntax Error in script file line : 5");
    EXPECT_EQ(LastLine(Result.Out), "Syntax Error in script file line : 5");
}

TEST_F(CliAgainstDevice, EmptyScriptStillHandshakesAndFinishes)
{
    StartDevice({"--log", Dir + "/received.log"});
    const auto Result = RunCli("rem nothing to do\n\n");
    ASSERT_EQ(Result.ExitStatus, 0) << Result.Err;
    EXPECT_EQ(LastLine(Result.Out), "Program operation completed");
    // No script command lies between the opening and the closing FI, so this is the least that a
    // run sends.
    EXPECT_EQ(ReadFile(Dir + "/received.log"), "%28FI");
}

TEST_F(CliAgainstDevice, SyntaxErrorsNameTheirLine)
{
    // Letter case counts: "rs" and "REM" are refused although "RS" and "rem" are valid. P8 and D9
    // show that a known letter with an unsupported digit is a syntax error too.
    const std::vector<std::pair<std::string, std::string>> Cases = {
        {"NP\nrs\nNP\n", "Syntax Error in script file line : 2"},
        {"NP\nNP\nP8 bank3.hex\nNP\n", "Syntax Error in script file line : 3"},
        {"REM shouting\n", "Syntax Error in script file line : 1"},
        {"D9\n", "Syntax Error in script file line : 1"},
    };
    for (const auto& [Script, Message] : Cases) {
        StartDevice();
        const auto Result = RunCli(Script);
        EXPECT_EQ(Result.ExitStatus, 3) << Script;
        EXPECT_EQ(LastLine(Result.Err), Message) << Script;
    }
}

TEST_F(CliAgainstDevice, FilesThatCannotBeReadEndTheRun)
{
    StartDevice();
    auto Result = RunCli("P3 missing.hex\n");
    EXPECT_EQ(Result.ExitStatus, 3);
    EXPECT_EQ(LastLine(Result.Err), Dir + "/missing.hex File not found !!!");

    StartDevice();
    Result = RunCli("PB missing.hex 1A2B\n");
    // For PB everything after the command is taken as the file name, so "1A2B" turns up inside the
    // reported path.
    EXPECT_EQ(LastLine(Result.Err), Dir + "/missing.hex 1A2B File not found !!!");

    StartDevice();
    // The file exists but holds nothing, which must give a message of its own and not "File not
    // found".
    WriteFile("empty.hex", "");
    Result = RunCli("P5 empty.hex\n");
    EXPECT_EQ(LastLine(Result.Err), "Keyb File Empty !!!");

    Result = RunProcess(Cli({"--port", CliPort(), Dir + "/no-such-script.ini"}), 10);
    EXPECT_EQ(Result.ExitStatus, 3);
    EXPECT_EQ(LastLine(Result.Err), Dir + "/no-such-script.ini File not found !!!");
}

TEST_F(CliAgainstDevice, PortThatCannotBeOpened)
{
    WriteFile("script.ini", "NP\n");
#ifdef VARDEX_UNDER_WINE
    // Under Wine the name given on the command line and the device path in the system's message
    // differ, so they are kept apart; elsewhere both are the same path.
    const std::string Missing = "COM42", Device = "\\\\.\\COM42";
#else
    const std::string Missing = "/dev/no-such-port", Device = Missing;
#endif
    const auto Result = RunProcess(Cli({"--port", Missing, Dir + "/script.ini"}), 10);
    EXPECT_EQ(Result.ExitStatus, 4);
    EXPECT_EQ(LastLine(Result.Err), "Error while opening " + Missing);
    // The system's reason for the device, then what there is instead.
    const auto Lines = SplitLines(Result.Err);
    EXPECT_TRUE(std::any_of(Lines.begin(), Lines.end(), [&](const std::string& Line) {
        // rfind with position 0 tests for a prefix, so the line must begin with the device path.
        return Line.rfind(Device + ": ", 0) == 0;
    })) << Result.Err;
    EXPECT_NE(Result.Err.find("erial port"), std::string::npos) << Result.Err;
}

TEST_F(CliAgainstDevice, ManualSkipTurnsComponentLinesIntoNoOperations)
{
    StartDevice({"--log", Dir + "/received.log"});
    const auto Result = RunCli("P3 bank3.hex\nV3 0203\nF3\nD3\nT3 0000\n", {"--skip", "keyb"});
    ASSERT_EQ(Result.ExitStatus, 0) << Result.Err;
    // P3, V3 and F3 each became NP, while D3 and T3 went out unchanged; in between, the handshake
    // and the closing FI are as in an empty script. The device thus still gets one command for
    // each script line.
    EXPECT_EQ(ReadFile(Dir + "/received.log"), "%28NPNPNPD3T3FI");
}

TEST_F(CliAgainstDevice, AutomaticModeSkipsWhatTheDeviceAlreadyHolds)
{
    // The simulator starts out holding version 0203 in area 3, the same value that the script's T3
    // line asks about.
    StartDevice({"--version", "3=0203", "--log", Dir + "/received.log"});
    const auto Result = RunCli("T3 0203\nP3 bank3.hex\nV1 0203\nPB boot.hex\n", {"--auto"});
    ASSERT_EQ(Result.ExitStatus, 0) << Result.Err;
    const std::string Received = ReadFile(Dir + "/received.log");
    // Eleven characters cover the handshake (3) and four commands of two each: T3 is asked, P3 and
    // V1 become NP, and PB is sent as written. The upload data that follows is left out of the
    // comparison.
    EXPECT_EQ(Received.substr(0, 11), "%28T3NPNPPB");
}

TEST_F(CliAgainstDevice, BadOptionsExitWithTwo)
{
    // The rows mix bad values, options that exclude each other, an unknown option, a second script
    // and an option without its value.
    const std::vector<std::vector<std::string>> Cases = {
        {"--port", "LPT1"},
        {"--skip", "keyb,disk"},
        {"--timeout", "soon"},
        {"--auto", "--skip", "prom"},
        {"--bogus"},
        {"a.ini", "b.ini"},
        {"--port"},
    };
    for (auto Args : Cases) {
        const auto Result = RunProcess(Cli(Args), 10);
        EXPECT_EQ(Result.ExitStatus, 2) << Args[1];
        EXPECT_FALSE(Result.Err.empty());
    }
}

} // namespace
} // namespace vardex::test
