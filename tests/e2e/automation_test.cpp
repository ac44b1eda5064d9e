// A station without a hand on the device: commands around each unit, and
// units tried again after a failure on the line. What the device received
// is read from the simulator's log, never taken from the program's word.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "station_fixture.h"

namespace vardex::test {
namespace {

using namespace std::chrono_literals;

class Automation : public Station {
protected:
    // Units the device received to their end ("FI" is in no hex record).
    static int Finished(const std::string& Log)
    {
        int Count = 0;
        // The search resumes after both letters of a match, so each "FI" in the log counts once.
        for (size_t At = Log.find("FI"); At != std::string::npos; At = Log.find("FI", At + 2)) ++Count;
        return Count;
    }

    // Compares whole lines, so a message with a prefix or extra text around it does not pass.
    static bool HasLine(const std::string& Text, const std::string& Line)
    {
        const auto Lines = SplitLines(Text);
        return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
    }
};

TEST_F(Automation, HooksRunAroundTheUnitWithItsEnvironmentAndTheirOutputOnStderr)
{
    const std::string Log = Dir + "/device.log", Report = Dir + "/units.jsonl";
    const std::string Port = AddDevice({"--log", Log});
    // Before: the device has received nothing yet. After: it has finished the unit.
    const std::string Before = "printf '%s|%s|%s|%s|' \"$VARDEX_PORT\" \"$VARDEX_DEVICE\" \"$VARDEX_UNIT\" "
                               "\"$VARDEX_ATTEMPT\" > " +
                               Dir + "/before.txt; test -s " + Log + " || echo untouched >> " + Dir +
                               "/before.txt; echo serial=SN-0042; echo to stderr >&2";
    // The after-hook looks into the device's log itself: "finished" is added only if "FI" is
    // already there when the hook runs.
    const std::string After = "printf '%s|%s|%s|%s|' \"$VARDEX_UNIT\" \"$VARDEX_RESULT\" \"$VARDEX_EXIT_STATUS\" "
                              "\"$VARDEX_DEVICE_ID\" > " +
                              Dir + "/after.txt; grep -q FI " + Log + " && echo finished >> " + Dir + "/after.txt";
    const auto Result = RunProcess(
        CliArgs({Port}, {"--before-unit", Before, "--after-unit", After, "--report", Report, "--progress", "none"}),
        30);
    ASSERT_EQ(Result.ExitStatus, 0) << Result.Err;
    // printf ends without a line end, so the word from echo lands on the same line. VARDEX_PORT
    // holds the port's label and VARDEX_DEVICE its full path; unit and attempt both start at 1.
    EXPECT_EQ(ReadFile(Dir + "/before.txt"), Label(Port) + "|" + Port + "|1|1|untouched\n");
    EXPECT_EQ(ReadFile(Dir + "/after.txt"), "1|completed|0|1A2B|finished\n");
    // The hook's lines are the station's stderr; stdout stays the status lines.
    EXPECT_TRUE(HasLine(Result.Err, "serial=SN-0042")) << Result.Err;
    EXPECT_TRUE(HasLine(Result.Err, "to stderr")) << Result.Err;
    EXPECT_EQ(Result.Out.find("serial="), std::string::npos) << Result.Out;
    EXPECT_EQ(LastLine(Result.Out), "Program operation completed");
    const auto Lines = ReportLines(Report);
    ASSERT_EQ(Lines.size(), 1u);
    // The serial reaches the report from the hook's own output, the line "serial=SN-0042".
    EXPECT_EQ(Lines[0]["serial"], "SN-0042");
    EXPECT_FALSE(Lines[0].contains("attempt")) << "no retries asked for";
}

TEST_F(Automation, AHookHoldsUpItsOwnPortOnlyAndItsLinesCarryThePortsLabel)
{
    const std::vector<std::string> Ports = {AddDevice({}), AddDevice({})};
    const std::string Report = Dir + "/units.jsonl";
    // The first port's hook lasts until the second port's unit is recorded: a hook that held up the
    // event loop would never see it, and would fail at its limit.
    const std::string Hook = "echo hook on $VARDEX_PORT; [ \"$VARDEX_DEVICE\" = " + Ports[0] +
                             " ] || exit 0; until grep -q completed " + Report + " 2>/dev/null; do sleep 0.1; done";
    // The hook's limit of 40 s lies below the 60 s given to RunProcess, so a hook that waits in
    // vain ends as a failure of the program with its own message, not as a killed process.
    const auto Result =
        RunProcess(CliArgs(Ports, {"--before-unit", Hook, "--hook-timeout", "40", "--report", Report}), 60);
    ASSERT_EQ(Result.ExitStatus, 0) << Result.Err;
    for (const std::string& Port : Ports)
        EXPECT_TRUE(HasLine(Result.Err, "[" + Label(Port) + "] hook on " + Label(Port))) << Result.Err;
    const auto Lines = ReportLines(Report);
    ASSERT_EQ(Lines.size(), 2u);
    // The second port's unit was over before the first port's hook let its unit start.
    EXPECT_EQ(Lines[0]["port"], Label(Ports[1]));
    // The times are compared as text, which puts them in order as long as they share one
    // fixed-width format with the largest unit first.
    EXPECT_LT(Lines[0]["end"].get<std::string>(), Lines[1]["start"].get<std::string>());
}

TEST_F(Automation, ABeforeUnitHookThatFailsStopsThePortWithALineOfItsOwn)
{
    struct TCase {
        std::vector<std::string> Options;
        std::string Why;
    };
    const std::vector<TCase> Cases = {
        {{"--before-unit", "echo trying; exit 3"}, "exit status 3"},
        {{"--before-unit", "kill -9 $$"}, "killed by signal 9"},
        // The whole group goes at the limit: the child it started too.
        {{"--before-unit", "sleep 30 & echo $! > " + Dir + "/child.pid; wait", "--hook-timeout", "0.5"},
         "timed out after 0.5 s"},
        // Output without line ends is said in pieces, not kept until the hook ends.
        {{"--before-unit", "head -c 200000 /dev/zero | tr '\\0' y; exit 4"}, "exit status 4"},
    };
    // Each case pairs a way to fail with the words expected after "The before-unit hook failed: ".
    // The cases share one directory, so what one leaves behind matters to the next.
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Why);
        const std::string Log = Dir + "/device.log", Report = Dir + "/units.jsonl";
        // Exactly one record is expected below, so the record of the case before has to go.
        std::remove(Report.c_str());
        const std::string Port = AddDevice({"--log", Log});
        std::vector<std::string> Options = Case.Options;
        // With --loop the station would go on to further units; the single record and exit status
        // 1 show that a failed before-unit hook ends the loop as well.
        Options.insert(Options.end(), {"--report", Report, "--loop"});
        const auto Result = RunProcess(CliArgs({Port}, Options), 30);
        EXPECT_EQ(Result.ExitStatus, 1) << Result.Err;
        EXPECT_EQ(LastLine(Result.Err), "The before-unit hook failed: " + Case.Why) << Result.Err;
        // Matters for the last case: 200000 characters without a line end must come out as many
        // lines, each at most 4200 long.
        for (const std::string& Line : SplitLines(Result.Err)) EXPECT_LE(Line.size(), 4200u);
        EXPECT_EQ(ReadFile(Log), "") << "the device was touched";
        const auto Lines = ReportLines(Report);
        ASSERT_EQ(Lines.size(), 1u);
        EXPECT_EQ(Lines[0]["result"], "hook failed");
        EXPECT_TRUE(Lines[0]["unit"].is_null()) << "it is not a unit";
        EXPECT_EQ(Lines[0]["exit_status"], 1);
        // Not a unit: the summary counts none.
        const auto Out = SplitLines(Result.Out);
        // The last two lines of stdout are the heading and the single port's row. The failure
        // shows in neither the Failed nor the Stopped count, and the dashes stand for a device
        // that was not reached.
        ExpectSummary({Out.end() - 2, Out.end()},
                      {"Port", "Completed", "Failed", "Stopped", "Last device ID", "Last result", "Last time"},
                      {{Label(Port), "0", "0", "0", "-", "-", "-"}});
        Devices.clear();
    }
    // Written by the timeout case: the process ID of the background sleep, not of the hook's
    // shell.
    const pid_t Child = std::stoi(ReadFile(Dir + "/child.pid"));
    // Signal 0 sends nothing and only asks whether the process exists. A killed process still
    // answers until it has been reaped, hence up to 100 tries of 20 ms, or 2 s, far less than the
    // 30 s the sleep would last by itself.
    for (int Waited = 0; Waited < 100 && kill(Child, 0) == 0; ++Waited) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(kill(Child, 0), -1) << "the hook's child outlived its time limit";
}

