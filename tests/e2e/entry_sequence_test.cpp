// Boot-loader entry through the modem lines. The fake USB adapter, preloaded
// into vardex-cli, gives the simulator's pseudo-terminal DTR and RTS and logs
// each change with its time; the simulator follows that log as its power
// (DTR) and boot button (RTS), so a device that answers proves the sequence.
#include <csignal>
#include <sstream>
#include <thread>

#include "fixture.h"

namespace vardex::test {
namespace {

using namespace std::chrono_literals;

struct TLineChange {
    double Ms = 0; // monotonic clock
    bool Dtr = false;
    bool Rts = false;
};

std::vector<TLineChange> LineChanges(const std::string& Text)
{
    std::vector<TLineChange> Changes;
    for (const std::string& Line : SplitLines(Text)) {
        std::istringstream Fields(Line);
        long long Micros = 0;
        std::string DtrName, RtsName;
        int Dtr = 0, Rts = 0;
        EXPECT_TRUE(Fields >> Micros >> DtrName >> Dtr >> RtsName >> Rts) << Line;
        Changes.push_back({static_cast<double>(Micros) / 1000, Dtr != 0, Rts != 0});
    }
    return Changes;
}

class EntrySequence : public CliAgainstDevice {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // Only the test that needs no preloaded adapter runs here.
        if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) !=
            "APortWithoutModemLinesIsAnOpenErrorWithItsCause")
            GTEST_SKIP() << "the fake USB adapter is an LD_PRELOAD module, which cannot share the updater's process "
                            "with a sanitizer runtime; the plain build runs this test (and times the lines there)";
#endif
        CliAgainstDevice::SetUp();
    }

    // A fresh device that the host's lines power; the updater sees an adapter.
    TSpawnOptions FixtureOn(const std::string& Lines)
    {
        std::filesystem::remove(Lines);
        StartDevice({"--power-lines", Lines});
        return {.WorkDir = "",
                .Env = {std::string("LD_PRELOAD=") + FAKE_ADAPTER, "VARDEX_FAKE_ADAPTER_LINES=" + Lines,
                        "VARDEX_FAKE_ADAPTER_TIOCMGET_US=0"}};
    }

    std::vector<std::string> Args(std::vector<std::string> Options)
    {
        WriteFile("script.ini", ReadFile(std::string(EXAMPLES_DIR) + "/script.ini"));
        std::vector<std::string> Argv = {VARDEX_CLI, "--port", DevicePath, "--base-dir", Dir};
        Argv.insert(Argv.end(), Options.begin(), Options.end());
        Argv.push_back(Dir + "/script.ini");
        return Argv;
    }
};

// Where the sequence D0|R1|W0.2|D1|W0.1|R0 shows in the adapter's log: four
// changes in a row, after the purge that dropped both lines.
std::vector<size_t> SequencesIn(const std::vector<TLineChange>& Log)
{
    std::vector<size_t> Found;
    const std::vector<std::pair<bool, bool>> Wanted = {{false, false}, {false, true}, {true, true}, {true, false}};
    for (size_t At = 1; At + Wanted.size() <= Log.size(); ++At) {
        bool Match = !Log[At - 1].Dtr && !Log[At - 1].Rts;
        for (size_t I = 0; I < Wanted.size() && Match; ++I)
            Match = Log[At + I].Dtr == Wanted[I].first && Log[At + I].Rts == Wanted[I].second;
        if (Match) Found.push_back(At);
    }
    return Found;
}

