/*
 * Checks that an open port switches its driver to low latency, through a serial flag and a timer
 * file in sysfs, and puts both back on close, on loss of the device and on a signal. The fixture
 * replaces the process-wide LowLatencySeam with a driver made of its own members and a scratch
 * folder, so the seam has to be restored after each case. Another test takes the real ioctl path
 * in a probe process with a preloaded library, and the last one measures what an idle event loop
 * costs.
 */
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <linux/serial.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/child_process.h"
#include "common/temp_dir.h"
#include "platform/event_loop.h"
#include "port_fixture.h"
#include "serial/low_latency.h"

namespace vardex::test {
namespace {

// A port that wrote ASYNC_LOW_LATENCY alone, instead of adding it to the word it had read, would
// lose these bits.
constexpr int OtherFlags = ASYNC_SPD_HI | ASYNC_SKIP_TEST; // must survive our changes

// A driver behind TIOCGSERIAL/TIOCSSERIAL, and a sysfs tree in a scratch folder.
class LowLatencyOnPty : public PortOnPty {
protected:
    // Supports answers both requests, Refuses lets the flags be read but fails the write with
    // EPERM, and Lacks fails both with ENOTTY.
    enum class TDriver { Supports, Refuses, Lacks };

    LowLatencyOnPty()
    {
        Saved = LowLatencySeam();
        LowLatencySeam().SysfsRoot = Sysfs.Str();
        // The lambda uses the fixture's members through this, so it must not stay in the seam
        // after the fixture is gone.
        LowLatencySeam().Ioctl = [this](int, unsigned long Request, void* Argument) {
            auto* Serial = static_cast<serial_struct*>(Argument);
            if (Driver == TDriver::Lacks) {
                errno = ENOTTY;
                return -1;
            }
            if (Request == TIOCGSERIAL) {
                *Serial = serial_struct{};
                Serial->flags = Flags;
                return 0;
            }
            if (Driver == TDriver::Refuses) {
                errno = EPERM;
                return -1;
            }
            Flags = Serial->flags;
            // Only accepted writes get here, so an empty history means that the flag word was
            // never changed, not even to the same value.
            FlagHistory.push_back(Flags);
            return 0;
        };
    }
    // This runs before the base class destroys Port. A port still open here would close through
    // the restored seam and not through the fake driver, so the cases close it themselves.
    ~LowLatencyOnPty() override { LowLatencySeam() = Saved; }

    // The latency timer of this pseudo-terminal as an adapter's would be.
    std::string TimerFile()
    {
        // The folder is named after the last part of the slave path: /dev/pts/7 gives
        // 7/latency_timer. The folder is created but the file is not, so a case without SetTimer
        // has no timer.
        const std::string Tty = std::filesystem::path(Pty.SlavePath).filename();
        std::filesystem::create_directories(Sysfs.Path() / Tty);
        return Sysfs.File(Tty + "/latency_timer");
    }
    // Without the line break sysfs adds.
    std::string Timer()
    {
        std::string Text = Sysfs.Read(std::filesystem::path(TimerFile()).lexically_relative(Sysfs.Path()));
        if (!Text.empty() && Text.back() == '\n') Text.pop_back();
        return Text;
    }
    void SetTimer(const std::string& Text)
    {
        Sysfs.Write(std::filesystem::path(TimerFile()).lexically_relative(Sysfs.Path()), Text);
    }