TEST_F(Automation, AnAfterUnitHookThatFailsIsSaidAndTheStationGoesOn)
{
    const std::string Log = Dir + "/device.log", Report = Dir + "/units.jsonl";
    // The power cycle brings the device back after its unit, which gives the loop a second one to
    // program.
    const std::string Port = AddDevice({"--log", Log, "--power-cycle", "1500"});
    TChildProcess Cli(CliArgs({Port}, {"--loop", "--after-unit", "exit 4", "--report", Report}));
    // Polls for up to 30 s (1500 times 20 ms) until two records are in the report. If they do not
    // come, the test goes on and fails at the counts below.
    for (int Waited = 0; Waited < 1500 && SplitLines(ReadFile(Report)).size() < 2; ++Waited)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(200ms); // the second unit's hook
    // An interrupt is the ordinary way out of --loop, so the exit status is 0 even though both
    // hooks failed.
    Cli.Signal(SIGINT);
    const TProcessResult Result = Cli.Wait(10);
    EXPECT_EQ(Result.ExitStatus, 0) << Result.Err;
    const auto Err = SplitLines(Result.Err);
    // One message for each unit. The hook's failure changes neither the unit's result in the
    // report nor the number of units the device finished.
    EXPECT_EQ(std::count(Err.begin(), Err.end(), "The after-unit hook failed: exit status 4"), 2) << Result.Err;
    EXPECT_EQ(Finished(ReadFile(Log)), 2);
    const auto Lines = ReportLines(Report);
    ASSERT_EQ(Lines.size(), 2u);
    for (const auto& Line : Lines) EXPECT_EQ(Line["result"], "completed");
}