TEST_F(EntrySequence, BringsTheDeviceUpAtEveryUnitWithItsWaitsKept)
{
    const std::string Lines = Dir + "/lines.log";
    const TSpawnOptions Adapter = FixtureOn(Lines);
    const std::string Report = Dir + "/units.jsonl";
    TChildProcess Cli(Args({"--entry-sequence", "D0|R1|W0.2|D1|W0.1|R0", "--loop", "--report", Report}), Adapter);
    int Completed = 0;
    std::string Seen;
    for (std::string Line; Completed < 2 && !(Line = Cli.ReadLine(20)).empty(); Seen += Line + "\n")
        if (Line == "Program operation completed") ++Completed;
    Cli.Signal(SIGTERM);
    const TProcessResult Result = Cli.Wait(10);
    ASSERT_EQ(Completed, 2) << Seen << Result.Err;
    EXPECT_EQ(Result.ExitStatus, 0) << Result.Err;

    const auto Log = LineChanges(ReadFile(Lines));
    const auto Sequences = SequencesIn(Log);
    ASSERT_GE(Sequences.size(), 2u) << ReadFile(Lines);
    // Each step as the sequence says: at once, after 200 ms, after 100 ms.
    const double Wanted[] = {0, 200, 100};
    double Worst = 0;
    for (const size_t At : Sequences)
        for (size_t I = 0; I < 3; ++I) {
            const double Took = Log[At + I + 1].Ms - Log[At + I].Ms;
            EXPECT_NEAR(Took, Wanted[I], 20) << "step " << I + 2 << " of the sequence at line " << At + 1;
            Worst = std::max(Worst, std::abs(Took - Wanted[I]));
        }
    RecordProperty("worst_line_timing_error_ms", std::to_string(Worst));
    std::printf("worst line timing error: %.3f ms over %zu sequences\n", Worst, Sequences.size());
}

// The simulator answers only when the power comes with the boot button held:
// without the sequence, or with the wrong one, nobody answers.
TEST_F(EntrySequence, OnlyTheRightSequenceWakesTheBootLoader)
{
    struct TCase {
        std::vector<std::string> Options;
        int ExitStatus;
    };
    const std::vector<TCase> Cases = {
        {{}, 5},
        {{"--entry-sequence", "D1|W0.05|R1"}, 5}, // powered first: the application runs
        {{"--entry-sequence", "R1|D1|W0.05|R0"}, 0},
    };
    for (const TCase& Case : Cases) {
        const TSpawnOptions Adapter = FixtureOn(Dir + "/lines.log");
        std::vector<std::string> Options = Case.Options;
        Options.insert(Options.end(), {"--wait-device", "1.5"});
        const TProcessResult Result = RunProcess(Args(Options), 60, Adapter);
        EXPECT_EQ(Result.ExitStatus, Case.ExitStatus)
            << (Case.Options.empty() ? "no sequence" : Case.Options[1]) << "\n"
            << Result.Out << Result.Err;
    }
}

TEST_F(EntrySequence, StoppingDuringAWaitEndsAtOnce)
{
    const TSpawnOptions Adapter = FixtureOn(Dir + "/lines.log");
    TChildProcess Cli(Args({"--entry-sequence", "R1|W30|D1"}), Adapter);
    std::this_thread::sleep_for(500ms);
    Cli.Signal(SIGINT);
    const auto Result = Cli.WaitFor(1);
    ASSERT_TRUE(Result.has_value()) << "still running 1 s after SIGINT";
    EXPECT_EQ(Result->ExitStatus, 130) << Result->Err;
    EXPECT_EQ(LastLine(Result->Err), "Stopped before the device answered");
    // The port was closed with both lines down.
    const auto Log = LineChanges(ReadFile(Dir + "/lines.log"));
    ASSERT_FALSE(Log.empty());
    EXPECT_FALSE(Log.back().Dtr || Log.back().Rts);
}

TEST_F(EntrySequence, APortWithoutModemLinesIsAnOpenErrorWithItsCause)
{
    StartDevice();
    const TProcessResult Result = RunProcess(Args({"--entry-sequence", "D1"}), 30);
    EXPECT_EQ(Result.ExitStatus, 4) << Result.Err;
    const auto Lines = SplitLines(Result.Err);
    ASSERT_GE(Lines.size(), 3u) << Result.Err;
    EXPECT_EQ(Lines[Lines.size() - 3], DevicePath + ": Inappropriate ioctl for device");
    EXPECT_EQ(Lines[Lines.size() - 2],
              DevicePath + " has no modem lines: the entry sequence cannot set DTR and RTS on it");
    EXPECT_EQ(Lines.back(), "Error while opening " + DevicePath);
}

} // namespace
} // namespace vardex::test
