// vardex-updater itself on an X server with a window manager, which the
// offscreen platform cannot stand in for: the window closed by the window
// manager or destroyed by another client, signals, the X connection killed,
// and real key events with the server's own auto-repeat. The test starts
// Xvfb and openbox itself and drives the window with xdotool; the simulated
// device on a pseudo-terminal made to look like a USB adapter (the fake
// adapter, preloaded into the window) tells whether the port was closed and
// its low-latency mode put back.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/child_process.h"
#include "common/temp_dir.h"
#include "version.h"

namespace vardex::test {
namespace {

using namespace std::chrono_literals;

const std::string Title = "Stellmark Vardex Updater";

std::vector<std::string> Words(const std::string& Text)
{
    std::istringstream In(Text);
    std::vector<std::string> Result;
    for (std::string Word; In >> Word;) Result.push_back(Word);
    return Result;
}

bool Eventually(const std::function<bool()>& Done, std::chrono::milliseconds Limit)
{
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    while (!Done()) {
        if (std::chrono::steady_clock::now() > Deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string ReadAll(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// An X server of its own, with openbox managing it.
class TDesktop {
public:
    TDesktop()
    {
        for (const char* Tool : {XVFB, OPENBOX, XDOTOOL, WMCTRL})
            if (::access(Tool, X_OK) != 0) {
                Problem = std::string(Tool) + " is missing: scripts/install-deps.sh installs it";
                return;
            }
        // The server picks a free display and writes its number when it takes connections.
        Server = std::make_unique<TChildProcess>(
            std::vector<std::string>{XVFB, "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        const std::string Number = Server->ReadLine(15);
        if (Number.empty()) {
            Problem = "Xvfb did not start";
            return;
        }
        Display = ":" + Number;
        Manager = std::make_unique<TChildProcess>(std::vector<std::string>{OPENBOX}, Options());
        if (!Eventually([&] { return Run({WMCTRL, "-m"}).ExitStatus == 0; }, 10s))
            Problem = "openbox did not take the display";
    }
    ~TDesktop()
    {
        // Asked to go, so that the display's lock files go with them.
        for (auto* Child : {&Manager, &Server})
            if (*Child) {
                (*Child)->Signal(SIGTERM);
                (*Child)->Wait(5);
            }
    }

    TSpawnOptions Options(std::vector<std::string> Env = {}) const
    {
        Env.push_back("DISPLAY=" + Display);
        return {"", Env};
    }
    TProcessResult Run(const std::vector<std::string>& Argv) const { return RunProcess(Argv, 10, Options()); }

    std::string Problem;
    std::string Display;

private:
    std::unique_ptr<TChildProcess> Server;
    std::unique_ptr<TChildProcess> Manager;
};

TDesktop* Desktop = nullptr;

class WindowOnDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Desktop = new TDesktop; }
    static void TearDownTestSuite()
    {
        delete Desktop;
        Desktop = nullptr;
    }

    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "the window runs with the fake USB adapter preloaded, which cannot share its process with "
                        "a sanitizer runtime; the plain build runs these tests";
#endif
        ASSERT_TRUE(Desktop->Problem.empty()) << Desktop->Problem;
        for (const char* Image : {"boot.hex", "bank0.hex", "bank3.hex"})
            std::filesystem::copy_file(std::string(EXAMPLES_DIR) + "/" + Image, Dir.File(Image));
    }

    void TearDown() override
    {
        Window.reset();
        Device.reset();
    }

    // The simulated device; DevicePath is its line.
    void StartDevice(std::vector<std::string> Options)
    {
        std::vector<std::string> Argv = {VARDEX_DEVSIM, "--quiet", "--log", Dir.File("device.log")};
        Argv.insert(Argv.end(), Options.begin(), Options.end());
        Device = std::make_unique<TChildProcess>(Argv);
        DevicePath = Device->ReadLine(5);
        ASSERT_EQ(DevicePath.rfind("/dev/", 0), 0u) << "the simulator printed no device path";
    }

    // The program, with COM1 led to Port and the fake adapter preloaded; WindowId is its main window.
    void StartWindow(const std::string& Port, const std::string& Script = "P0 bank0.hex\n")
    {
        Dir.Write("script.ini", Script);
        TSpawnOptions Options =
            Desktop->Options({"QT_QPA_PLATFORM=xcb", "VARDEX_COM1=" + Port, std::string("LD_PRELOAD=") + FAKE_ADAPTER,
                              "VARDEX_FAKE_ADAPTER_LOG=" + Dir.File("adapter.log"), "VARDEX_FAKE_ADAPTER_TIOCMGET_US=0",
                              "XDG_RUNTIME_DIR=" + Dir.Str()});
        Options.WorkDir = Dir.Str();
        Window = std::make_unique<TChildProcess>(
            std::vector<std::string>{VARDEX_UPDATER, "--base-dir", Dir.Str(), Dir.File("script.ini")}, Options);
        ASSERT_TRUE(Eventually([&] { return !(WindowId = FindWindow("Device Id")).empty(); }, 10s))
            << "no window appeared";
        Xdo("windowactivate --sync " + WindowId);
    }

    // The first of the program's windows on screen whose title matches Pattern.
    std::string FindWindow(const std::string& Pattern) const
    {
        const TProcessResult Found = Desktop->Run(
            {XDOTOOL, "search", "--all", "--onlyvisible", "--pid", std::to_string(Window->Pid()), "--name", Pattern});
        const std::vector<std::string> Ids = Words(Found.Out);
        return Ids.empty() ? std::string() : Ids.front();
    }

    // Runs xdotool with Arguments; %W stands for the main window.
    void Xdo(const std::string& Arguments)
    {
        std::vector<std::string> Argv = {XDOTOOL};
        for (std::string Word : Words(Arguments)) Argv.push_back(Word == "%W" ? WindowId : Word);
        const TProcessResult Result = Desktop->Run(Argv);
        EXPECT_EQ(Result.ExitStatus, 0) << "xdotool " << Arguments << ": " << Result.Err;
    }

    std::string WindowTitle() const { return Desktop->Run({XDOTOOL, "getwindowname", WindowId}).Out; }
    // The title names the device only while a run has it in hand.
    bool DeviceInHand() const { return WindowTitle().find("Device Id : 1A2B") != std::string::npos; }

    // Each run starts with the handshake byte.
    std::size_t RunsStarted() const
    {
        const std::string Sent = ReadAll(Dir.File("device.log"));
        return static_cast<std::size_t>(std::count(Sent.begin(), Sent.end(), '%'));
    }
    std::size_t RecordsSent() const
    {
        const std::string Sent = ReadAll(Dir.File("device.log"));
        return static_cast<std::size_t>(std::count(Sent.begin(), Sent.end(), ':'));
    }

    // The changes of the adapter's low-latency mode, in order.
    std::string LatencyChanges() const
    {
        std::string Changes;
        std::istringstream In(ReadAll(Dir.File("adapter.log")));
        for (std::string Line; std::getline(In, Line);)
            if (Line.rfind("low_latency ", 0) == 0) Changes += (Changes.empty() ? "" : ", ") + Line;
        return Changes;
    }

    // Another program can take the line at once.
    bool LineFree() const
    {
        const int Fd = ::open(DevicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (Fd < 0) return false;
        const bool Locked = ::flock(Fd, LOCK_EX | LOCK_NB) == 0;
        ::close(Fd);
        return Locked;
    }

    TTempDir Dir{"desktop"};
    std::string DevicePath;
    std::string WindowId;
    std::unique_ptr<TChildProcess> Device;
    std::unique_ptr<TChildProcess> Window;
};

// Every way of ending the program, idle and half-way through an upload.
enum class TWay { WindowManagerKey, WindowManagerRequest, Destroyed, XConnectionKilled, Term, Int, Hup };

struct TEnding {
    const char* Name;
    TWay Way;
    int ExitStatus;
};

const TEnding Endings[] = {
    {"AltF4", TWay::WindowManagerKey, 0},   {"WmctrlClose", TWay::WindowManagerRequest, 0},
    {"WindowClose", TWay::Destroyed, 0},    {"WindowKill", TWay::XConnectionKilled, 1},
    {"SIGTERM", TWay::Term, 128 + SIGTERM}, {"SIGINT", TWay::Int, 128 + SIGINT},
    {"SIGHUP", TWay::Hup, 128 + SIGHUP},
};

void PrintTo(const TEnding& Case, std::ostream* Out) { *Out << Case.Name; }

class Ending : public WindowOnDesktop, public ::testing::WithParamInterface<std::tuple<TEnding, bool>> {};

TEST_P(Ending, StopsTheRunClosesThePortAndExits)
{
    const auto& [Case, MidUpload] = GetParam();
    // Each record answered 30 ms late: the upload lasts seconds.
    StartDevice({"--delay-ms", "30"});
    StartWindow(DevicePath);
    if (MidUpload) {
        Xdo("key Return");
        ASSERT_TRUE(Eventually([&] { return RecordsSent() >= 3; }, 10s)) << "the upload did not start";
    }
    switch (Case.Way) {
    case TWay::WindowManagerKey: Xdo("windowactivate --sync %W key alt+F4"); break;
    case TWay::WindowManagerRequest: EXPECT_EQ(Desktop->Run({WMCTRL, "-i", "-c", WindowId}).ExitStatus, 0); break;
    case TWay::Destroyed: Xdo("windowclose %W"); break;
    case TWay::XConnectionKilled: Xdo("windowkill %W"); break;
    case TWay::Term: Window->Signal(SIGTERM); break;
    case TWay::Int: Window->Signal(SIGINT); break;
    case TWay::Hup: Window->Signal(SIGHUP); break;
    }
    const std::optional<TProcessResult> Ended = Window->WaitFor(8);
    ASSERT_TRUE(Ended) << "the program goes on after " << Case.Name;
    EXPECT_EQ(Ended->ExitStatus, Case.ExitStatus) << Ended->Err;
    EXPECT_EQ(LatencyChanges(), MidUpload ? "low_latency 1, low_latency 0" : "");
    EXPECT_TRUE(LineFree());
}

INSTANTIATE_TEST_SUITE_P(Ways, Ending, ::testing::Combine(::testing::ValuesIn(Endings), ::testing::Bool()),
                         [](const auto& Info) {
                             return std::string(std::get<0>(Info.param).Name) +
                                    (std::get<1>(Info.param) ? "_MidUpload" : "_Idle");
                         });

// Real key events on START, each case starting one run. Steps are xdotool
// commands, "running" waits for the run to have the device; the device
// erases for half a minute.
struct TKeyCase {
    const char* Name;
    std::vector<std::string> Steps;
    bool Running;
};

const TKeyCase KeyCases[] = {
    {"KeypadEnterStarts", {"key KP_Enter"}, true},
    {"ReturnHeldStartsOneRunAndDoesNotStopIt", {"keydown Return sleep 2.5 keyup Return"}, true},
    {"SpaceHeldLikewise", {"keydown space sleep 2.5 keyup space"}, true},
    {"TapsDuringTheRunDoNotStopIt",
     {"key Return", "running", "key Return sleep 0.2 key space sleep 0.2 key KP_Enter"},
     true},
    {"KeyLetGoWithinTheSecondDoesNotStopIt", {"key Return", "running", "keydown Return sleep 0.5 keyup Return"}, true},
    {"KeyHeldASecondStopsIt", {"key Return", "running", "keydown Return sleep 1.6 keyup Return"}, false},
    {"KeypadEnterHeldASecondStopsIt", {"key KP_Enter", "running", "keydown KP_Enter sleep 1.6 keyup KP_Enter"}, false},
    // START is at (180, 173) in the client area, under the menu bar.
    {"MouseStopsAtOnce", {"key Return", "running", "sleep 0.5 mousemove --window %W 264 215 click 1"}, false},
};

void PrintTo(const TKeyCase& Case, std::ostream* Out) { *Out << Case.Name; }

class Keys : public WindowOnDesktop, public ::testing::WithParamInterface<TKeyCase> {};

TEST_P(Keys, OnStart)
{
    const TKeyCase& Case = GetParam();
    StartDevice({"--erase-ms", "30000"});
    StartWindow(DevicePath);
    for (const std::string& Step : Case.Steps) {
        if (Step == "running")
            ASSERT_TRUE(Eventually([&] { return DeviceInHand(); }, 5s)) << "no run started";
        else
            Xdo(Step);
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(RunsStarted(), 1u);
    EXPECT_EQ(DeviceInHand(), Case.Running) << WindowTitle();
    EXPECT_EQ(LatencyChanges(), Case.Running ? "low_latency 1" : "low_latency 1, low_latency 0");
}

INSTANTIATE_TEST_SUITE_P(Table, Keys, ::testing::ValuesIn(KeyCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The error box keeps the explanation; the window manager's close while it
// is open closes the window once OK is pressed. With VARDEX_SCREENSHOT_DIR
// set, the box and the status list after OK are saved there.
TEST_F(WindowOnDesktop, ErrorBoxThenCloseAfterIt)
{
    const char* Shots = std::getenv("VARDEX_SCREENSHOT_DIR");
    auto Shot = [&](const std::string& Name, const std::vector<std::string>& Windows) {
        if (!Shots) return;
        int Left = 1 << 20, Top = 1 << 20, Right = 0, Bottom = 0;
        for (const std::string& Id : Windows) {
            int X = 0, Y = 0, Width = 0, Height = 0, Frame[4] = {};
            std::istringstream In(Desktop->Run({XWININFO, "-id", Id}).Out);
            for (std::string Line; std::getline(In, Line);) {
                std::sscanf(Line.c_str(), " Absolute upper-left X: %d", &X);
                std::sscanf(Line.c_str(), " Absolute upper-left Y: %d", &Y);
                std::sscanf(Line.c_str(), " Width: %d", &Width);
                std::sscanf(Line.c_str(), " Height: %d", &Height);
            }
            // Left, right, top, bottom: what the window manager draws around it.
            const std::string Extents = Desktop->Run({XPROP, "-id", Id, "_NET_FRAME_EXTENTS"}).Out;
            std::sscanf(Extents.c_str(), "%*[^=]= %d, %d, %d, %d", &Frame[0], &Frame[1], &Frame[2], &Frame[3]);
            Left = std::min(Left, X - Frame[0]);
            Top = std::min(Top, Y - Frame[2]);
            Right = std::max(Right, X + Width + Frame[1]);
            Bottom = std::max(Bottom, Y + Height + Frame[3]);
        }
        const std::string Crop = std::to_string(Right - Left) + "x" + std::to_string(Bottom - Top) + "+" +
                                 std::to_string(Left) + "+" + std::to_string(Top);
        EXPECT_EQ(Desktop->Run({IMPORT, "-window", "root", "-crop", Crop, "+repage", std::string(Shots) + "/" + Name})
                      .ExitStatus,
                  0);
    };
    StartWindow("/nonexistent/vardex-port");
    auto Box = [&] { return FindWindow("^" + Title + "$"); };

    Xdo("key Return");
    std::string BoxId;
    ASSERT_TRUE(Eventually([&] { return !(BoxId = Box()).empty(); }, 5s)) << "no error box";
    Shot("window_error_box.png", {WindowId, BoxId});
    Xdo("key Return");
    ASSERT_TRUE(Eventually([&] { return Box().empty(); }, 5s));
    std::this_thread::sleep_for(700ms); // the prompt follows at the next tick
    Shot("window_error_after_ok.png", {WindowId});

    Xdo("key Return");
    ASSERT_TRUE(Eventually([&] { return !Box().empty(); }, 5s)) << "no error box the second time";
    EXPECT_EQ(Desktop->Run({WMCTRL, "-i", "-c", WindowId}).ExitStatus, 0);
    std::this_thread::sleep_for(500ms);
    ASSERT_FALSE(Window->WaitFor(0)) << "the window went with its error box unread";
    EXPECT_FALSE(Box().empty());
    Xdo("key Return");
    const std::optional<TProcessResult> Ended = Window->WaitFor(5);
    ASSERT_TRUE(Ended) << "the close asked for during the box was lost";
    EXPECT_EQ(Ended->ExitStatus, 0) << Ended->Err;
}

// Answered before Qt starts: with no display at all, the program prints and ends.
TEST(WithoutDisplay, HelpAndVersion)
{
    struct TCase {
        std::vector<std::string> Arguments;
        std::string Begins;
    };
    const TCase Cases[] = {
        {{"--help"}, "usage: vardex-updater [--base-dir DIR] [SCRIPT]\n"},
        {{"--base-dir", "/tmp", "--help"}, "usage: vardex-updater [--base-dir DIR] [SCRIPT]\n"},
        {{"--version"}, std::string("vardex-updater ") + VARDEX_VERSION + "\n"},
    };
    for (const TCase& Case : Cases) {
        std::vector<std::string> Argv = {VARDEX_UPDATER};
        Argv.insert(Argv.end(), Case.Arguments.begin(), Case.Arguments.end());
        const TProcessResult Result =
            RunProcess(Argv, 10, {"", {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"}});
        EXPECT_EQ(Result.ExitStatus, 0) << Case.Arguments.front() << ": " << Result.Err;
        EXPECT_EQ(Result.Out.substr(0, Case.Begins.size()), Case.Begins) << Case.Arguments.front();
        EXPECT_EQ(Result.Err, "");
    }
}

} // namespace
} // namespace vardex::test