TEST_F(Automation, AUnitThatFailedOnTheLineIsTriedAgainWithItsHookEachAttemptARecord)
{
    struct TCase {
        std::string Fault;
        std::string FirstResult;
        int FirstStatus;
    };
    const std::vector<TCase> Cases = {
        {"line:lose:5", "no answer", 5}, // a reply lost on its way
        {"sum:X", "error", 1},           // a checksum the device refused
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Fault);
        const std::string Log = Dir + "/device.log", Report = Dir + "/units.jsonl", Attempts = Dir + "/attempts";
        // The attempts file is appended to and the record count is exact, so leftovers of the
        // first case would spoil the second.
        for (const std::string& File : {Log, Report, Attempts}) std::remove(File.c_str());
        // After its unit the device stays off: the loop ends when --wait-device runs out.
        const std::string Port = AddDevice({"--log", Log, "--fault", Case.Fault, "--power-cycle", "60000"});
        const auto Result = RunProcess(
            CliArgs({Port}, {"--loop", "--retries", "2", "--timeout", "0.5", "--wait-device", "1", "--report", Report,
                             "--before-unit", "echo $VARDEX_UNIT.$VARDEX_ATTEMPT >> " + Attempts}),
            30);
        EXPECT_EQ(Result.ExitStatus, 0) << Result.Err;
        // Unit 1 fails on attempt 1 and completes on attempt 2. The loop then runs the hook for
        // unit 2, with the attempt back at 1, and waits for a device that stays off.
        EXPECT_EQ(ReadFile(Attempts), "1.1\n1.2\n2.1\n") << "the hook again at each attempt, and for the next unit";
        // The first attempt broke off before "FI", so two attempts leave one finished unit in the
        // log.
        EXPECT_EQ(Finished(ReadFile(Log)), 1);
        const auto Lines = ReportLines(Report);
        // Unit 2 leaves no record although its hook ran: running out of --wait-device with no
        // device there ends the loop with status 0 and is not a failed unit.
        ASSERT_EQ(Lines.size(), 2u);
        EXPECT_EQ(Lines[0]["unit"], 1);
        EXPECT_EQ(Lines[0]["attempt"], 1);
        EXPECT_EQ(Lines[0]["result"], Case.FirstResult);
        EXPECT_EQ(Lines[0]["exit_status"], Case.FirstStatus);
        EXPECT_EQ(Lines[1]["unit"], 1);
        EXPECT_EQ(Lines[1]["attempt"], 2);
        EXPECT_EQ(Lines[1]["result"], "completed");
        // The summary counts the unit once, by its last attempt.
        const auto Out = SplitLines(Result.Out);
        ASSERT_GE(Out.size(), 2u);
        ExpectSummary({Out.end() - 2, Out.end()},
                      {"Port", "Completed", "Failed", "Stopped", "Last device ID", "Last result", "Last time"},
                      {{Label(Port), "1", "0", "0", "1A2B", "completed", R"([0-9.]+ s)"}});
        Devices.clear();
    }
}

