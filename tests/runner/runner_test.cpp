/*
 * Drives a TMainFich run one step at a time and checks its state, status texts, error boxes and
 * the bytes on the line. A case writes its script through CreateForm first; those that need a
 * conversation then call StartRun and Handshake in that order, since each leaves the state the
 * next one needs. The run moves on by Tick or by received data, and data from the line reaches the
 * form while Pump is running, so tick counts and pumping fix the order of events.
 */
#include <stdexcept>

#include "runner_fixture.h"

namespace vardex::test {
namespace {

TEST_F(RunnerTest, HealthyRunGoesThroughEveryStateAndEndsIdle)
{
    CreateForm("rem one command\nNP\n");
    Tick();
    EXPECT_EQ(Form->Start.GetCaption(), "START");
    EXPECT_EQ(Form->MemoStatus.GetLines().back(), "Click on button START to begin program operation");

    Form->StartClick();
    EXPECT_EQ(Form->RunState, TMainFich::rsLoadScript);
    Tick();
    EXPECT_EQ(Form->RunState, TMainFich::rsPortOpened);
    EXPECT_TRUE(Form->ComLink->Opened());
    EXPECT_EQ(Form->Start.GetCaption(), "STOP");
    EXPECT_FALSE(Form->Port1.IsEnabled());
    EXPECT_EQ(Form->Timer1.GetInterval(), 10u);
    Tick();
    EXPECT_EQ(Form->RunState, TMainFich::rsStartRun);
    Tick();
    EXPECT_EQ(Form->RunState, TMainFich::rsCommand);
    EXPECT_EQ(Form->MemoStatus.GetLines().back(), "Start the device while pushing the ENTER button");

    Handshake();
    EXPECT_EQ(Form->DeviceID, 0x1A2B);
    EXPECT_TRUE(Form->ProgPsd.UpdateAllowed);
    EXPECT_EQ(Form->WindowCaption(), "Stellmark Vardex Updater  (Device Id : 1A2B)");

    Tick(); // the comment
    EXPECT_EQ(Form->RunState, TMainFich::rsNextLine);
    // Taking the line and sending it are separate steps: this tick returns to rsCommand, and NP is
    // read back after one more.
    Tick(); // NP
    EXPECT_EQ(Form->RunState, TMainFich::rsCommand);
    Tick();
    EXPECT_EQ(DeviceReceived(), "NP");
    DeviceSends(".");
    Tick(2); // InstCrt finishes, then the end of the script hands over "FI"
    EXPECT_EQ(Form->RunState, TMainFich::rsFinishing);
    Tick();
    EXPECT_EQ(DeviceReceived(), "FI");
    DeviceSends(".");
    Tick();
    EXPECT_EQ(Form->RunState, TMainFich::rsCompleted);
    Tick();
    EXPECT_EQ(Form->RunState, TMainFich::rsIdle);
    EXPECT_EQ(Form->MemoStatus.GetLines().back(), "Program operation completed");
    EXPECT_EQ(Form->ProgressBar2.GetPosition(), Form->ProgressBar2.GetMax());
    EXPECT_TRUE(Form->ComLink->Opened()); // closed by the idle step that follows
    Tick();
    EXPECT_FALSE(Form->ComLink->Opened());
    EXPECT_EQ(Form->DeviceID, 0);
    EXPECT_TRUE(ErrorBoxes.empty());
}

TEST_F(RunnerTest, ScriptProgressCountsLinesWithoutRemAndTheHandshake)
{
    // Each maximum is one for the handshake plus the counted lines. The three NP lines of the last
    // case give 4, so a lone carriage return ends a line too; a line of spaces counts while an
    // empty one does not, which is why the third case gives 2.
    const std::vector<std::pair<std::string, int>> Cases = {
        {"", 1},
        {"NP\nNP\n", 3},
        {"rem x\n\nNP\n", 2},
        {"   \nNP\n", 3},           // blanks count but are skipped at dispatch
        {"P3 remote.hex\nNP\n", 2}, // "rem" anywhere keeps a line out of the count
        {"NP\r\nNP\rNP", 4},
    };
    std::ofstream(Dir + "remote.hex", std::ios::binary) << ":00000001FF\r\n";
    for (const auto& [Script, Max] : Cases) {
        CreateForm(Script);
        Form->StartClick();
        Tick();
        EXPECT_EQ(Form->ProgressBar2.GetMax(), Max) << Script;
        EXPECT_EQ(Form->ProgressBar2.GetPosition(), 0);
        // CreateForm builds the new form before it lets go of the old one, so the old form and its
        // open port must go first.
        Form.reset();
    }
}

TEST_F(RunnerTest, StatusListSuppressesOnlyImmediateRepeats)
{
    CreateForm("");
    for (const char* Text : {"a", "a", "b", "a", "a"}) Form->ShowStatus(Text);
    EXPECT_EQ(Form->MemoStatus.GetLines(), (std::vector<std::string>{"a", "b", "a"}));
}

TEST_F(RunnerTest, HandlerErrorPurgesThenShowsOneBoxThenIdles)
{
    CreateForm("NP\nNP\n");
    StartRun();
    Handshake();
    Tick(2);
    EXPECT_EQ(DeviceReceived(), "NP");
    // The reply is handled as it arrives, so the run is already in rsErrorPurge without a tick.
    DeviceSends("I");
    EXPECT_EQ(Form->RunState, TMainFich::rsErrorPurge);
    EXPECT_EQ(Form->LastError, "Instruction unknown");
    EXPECT_EQ(Form->MemoStatus.GetLines().back(), "Instruction unknown");
    EXPECT_TRUE(Form->RxBuffer.empty());

    // Data arriving while the box is open must not open it again.
    Form->ShowErrorBox = [this](const std::string& Text) {
        ErrorBoxes.push_back(Text);
        // Calls the form from inside its own box, as a modal dialog's message loop can; the single
        // entry expected below proves that neither call opened a second box.
        Form->PortReceive("..");
        Form->Timer1Timer();
    };
    // The first tick purges, the second shows the box and goes idle, and the third, in the idle
    // state, closes the port.
    Tick();
    EXPECT_EQ(Form->RunState, TMainFich::rsErrorBox);
    Tick();
    EXPECT_EQ(ErrorBoxes, std::vector<std::string>{"Instruction unknown"});
    EXPECT_EQ(Form->RunState, TMainFich::rsIdle);
    EXPECT_TRUE(Form->Timer1.IsEnabled());
    Tick();
    EXPECT_FALSE(Form->ComLink->Opened());
    EXPECT_EQ(Form->Start.GetCaption(), "START");
    EXPECT_EQ(DeviceReceived(), ""); // the second line was never offered
}

TEST_F(RunnerTest, SyntaxErrorNamesTheLineBeforeThePortOpens)
{
    CreateForm("NP\nrem\nbogus\nNP\nNP\n");
    Tick();
    Form->StartClick();
    Tick();
    EXPECT_EQ(Form->LastError, "Syntax Error in script file line : 3");
    EXPECT_EQ(Form->LastOutcome, TRunOutcome::CheckFailed);
    EXPECT_FALSE(Form->ComLink->Opened());
    Tick(2);
    EXPECT_EQ(ErrorBoxes.size(), 1u);
    EXPECT_EQ(DeviceReceived(), "");
}

// A device that resets once it has taken "FI" leaves the bus at once; before
// its "." the same hang-up loses the run.
class FinalHangUp : public RunnerTest {
protected:
    // Plays the run until FI is on the line, then hangs up. Acknowledged decides whether the
    // closing dot arrives first; the loss is pumped in before the next tick, so a dot already
    // received has to outweigh it.
    void HangUpAfterFI(bool Acknowledged)
    {
        CreateForm("NP\n   \n");
        StartRun();
        Handshake();
        Tick(2);
        ASSERT_EQ(DeviceReceived(), "NP");
        DeviceSends(".");
        Tick(4); // NP done, the blank line, "FI" taken, "FI" sent
        ASSERT_EQ(DeviceReceived(), "FI");
        if (Acknowledged) DeviceSends(".");
        Pty.CloseMaster();
        Pump(200);
        Tick(3);
    }
};

TEST_F(FinalHangUp, RightAfterTheAcknowledgementTheRunCompletesWithAFullBar)
{
    HangUpAfterFI(true);
    EXPECT_EQ(Form->LastOutcome, TRunOutcome::Completed);
    EXPECT_TRUE(ErrorBoxes.empty());
    // the blank line was counted but never stepped
    EXPECT_EQ(Form->ProgressBar2.GetMax(), 3);
    EXPECT_EQ(Form->ProgressBar2.GetPosition(), 3);
}

TEST_F(FinalHangUp, BeforeTheAcknowledgementTheConnectionIsLost)
{
    HangUpAfterFI(false);
    EXPECT_EQ(Form->LastOutcome, TRunOutcome::ConnectionLost);
    EXPECT_EQ(ErrorBoxes, std::vector<std::string>{"Connection lost on " + SlavePath});
}

TEST_F(RunnerTest, StopDuringARunReturnsToIdleWithoutABox)
{
    CreateForm("NP\n");
    StartRun();
    Handshake();
    // While a run is on, the same button stops it: the state changes at once, and the idle tick
    // after it closes the port and clears the device.
    Form->StartClick();
    EXPECT_EQ(Form->RunState, TMainFich::rsIdle);
    Tick();
    EXPECT_FALSE(Form->ComLink->Opened());
    EXPECT_EQ(Form->DeviceID, 0);
    EXPECT_EQ(Form->ProgBoot.Phase, TProgBoot::phIdle);
    EXPECT_TRUE(ErrorBoxes.empty());
    EXPECT_EQ(Form->Start.GetCaption(), "START");
}

TEST_F(RunnerTest, DataWhileIdleIsKeptWithoutAStepAndDroppedByTheNextRun)
{
    CreateForm("");
    Tick();
    const auto LinesBefore = Form->MemoStatus.GetLines().size();
    Form->PortReceive("stale");
    EXPECT_EQ(Form->RxBuffer, "stale");
    EXPECT_EQ(Form->MemoStatus.GetLines().size(), LinesBefore);
    Form->StartClick();
    // Three ticks reach the start of the run, where leftovers must be gone or they could be read
    // as the device's first answer.
    Tick(3);
    EXPECT_EQ(Form->RxBuffer, "");
}

TEST_F(RunnerTest, MissingScriptAndUnopenablePortAreReported)
{
    CreateForm("");
    std::filesystem::remove(Dir + "script.ini");
    Tick();
    Form->StartClick();
    Tick();
    EXPECT_EQ(Form->LastError, Dir + "script.ini File not found !!!");
    EXPECT_FALSE(Form->ComLink->Opened());
    Tick(3);
    EXPECT_EQ(ErrorBoxes.size(), 1u);
    EXPECT_TRUE(Form->Quit.IsEnabled());
    EXPECT_EQ(Form->Start.GetCaption(), "START");

    // The same form starts again, so a failed run must leave it usable; this time the script
    // passes and the open fails.
    std::ofstream(Dir + "script.ini") << "NP\n";
    Form->PortOverride = Dir + "no-such-port";
    Form->StartClick();
    Tick();
    EXPECT_EQ(Form->LastError, "Error while opening " + Dir + "no-such-port");
    EXPECT_EQ(Form->RunState, TMainFich::rsErrorPurge);
}

TEST_F(RunnerTest, PortNameFollowsTheCheckedItemAndDefaultsToCom1)
{
    CreateForm("");
    Form->PortOverride.clear();
    EXPECT_EQ(Form->SelectedPortName(), "COM1");
    Form->ComClick(Form->Com41);
    EXPECT_FALSE(Form->Com11.IsChecked());
    EXPECT_EQ(Form->SelectedPortName(), "COM4");
    Form->Com41.SetChecked(false);
    EXPECT_EQ(Form->SelectedPortName(), "COM1");
}

TEST_F(RunnerTest, ExceptionInAStepBecomesTheRunsErrorAndTheTimerComesBack)
{
    CreateForm("NP\n");
    Form->Repaint = [] { throw std::runtime_error("window gone"); };
    StartRun();
    // Handshake is not used here because it asserts rsNextLine, and the throwing Repaint ends the
    // run before that.
    DeviceSends("%");
    DeviceSends(".");
    DeviceSends(".");
    DeviceSends("40001A2B0000.");
    EXPECT_EQ(Form->LastError, "window gone");
    EXPECT_EQ(Form->RunState, TMainFich::rsErrorPurge);
    EXPECT_TRUE(Form->Timer1.IsEnabled());
}

TEST_F(RunnerTest, LostConnectionEndsTheRun)
{
    CreateForm("NP\n");
    StartRun();
    close(Master);
    // The system may hand the number out again, so Master must not keep it after the close.
    Master = -1;
    Pump(200);
    EXPECT_EQ(Form->LastError, "Connection lost on " + SlavePath);
    Tick(3);
    EXPECT_EQ(ErrorBoxes.size(), 1u);
    EXPECT_FALSE(Form->ComLink->Opened());
}

TEST_F(RunnerTest, SilentDeviceTimesOutOnlyWhenAsked)
{
    CreateForm("NP\n");
    Form->ReplyTimeoutMs = 50;
    StartRun();
    Handshake();
    Tick(2);
    // The wait exceeds the 50 ms limit, and the tick after it finds the limit passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    Tick();
    EXPECT_EQ(Form->LastError, "No answer from device");
}

} // namespace
} // namespace vardex::test
