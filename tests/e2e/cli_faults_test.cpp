#include <signal.h>
#include <unistd.h>

#include "fixture.h"

namespace vardex::test {
namespace {

// One refusal: the fault handed to the simulator, the script that runs into it and the complete
// last line expected.
struct TFaultCase {
    const char* Fault;
    const char* Script;
    const char* Message;
};

const char* const VersionLines = "V3 0203\n";

TEST_F(CliAgainstDevice, EachDeviceRefusalEndsTheRunWithItsMessage)
{
    const std::vector<TFaultCase> Cases = {
        {"type:X", "NP\n", "Bad type of device !!!"},
        {"PB:I", "PB boot.hex\n", "Instruction unknown"},
        {"boot-erase:X", "PB boot.hex\n", "Error while erasing !!!"},
        {"boot-line:X:7", "PB boot.hex\n", "Error while writing!!!"},
        {"boot-sum:X", "PB boot.hex\n", "Checksum Error"},
        {"P:I", "P3 bank3.hex\n", "Instruction unknown"},
        {"erase:X", "P3 bank3.hex\n", "Error while erasing !!!"},
        {"line:X:3", "P3 bank3.hex\n", "Error while writing!!!"},
        {"sum:X", "P0 bank0.hex\n", "Checksum Error"},
        {"D:I", "D3\n", "Instruction unknown"},
        {"F:I", "F3\n", "Instruction unknown"},
        {"RS:I", "RS\n", "Instruction unknown"},
        {"NP:I", "NP\n", "Instruction unknown"},
        {"FI:I", "NP\n", "Instruction unknown"},
        {"V:I", VersionLines, "Instruction unknown"},
        {"V-data:X", VersionLines, "Error while writing version number !!!"},
        {"UV-data:X", "UV 0401\n", "Error while writing version number !!!"},
        {"T-data:X", "T3 0203\n", "Error while reading version number !!!"},
    };
    for (const auto& Case : Cases) {
        // A new simulator for each row keeps one fault from leaking into the next.
        StartDevice({"--fault", Case.Fault});
        const auto Result = RunCli(Case.Script);
        EXPECT_EQ(Result.ExitStatus, 1) << Case.Fault;
        EXPECT_EQ(LastLine(Result.Err), Case.Message) << Case.Fault;
        // The message must close stdout as well as stderr, so a caller that reads only the status
        // lines still learns the reason.
        EXPECT_EQ(LastLine(Result.Out), Case.Message) << Case.Fault;
    }
}

TEST_F(CliAgainstDevice, ResendRequestsAreAnsweredUpToTheLimit)
{
    // 300 resends in one command are answered; bank upload and verification count together.
    StartDevice({"--fault", "line:R:2:150", "--fault", "sum:R:1:150"});
    // 150 resends while writing and 150 for the checksum make exactly 300, which still succeeds.
    auto Result = RunCli("P3 bank3.hex\n");
    ASSERT_EQ(Result.ExitStatus, 0) << Result.Err;
    EXPECT_EQ(ReadFile(Dir + "/bank3.bin"), ExpectedImage("bank3.hex"));

    // One more resend at the checksum makes 301 and ends the run, though neither phase alone goes
    // past 300.
    StartDevice({"--fault", "line:R:2:150", "--fault", "sum:R:1:151"});
    Result = RunCli("P3 bank3.hex\n");
    EXPECT_EQ(LastLine(Result.Err), "Too Many Transmission Error !!!");

    // The boot upload has the same limit, here passed by a single line asked for 301 times.
    StartDevice({"--fault", "boot-line:R:1:301"});
    Result = RunCli("PB boot.hex\n");
    EXPECT_EQ(LastLine(Result.Err), "Too Many Transmission Error !!!");
}

TEST_F(CliAgainstDevice, EachCommandCountsItsOwnResends)
{
    // The two faults add up to 600 resends over two commands. A count carried over from P0 into P3
    // would pass 300 and end the run.
    StartDevice({"--fault", "line:R:1:300", "--fault", "line:R:600:300"});
    const auto Result = RunCli("P0 bank0.hex\nP3 bank3.hex\n");
    ASSERT_EQ(Result.ExitStatus, 0) << Result.Err;
    EXPECT_EQ(ReadFile(Dir + "/bank0.bin"), ExpectedImage("bank0.hex"));
    EXPECT_EQ(ReadFile(Dir + "/bank3.bin"), ExpectedImage("bank3.hex"));
}

TEST_F(CliAgainstDevice, SilentDeviceEndsWithNoAnswerAfterTheTimeout)
{
    StartDevice({"--fault", "D:silent"});
    const auto Result = RunCli("D3\n", {"--timeout", "1"}, 20);
    EXPECT_EQ(Result.ExitStatus, 5);
    EXPECT_EQ(LastLine(Result.Err), "No answer from device");
    // The lower bound shows that the full second was waited, the upper one that the run did not
    // linger through repeated waits.
    EXPECT_GT(Result.Seconds, 1.0);
    EXPECT_LT(Result.Seconds, 5.0);
}

TEST_F(CliAgainstDevice, WaitIsNotMistakenForASilentDevice)
{
    StartDevice();
    // The scripted pause of 1500 ms outlasts the 1 s timeout on purpose: time the updater spends
    // waiting by itself must not count as device silence.
    const auto Result = RunCli("wait 1500\nNP\n", {"--timeout", "1"}, 20);
    EXPECT_EQ(Result.ExitStatus, 0) << Result.Err;
}

TEST_F(CliAgainstDevice, DeviceDisappearingMidUploadEndsTheRun)
{
    StartDevice({"--fault", "line:disconnect:20"});
    const auto Result = RunCli("P3 bank3.hex\n", {}, 20);
    EXPECT_EQ(Result.ExitStatus, 6);
    EXPECT_EQ(LastLine(Result.Err), "Connection lost on " + CliPort());
}

TEST_F(CliAgainstDevice, CtrlCStopsTheRunAndClosesThePort)
{
    StartDevice({"--fault", "D:silent"});
    WriteFile("script.ini", "D3\n");
    TChildProcess Updater(Cli({"--port", CliPort(), "--base-dir", Dir, Dir + "/script.ini"}));
    EXPECT_EQ(Updater.ReadLine(10), "Start the device while pushing the ENTER button");
    // Leaves time for the handshake to finish, so that the signal finds the updater waiting for
    // the reply to D3 that never comes.
    usleep(300 * 1000);
    Updater.Signal(SIGINT);
    const auto Result = Updater.Wait(10);
    EXPECT_EQ(Result.ExitStatus, 130);
    EXPECT_LT(Result.Seconds, 5.0);
}

} // namespace
} // namespace vardex::test