TEST_F(Automation, ADeviceThatFallsSilentIsWaitedForUntilWaitDeviceThenTheUnitFails)
{
    const std::string Report = Dir + "/units.jsonl";
    const std::string Port = AddDevice({"--fault", "line:silent:5"});
    const auto Result = RunProcess(
        CliArgs({Port}, {"--retries", "3", "--timeout", "0.5", "--wait-device", "1", "--report", Report}), 30);
    // Outside --loop the missing device is a failure: the run ends with the same status 5 that a
    // single unanswered attempt has.
    EXPECT_EQ(Result.ExitStatus, 5) << Result.Err;
    EXPECT_EQ(LastLine(Result.Err), "No answer from device");
    const auto Lines = ReportLines(Report);
    // Three retries would allow four attempts. The second one already meets a silent device for
    // the whole of --wait-device, and that ends the unit.
    ASSERT_EQ(Lines.size(), 2u) << "a device that never came back is not tried again";
    for (int I = 0; I < 2; ++I) {
        EXPECT_EQ(Lines[I]["unit"], 1);
        EXPECT_EQ(Lines[I]["attempt"], I + 1);
        EXPECT_EQ(Lines[I]["result"], "no answer");
    }
    // The first attempt got as far as reading the ID before the line went silent; the second got
    // no answer at all, so its ID is null.
    EXPECT_EQ(Lines[0]["device_id"], "1A2B");
    EXPECT_TRUE(Lines[1]["device_id"].is_null());
}

TEST_F(Automation, ARefusalOrTheDevicesOwnFailureIsNeverTriedAgain)
{
    struct TCase {
        std::string Fault;
        std::string Error;
    };
    // Both faults are answers the device gave, one to a command and one to an erase. Contrast
    // "sum:X" in the retry test above, where a refused checksum is put down to the line and tried
    // again.
    const std::vector<TCase> Cases = {
        {"PB:I", "Instruction unknown"},
        {"boot-erase:X", "Error while erasing !!!"}, // the device's own failure, not the line's
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Fault);
        const std::string Report = Dir + "/units.jsonl";
        std::remove(Report.c_str());
        const std::string Port = AddDevice({"--fault", Case.Fault});
        const auto Result = RunProcess(CliArgs({Port}, {"--retries", "3", "--report", Report}), 30);
        EXPECT_EQ(Result.ExitStatus, 1) << Result.Err;
        EXPECT_EQ(LastLine(Result.Err), Case.Error);
        const auto Lines = ReportLines(Report);
        // One record although three retries were allowed. It still carries an attempt number,
        // because --retries was given; without that option the field is left out.
        ASSERT_EQ(Lines.size(), 1u);
        EXPECT_EQ(Lines[0]["attempt"], 1);
        EXPECT_EQ(Lines[0]["result"], "error");
        Devices.clear();
    }
}

} // namespace
} // namespace vardex::test
