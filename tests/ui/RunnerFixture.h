#pragma once
// The runner with its real port on a pseudo-terminal; the test plays the
// device on the other end and the UI thread's loop by hand.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/handover.h"
#include "ui/main_fich.h"

namespace vardex::test {

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char Template[] = "/tmp/vardex-runner-XXXXXX";
        Dir = std::string(mkdtemp(Template)) + "/";
        int Slave = -1;
        char Name[256] = {};
        ASSERT_EQ(openpty(&Master, &Slave, Name, nullptr, nullptr), 0);
        termios Raw{};
        tcgetattr(Master, &Raw);
        cfmakeraw(&Raw);
        tcsetattr(Master, TCSANOW, &Raw);
        close(Slave);
        SlavePath = Name;
        fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
    }

    void TearDown() override
    {
        Form.reset();
        if (Master >= 0) close(Master);
        std::error_code Ignored;
        std::filesystem::remove_all(Dir, Ignored);
    }

    void CreateForm(const std::string& ScriptText)
    {
        std::ofstream(Dir + "script.ini", std::ios::binary) << ScriptText;
        TMainFich::TStartup Startup;
        Startup.ExecutableDir = Dir;
        Startup.WorkingDirectory = Dir;
        Form = std::make_unique<TMainFich>(Startup);
        Form->PortOverride = SlavePath;
        Form->ShowErrorBox = [this](const std::string& Text) { ErrorBoxes.push_back(Text); };
    }

    // Lets the port's hand-overs run for a moment, as the UI loop would.
    void Pump(int Milliseconds = 30)
    {
        const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
        while (std::chrono::steady_clock::now() < End) {
            MainThread().RunPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void Tick(int Times = 1)
    {
        for (int I = 0; I < Times; ++I) Form->Timer1Timer();
    }

    void DeviceSends(const std::string& Text)
    {
        ASSERT_EQ(write(Master, Text.data(), Text.size()), static_cast<ssize_t>(Text.size()));
        Pump();
    }

    // Everything the updater has written to the line so far.
    std::string DeviceReceived()
    {
        Pump();
        std::string Text;
        char Buffer[4096];
        ssize_t N;
        while ((N = read(Master, Buffer, sizeof Buffer)) > 0) Text.append(Buffer, static_cast<size_t>(N));
        return Text;
    }

    // From idle to the handshake: START, load, open, start of run.
    void StartRun()
    {
        Tick(); // idle
        Form->StartClick();
        Tick(3); // load and open, opened, start of run
        ASSERT_EQ(Form->RunState, 10);
    }

    // The boot loader's side of "SYN" for device 0x1A2B.
    void Handshake()
    {
        DeviceSends("%");
        ASSERT_EQ(DeviceReceived(), "%");
        DeviceSends(".");
        ASSERT_EQ(DeviceReceived(), "28");
        DeviceSends(".");
        DeviceSends("40001A2B0000.");
        Tick();
        ASSERT_EQ(Form->RunState, 9);
    }

    std::string Dir;
    std::string SlavePath;
    int Master = -1;
    std::unique_ptr<TMainFich> Form;
    std::vector<std::string> ErrorBoxes;
};

} // namespace vardex::test
