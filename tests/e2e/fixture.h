#pragma once
// vardex-cli against vardex-devsim over a pseudo-terminal. Built with
// VARDEX_UNDER_WINE, the program under test is the Windows vardex-cli.exe
// named by $VARDEX_WINDOWS_CLI, run by Wine in $WINEPREFIX; its COM1 follows
// the simulator's pseudo-terminal through the link $WINEPREFIX/com1.device
// (scripts/wine-com-port.sh). Wine's WaitCommEvent needs the modem lines
// that a pseudo-terminal lacks: the fake adapter, preloaded, gives them, at
// no transfer cost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/temp_dir.h"

namespace vardex::test {

class CliAgainstDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef VARDEX_UNDER_WINE
        for (const char* Needed : {"VARDEX_WINDOWS_CLI", "WINEPREFIX"})
            if (const char* Value = std::getenv(Needed); Value == nullptr || *Value == '\0')
                GTEST_FAIL() << Needed << " must be set: these tests drive the Windows build under Wine";
#endif
        for (const char* Image : {"boot.hex", "bank0.hex", "bank3.hex"})
            std::filesystem::copy_file(std::string(EXAMPLES_DIR) + "/" + Image, Dir + "/" + Image);
    }

    void TearDown() override { Device.reset(); }

    void WriteFile(const std::string& Name, const std::string& Text)
    {
        std::ofstream(Dir + "/" + Name, std::ios::binary) << Text;
    }

    std::string ReadFile(const std::string& Path)
    {
        std::ifstream In(Path, std::ios::binary);
        return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
    }

    // Starts the simulated device; returns the path of its line.
    std::string StartDevice(std::vector<std::string> Options = {})
    {
        std::vector<std::string> Argv = {VARDEX_DEVSIM, "--quiet", "--dump", Dir};
        Argv.insert(Argv.end(), Options.begin(), Options.end());
        Device = std::make_unique<TChildProcess>(Argv);
        DevicePath = Device->ReadLine(5);
        EXPECT_FALSE(DevicePath.empty()) << "the simulator printed no device path";
#ifdef VARDEX_UNDER_WINE
        // Replaced in one step: a link that is briefly missing would fail an open.
        const std::filesystem::path Link = std::filesystem::path(std::getenv("WINEPREFIX")) / "com1.device";
        const std::filesystem::path Fresh = Link.string() + ".new";
        std::filesystem::remove(Fresh);
        std::filesystem::create_symlink(DevicePath, Fresh);
        std::filesystem::rename(Fresh, Link);
#endif
        return DevicePath;
    }

    // The command line that runs the program under test with Args.
    static std::vector<std::string> Cli(std::vector<std::string> Args)
    {
#ifdef VARDEX_UNDER_WINE
        std::vector<std::string> Argv = {"/usr/bin/env", std::string("LD_PRELOAD=") + WINE_PRELOAD,
                                         "VARDEX_FAKE_ADAPTER_TIOCMGET_US=0", "wine",
                                         std::getenv("VARDEX_WINDOWS_CLI")};
#else
        std::vector<std::string> Argv = {VARDEX_CLI};
#endif
        Argv.insert(Argv.end(), Args.begin(), Args.end());
        return Argv;
    }

    // The port the program is told to open: the simulator's line.
    std::string CliPort() const
    {
#ifdef VARDEX_UNDER_WINE
        return "COM1";
#else
        return DevicePath;
#endif
    }

    TProcessResult RunCli(const std::string& ScriptText, std::vector<std::string> Options = {}, double Deadline = 60)
    {
        WriteFile("script.ini", ScriptText);
        std::vector<std::string> Args = {"--port", CliPort(), "--base-dir", Dir};
        Args.insert(Args.end(), Options.begin(), Options.end());
        Args.push_back(Dir + "/script.ini");
        return RunProcess(Cli(Args), Deadline);
    }

    // The 64 KiB memory image an Intel HEX file describes, built by srec_cat.
    std::string ExpectedImage(const std::string& HexName)
    {
        const std::string Out = Dir + "/" + HexName + ".expected";
        const std::string Command = std::string(SREC_CAT) + " " + Dir + "/" + HexName +
                                    " -intel -fill 0xFF 0x0000 0x10000 -o " + Out + " -binary";
        EXPECT_EQ(std::system(Command.c_str()), 0) << Command;
        return ReadFile(Out);
    }

    static std::string LastLine(const std::string& Text)
    {
        const auto Lines = SplitLines(Text);
        return Lines.empty() ? std::string() : Lines.back();
    }

    TTempDir Scratch{"e2e"};
    const std::string Dir = Scratch.Str();
    std::string DevicePath;
    std::unique_ptr<TChildProcess> Device;
};

} // namespace vardex::test
