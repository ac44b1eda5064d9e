// Closing the window during a run, and what an operator is told while waiting.
#include <chrono>
#include <thread>

#include "runner_fixture.h"

namespace vardex::test {
namespace {

struct TCloseCase {
    const char* Name;
    uint8_t State;
    bool Unplug; // the device goes away instead of sending a byte
};

class CloseDuringRun : public RunnerTest, public ::testing::WithParamInterface<TCloseCase> {};

// The port holds an event the UI thread has not served yet when the window
// closes; closing the port serves it, and it must not step the runner.
TEST_P(CloseDuringRun, EndsTheRunReleasesThePortAndKeepsTheTimerOff)
{
    CreateForm("NP\n");
    StartRun();
    Form->RunState = GetParam().State;

    int Served = 0;
    auto Receive = Form->ComLink->ReceiveCallBack;
    Form->ComLink->ReceiveCallBack = [&Served, Receive](const std::string& Data) {
        ++Served;
        Receive(Data);
    };
    auto Lost = Form->ComLink->OnConnectionLost;
    Form->ComLink->OnConnectionLost = [&Served, Lost](TComPort& Port) {
        ++Served;
        Lost(Port);
    };
    if (GetParam().Unplug)
        Pty.CloseMaster();
    else
        Pty.Send("%");
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the worker is now waiting in its hand-over

    Form->FormClose();
    EXPECT_EQ(Served, 1);
    EXPECT_EQ(Form->ComLink, nullptr);
    EXPECT_FALSE(Form->IsRunInProgress());
    EXPECT_FALSE(Form->Timer1.IsEnabled());
    EXPECT_TRUE(ErrorBoxes.empty());

    Form->Timer1Timer();
    Form->PortReceive("%");
    EXPECT_FALSE(Form->Timer1.IsEnabled());
    EXPECT_FALSE(Form->IsRunInProgress());
}

constexpr TCloseCase CloseCases[] = {
    {"Idle", TMainFich::rsIdle, false},
    {"StartRun", TMainFich::rsStartRun, false},
    {"StartRunUnplugged", TMainFich::rsStartRun, true},
    {"LoadScript", TMainFich::rsLoadScript, false},
    {"PortOpened", TMainFich::rsPortOpened, false},
    {"ErrorPurge", TMainFich::rsErrorPurge, false},
    {"ErrorBox", TMainFich::rsErrorBox, false},
    {"Finishing", TMainFich::rsFinishing, false},
    {"Completed", TMainFich::rsCompleted, false},
    {"NextLine", TMainFich::rsNextLine, false},
    {"Command", TMainFich::rsCommand, false},
    {"CommandUnplugged", TMainFich::rsCommand, true},
};

INSTANTIATE_TEST_SUITE_P(EveryState, CloseDuringRun, ::testing::ValuesIn(CloseCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(RunnerTest, CloseWhileIdleAndTwiceIsHarmless)
{
    CreateForm("NP\n");
    Tick();
    Form->FormClose();
    Form->FormClose();
    EXPECT_FALSE(Form->Timer1.IsEnabled());
    EXPECT_EQ(Form->MemoStatus.GetLines().back(), "Click on button START to begin program operation");
}

class SilenceNotice : public RunnerTest {
protected:
    const std::string Notice = "Device silent for 1 s: still waiting, STOP ends the run";

    size_t NoticeCount() const
    {
        size_t Count = 0;
        for (const std::string& Line : Form->MemoStatus.GetLines()) Count += Line == Notice;
        return Count;
    }

    // Ticks as the window's timer would for that long.
    void TickFor(int Milliseconds)
    {
        const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
        while (std::chrono::steady_clock::now() < End) {
            Pump(20);
            Tick();
        }
    }
};

TEST_F(SilenceNotice, OnceAfterTheDeviceFallsSilentAndTheRunGoesOnWaiting)
{
    CreateForm("NP\nNP\n");
    Form->SilenceNoticeMs = 1000;
    StartRun();
    Handshake();
    Tick(2); // NP sent; the device keeps quiet
    ASSERT_EQ(DeviceReceived(), "NP");

    TickFor(700);
    EXPECT_EQ(NoticeCount(), 0u);
    TickFor(1800);
    EXPECT_EQ(NoticeCount(), 1u);
    EXPECT_EQ(Form->MemoStatus.GetLines().back(), Notice);
    EXPECT_EQ(Form->RunState, TMainFich::rsCommand);
    EXPECT_TRUE(ErrorBoxes.empty());

    // The device comes back; a second silence is told again (after some
    // other line, or the status list would fold the repeat).
    DeviceSends(".");
    Tick(3);
    ASSERT_EQ(DeviceReceived(), "NP");
    Form->ShowStatus("Verify Bank0");
    TickFor(1300);
    EXPECT_EQ(NoticeCount(), 2u);
}

TEST_F(SilenceNotice, NotBeforeTheDeviceAnswersNorDuringAWaitLine)
{
    CreateForm("wait 3000\nNP\n");
    Form->SilenceNoticeMs = 1000;
    StartRun();
    TickFor(1300); // powering the device is no silence
    EXPECT_EQ(NoticeCount(), 0u);
    Handshake();
    Tick(2);
    TickFor(1500); // the "wait" line waits out its own time
    EXPECT_EQ(NoticeCount(), 0u);
    EXPECT_TRUE(Form->IsRunInProgress());
}

TEST_F(SilenceNotice, OffByDefault)
{
    CreateForm("NP\n");
    StartRun();
    Handshake();
    Tick(2);
    TickFor(1300);
    EXPECT_EQ(NoticeCount(), 0u);
}

} // namespace
} // namespace vardex::test