    TTempDir Sysfs{"sysfs"};
    TDriver Driver = TDriver::Supports;
    int Flags = OtherFlags;
    std::vector<int> FlagHistory;
    TLowLatencySeam Saved;
};

TEST_F(LowLatencyOnPty, SetWhileOpenAndRestoredOnClose)
{
    SetTimer("16\n");
    Port.Open();
    EXPECT_EQ(Flags, OtherFlags | ASYNC_LOW_LATENCY);
    EXPECT_EQ(Timer(), "1");
    Port.Close();
    EXPECT_EQ(Flags, OtherFlags);
    EXPECT_EQ(Timer(), "16");
}

TEST_F(LowLatencyOnPty, WhatWasAlreadyLowIsLeftAlone)
{
    // The port may undo only what it changed itself. Clearing the flag on close would take away a
    // setting that was there before it.
    Flags = OtherFlags | ASYNC_LOW_LATENCY;
    SetTimer("1\n");
    Port.Open();
    Port.Close();
    EXPECT_TRUE(FlagHistory.empty()) << "the flag was already set: no write, and none on close";
    EXPECT_EQ(Flags, OtherFlags | ASYNC_LOW_LATENCY);
    EXPECT_EQ(Timer(), "1");
}

TEST_F(LowLatencyOnPty, RefusingOrLackingDriversStillOpen)
{
    // Low latency is optional: neither errno may stop the open or the data. No timer file exists
    // here either, so its absence has to be tolerated too.
    for (TDriver Case : {TDriver::Refuses, TDriver::Lacks}) {
        Driver = Case;
        FlagHistory.clear();
        Port.Open();
        EXPECT_TRUE(Port.Opened());
        Pty.Send("ok\r\n");
        EXPECT_TRUE(Loop.RunUntil([&] { return AllReceived() == "ok\r\n"; }));
        Port.Close();
        // Both rounds share Received. Without this the second would collect "ok\r\nok\r\n" and
        // never match.
        Received.clear();
        EXPECT_EQ(Flags, OtherFlags);
        EXPECT_TRUE(FlagHistory.empty());
    }
}

TEST_F(LowLatencyOnPty, SwitchedOffTouchesNothing)
{
    SetTimer("16\n");
    // Set before Open, because that is when the flag and the timer are changed.
    Port.LowLatency = false;
    Port.Open();
    Port.Close();
    EXPECT_TRUE(FlagHistory.empty());
    EXPECT_EQ(Timer(), "16");
}

TEST_F(LowLatencyOnPty, RestoredWhenTheConnectionIsLost)
{
    SetTimer("16\n");
    std::vector<std::string> AtLoss;
    // Replaces the fixture's handler, so it logs "lost" itself. The values are taken inside the
    // callback because a look after the loop could not tell whether they were restored before or
    // after it.
    Port.OnConnectionLost = [&](TComPort&) {
        AtLoss = {std::to_string(Flags), Timer()};
        Log.push_back("lost");
    };
    Port.Open();
    Pty.CloseMaster();
    ASSERT_TRUE(Loop.RunUntil([&] { return !AtLoss.empty(); }));
    EXPECT_EQ(AtLoss, (std::vector<std::string>{std::to_string(OtherFlags), "16"}))
        << "put back before the front end hears of the loss";
    // The loss has already restored the flags. A second restore would add a third entry to the
    // history.
    Port.Close();
    EXPECT_EQ(FlagHistory, (std::vector<int>{OtherFlags | ASYNC_LOW_LATENCY, OtherFlags})) << "once only";
}

TEST_F(LowLatencyOnPty, RestoredWhenASignalStopsTheCommandLine)
{
    SetTimer("16\n");
    TEventLoop Events;                  // the command line's UI thread, with its SIGTERM handling
    Events.OnInterrupt = [&](auto...) { // with or without the signal number
        Port.Close();
        Events.Quit();
    };
    Port.Open();
    ASSERT_EQ(Timer(), "1");
    // The signal is raised before Run, so the loop has to keep it until it starts. Events must
    // already exist, since the default action of SIGTERM would end the test program.
    ASSERT_EQ(::raise(SIGTERM), 0);
    Events.Run();
    EXPECT_FALSE(Port.Opened());
    EXPECT_EQ(Flags, OtherFlags);
    EXPECT_EQ(Timer(), "16");
}

TEST_F(LowLatencyOnPty, AdviceOnceWhenTheTimerMayNotBeWritten)
{
    // A read-only sysctl refuses writes even to root; it reads as a number above 1.
    const char* ReadOnly = "/proc/sys/kernel/ngroups_max";
    const int Probe = ::open(ReadOnly, O_WRONLY);
    ASSERT_LT(Probe, 0) << ReadOnly << " is writable here: the test cannot refuse a write";
    // The link takes the place of the timer file, so reads give the sysctl's number and writes are
    // refused.
    std::filesystem::create_symlink(ReadOnly, TimerFile());

    std::vector<std::string> Advice;
    Port.OnLowLatencyAdvice = [&](const std::string& Text) { Advice.push_back(Text); };
    TComPort Second; // the advice is per process, not per port
    Second.Port = Pty.SlavePath;
    Second.OnLowLatencyAdvice = Port.OnLowLatencyAdvice;
    Port.Open();
    EXPECT_EQ(Flags, OtherFlags | ASYNC_LOW_LATENCY) << "the flag is set all the same";
    // An open port holds the device exclusively, so the first must close before Second can open
    // it.
    Port.Close();
    Second.Open();
    Second.Close();
    ASSERT_EQ(Advice.size(), 1u);
    EXPECT_NE(Advice[0].find("contrib/99-vardex-low-latency.rules"), std::string::npos);
    EXPECT_NE(Advice[0].find("/etc/udev/rules.d/"), std::string::npos);
}

// A process of its own, its pseudo-terminal made to look like a USB adapter
// by a preloaded library: the real ioctl path, and what it costs.
TEST(FakeAdapter, LowLatencyWhileOpenAndModemLinesOnlyForAListener)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a preloaded ioctl interposer and a sanitizer runtime cannot share the probe; "
                    "the plain build runs this test";
#endif
    struct TCase {
        const char* Listen;
        const char* Log;
    };
    // Counters that never move: one reading of the lines serves a listener for good.
    const TCase Cases[] = {{"", "low_latency 1\nlow_latency 0\ntiocmget 0\n"},
                           {"lines", "low_latency 1\nlow_latency 0\ntiocmget 2\n"}};
    for (const TCase& Case : Cases) {
        TPtyPair Pty;
        TTempDir Dir("adapter");
        const std::string Log = Dir.File("log");
        // Ends after 50 answers, the count given to the probe below. If the probe fails early, the
        // 5-second poll limit ends the thread, so the join cannot hang.
        std::thread Device([&] { // answers every byte with "."
            std::string Got;
            for (int Answered = 0; Answered < 50;) {
                pollfd Fd{Pty.Master, POLLIN, 0};
                if (::poll(&Fd, 1, 5000) <= 0) return;
                Got = Pty.Drain();
                for (std::size_t I = 0; I < Got.size(); ++I, ++Answered) Pty.Send(".");
            }
        });
        TSpawnOptions Options;
        Options.Env = {std::string("LD_PRELOAD=") + FAKE_ADAPTER, "VARDEX_FAKE_ADAPTER_LOG=" + Log,
                       "VARDEX_FAKE_ADAPTER_TIOCMGET_US=0"};
        std::vector<std::string> Argv{OPEN_PROBE, Pty.SlavePath, "50"};
        if (*Case.Listen) Argv.push_back(Case.Listen);
        // The adapter writes its tiocmget line only when the probe exits, so the log is complete
        // once this returns.
        const TProcessResult Result = RunProcess(Argv, 20, Options);
        Device.join();
        EXPECT_EQ(Result.Out, "exchanged 50") << Result.Err;
        EXPECT_EQ(Dir.Read("log"), Case.Log) << "listening: " << Case.Listen;
    }
}

// The command line's loop while it only waits for its timer.
TEST(EventLoop, SleepsBetweenTicks)
{
    TEventLoop Events;
    const auto Start = std::chrono::steady_clock::now();
    int Ticks = 0;
    const auto Timer = Events.AddTimer([&] {
        ++Ticks;
        if (std::chrono::steady_clock::now() - Start >= 2s) Events.Quit();
    });
    Events.SetTimer(Timer, true, 10);
    const auto Cpu = ProcessCpuDuring([&] { Events.Run(); });
    EXPECT_LT(Cpu, 100ms) << "5 % of a 2-second wait";
    // Two seconds at 10 ms make about 200 ticks; 150 leaves room for late ones on a busy machine.
    EXPECT_GE(Ticks, 150) << "the timer must still tick about every 10 ms";
}

} // namespace
} // namespace vardex::test
