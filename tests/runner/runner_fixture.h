#pragma once
// The runner with its real port on a pseudo-terminal; the test plays the
// device on the other end and the UI thread's loop by hand.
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

#include "common/pty_pair.h"
#include "common/temp_dir.h"
#include "platform/handover.h"
#include "runner/main_fich.h"

namespace vardex::test {

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override { Pty.MakeRaw(); }

    void TearDown() override { Form.reset(); }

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
        Pty.Send(Text);
        Pump();
    }

    // Everything the updater has written to the line so far.
    std::string DeviceReceived()
    {
        Pump();
        return Pty.Drain();
    }

    // From idle to the handshake: START, load, open, start of run.
    void StartRun()
    {
        Tick(); // idle
        Form->StartClick();
        Tick(3); // load and open, opened, start of run
        ASSERT_EQ(Form->RunState, TMainFich::rsCommand);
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
        ASSERT_EQ(Form->RunState, TMainFich::rsNextLine);
    }

    test::TTempDir Scratch{"runner"};
    const std::string Dir = Scratch.Str() + "/";
    TPtyPair Pty;
    // The device's end and the line the runner opens; a test may close Master.
    int& Master = Pty.Master;
    const std::string& SlavePath = Pty.SlavePath;
    std::unique_ptr<TMainFich> Form;
    std::vector<std::string> ErrorBoxes;
};

} // namespace vardex::test
