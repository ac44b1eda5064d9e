#pragma once
// vardex-cli against vardex-devsim over a pseudo-terminal.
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
        return DevicePath;
    }

    TProcessResult RunCli(const std::string& ScriptText, std::vector<std::string> Options = {}, double Deadline = 60)
    {
        WriteFile("script.ini", ScriptText);
        std::vector<std::string> Argv = {VARDEX_CLI, "--port", DevicePath, "--base-dir", Dir};
        Argv.insert(Argv.end(), Options.begin(), Options.end());
        Argv.push_back(Dir + "/script.ini");
        return RunProcess(Argv, Deadline);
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
