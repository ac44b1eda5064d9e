/*
 * Starts the command-line program against a simulated device that hangs up at one chosen point,
 * and measures how soon and at what CPU cost the run ends with an error. Each table entry reaches
 * the test as its parameter, which supplies the simulator's --fault option and the script. The
 * helpers watch both processes through /proc, so the clock starts at the hang-up itself and not at
 * the start of the run. The program is reaped only after its CPU time has been read.
 */
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "fixture.h"

namespace vardex::test {
namespace {

using Clock = std::chrono::steady_clock;

// 'Z' once the process has ended and waits to be reaped (its CPU times are
// still readable then), 0 once it is gone.
char ProcessState(pid_t Pid)
{
    std::ifstream In("/proc/" + std::to_string(Pid) + "/stat");
    const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or ')', so only the last
    // ')' surely ends it. In "42 (a) b) S 1" that is the one before " S", and two characters on
    // stands the state.
    const size_t NameEnd = Text.rfind(')');
    return NameEnd == std::string::npos || NameEnd + 2 >= Text.size() ? 0 : Text[NameEnd + 2];
}

bool Ended(pid_t Pid)
{
    const char State = ProcessState(Pid);
    return State == 'Z' || State == 'X' || State == 0;
}

// The simulator has closed its end of the line (it exits right after, but a
// sanitizer build may take a while to).
bool HungUp(pid_t Pid)
{
    if (Ended(Pid)) return true;
    std::error_code Error;
    // With the error code, a /proc entry that has gone since the check above gives an empty loop,
    // which counts as hung up. An open pseudo-terminal master shows as a link to /dev/ptmx.
    for (const auto& Fd : std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", Error))
        if (std::filesystem::read_symlink(Fd.path(), Error) == "/dev/ptmx") return false;
    return true;
}

struct TVanishCase {
    const char* Where;
    const char* Fault; // the simulator hangs up at this point
    const char* Script;
};

// boot.hex has 130 lines and bank3.hex 190, each answered on its own.
const std::vector<TVanishCase> VanishCases = {
    {"handshake", "hello:disconnect", "NP\n"},
    {"type", "type:disconnect", "NP\n"},
    {"identification", "ident:disconnect", "NP\n"},
    {"PB", "PB:disconnect", "PB boot.hex\n"},
    {"boot erase", "boot-erase:disconnect", "PB boot.hex\n"},
    {"first boot line", "boot-line:disconnect:1", "PB boot.hex\n"},
    {"middle boot line", "boot-line:disconnect:65", "PB boot.hex\n"},
    {"last boot line", "boot-line:disconnect:130", "PB boot.hex\n"},
    {"boot verify", "boot-sum:disconnect", "PB boot.hex\n"},
    {"P", "P:disconnect", "P3 bank3.hex\n"},
    {"bank erase", "erase:disconnect", "P3 bank3.hex\n"},
    {"first bank line", "line:disconnect:1", "P3 bank3.hex\n"},
    {"middle bank line", "line:disconnect:95", "P3 bank3.hex\n"},
    {"last bank line", "line:disconnect:190", "P3 bank3.hex\n"},
    {"bank verify", "sum:disconnect", "P3 bank3.hex\n"},
    {"D", "D:disconnect", "D3\n"},
    {"F", "F:disconnect", "F3\n"},
    {"V", "V:disconnect", "V3 0203\n"},
    {"V version data", "V-data:disconnect", "V3 0203\n"},
    {"T", "T:disconnect", "T3 0203\n"},
    {"T version data", "T-data:disconnect", "T3 0203\n"},
    {"UV", "UV:disconnect", "UV 0401\n"},
    {"UV version data", "UV-data:disconnect", "UV 0401\n"},
    {"RS", "RS:disconnect", "RS\n"},
    {"NP", "NP:disconnect", "NP\n"},
    {"wait", "NP:leave", "NP\nwait 3000\nNP\n"},
    {"FI", "FI:disconnect", "NP\n"},
};

// GoogleTest finds this by argument-dependent lookup; without it, the parameter would be printed
// as raw bytes.
void PrintTo(const TVanishCase& Case, std::ostream* Out) { *Out << Case.Fault; }

class DeviceVanishing : public CliAgainstDevice, public ::testing::WithParamInterface<TVanishCase> {};

// The device vanishes at every point of a run it can name: each run ends with
// "Connection lost on ..." within a second, without spinning while it notices.
TEST_P(DeviceVanishing, EndsTheRunPromptly)
{
    const TVanishCase& Case = GetParam();
    {
        Device =
            std::make_unique<TChildProcess>(std::vector<std::string>{VARDEX_DEVSIM, "--quiet", "--fault", Case.Fault});
        DevicePath = Device->ReadLine(5);
        ASSERT_FALSE(DevicePath.empty());
        WriteFile("script.ini", Case.Script);
        TChildProcess Cli({VARDEX_CLI, "--port", DevicePath, "--base-dir", Dir, Dir + "/script.ini"});

        const auto GiveUp = Clock::now() + std::chrono::seconds(30);
        // Polling each millisecond fixes the moment of the hang-up closely. A program that ends
        // first also stops the wait, so a fault that is not reached fails at once instead of after
        // 30 s.
        while (!HungUp(Device->Pid()) && !Ended(Cli.Pid()) && Clock::now() < GiveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(HungUp(Device->Pid()))
            << (Ended(Cli.Pid()) ? "the run ended before the device hung up" : "the device never hung up");
        const auto Vanished = Clock::now();
        const double CpuBefore = Cli.CpuSeconds();

        // The limit is wider than the one second allowed below, so a slow run is reported with its
        // real time.
        while (!Ended(Cli.Pid()) && Clock::now() < Vanished + std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double Seconds = std::chrono::duration<double>(Clock::now() - Vanished).count();
        // This must come before Wait, which reaps the process and with it the CPU times. A run
        // that has not ended gets 99, which fails the limit below.
        const double Cpu = Ended(Cli.Pid()) ? Cli.CpuSeconds() - CpuBefore : 99;
        const auto Result = Cli.Wait(5);
        Device.reset();

        EXPECT_NE(Result.ExitStatus, 0);
        EXPECT_EQ(LastLine(Result.Err), "Connection lost on " + DevicePath);
        EXPECT_LT(Seconds, 1.0);
        EXPECT_LT(Cpu, 0.050);
        std::printf("  %-18s ended %4.0f ms after the hang-up, %3.0f ms CPU\n", Case.Where, Seconds * 1000, Cpu * 1000);
    }
}

INSTANTIATE_TEST_SUITE_P(AtEveryPoint, DeviceVanishing, ::testing::ValuesIn(VanishCases),
                         [](const ::testing::TestParamInfo<TVanishCase>& Info) {
                             std::string Name;
                             // Test names may hold only letters, digits and underscores: "first
                             // boot line" becomes "first_boot_line". Two entries must not end up
                             // with the same name.
                             for (const char* C = Info.param.Where; *C; ++C)
                                 Name += std::isalnum(static_cast<unsigned char>(*C)) ? *C : '_';
                             return Name;
                         });

} // namespace
} // namespace vardex::test
