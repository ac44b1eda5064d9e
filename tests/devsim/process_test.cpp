/*
 * Checks the simulator as a program: option errors, lifetime, the log, idle CPU use and reply
 * pacing. Bad options are run to completion for their exit status, while the other tests keep a
 * device alive and connect a host to it. Several checks depend on real time, so they assert bounds
 * and not exact durations.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/temp_dir.h"
#include "devsim_harness.h"

namespace vardex::devsim::test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(DevsimProcess, BadOptionsExitWithStatus2) {
    // Covers unknown options, missing or malformed values, numbers out of range, faults with an
    // unknown place or reply, zero counts, surplus fields, and a value given to a plain switch.
    const std::vector<std::vector<std::string>> bad{
        {"--nonsense"},
        {"--id"},
        {"--id", "12345"},
        {"--boot-sum", "12"},
        {"--bank-id", "8=01"},
        {"--version", "12=0000"},
        {"--erase-ms", "-1"},
        {"--baud", "0"},
        {"--runs", "x"},
        {"--fault", "line"},
        {"--fault", "nowhere:R"},
        {"--fault", "line:Q"},
        {"--fault", "line:R:0"},
        {"--fault", "line:R:1:0"},
        {"--fault", "line:R:1:1:1"},
        {"--split=yes"},
    };
    // The first and last argument identify the failing case in the message.
    for (const auto& args : bad) EXPECT_EQ(runDevsim(args), 2) << args.front() << " " << args.back();
    EXPECT_EQ(runDevsim({"--help"}), 0);
}

TEST(DevsimProcess, EndsAfterTheLastRunOnceTheHostHasLeft) {
    const vardex::test::TTempDir scratch("devsim");
    const std::string link = scratch.File("link");
    DevsimProcess device({"--runs", "2", "--link", link});
    // The device has printed its path by now, and the link must already point to it.
    EXPECT_EQ(std::filesystem::read_symlink(link), device.path());
    {
        Host host(device.path());
        ASSERT_EQ(host.handshake(), "40001A2B0000.");
        ASSERT_EQ(host.exchange("FI"), ".");
        ASSERT_EQ(host.handshake(), "40001A2B0000.");
        ASSERT_EQ(host.exchange("FI"), ".");
        // Both runs are over, yet the host's open descriptor keeps the device alive until the end
        // of this block.
        EXPECT_EQ(device.waitExit(Seconds(0.3)), std::nullopt) << "waits for the host to read and leave";
    }
    EXPECT_EQ(device.waitExit(Seconds(3)), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link is removed at exit";
}

TEST(DevsimProcess, LogsEveryByteReceived) {
    const vardex::test::TTempDir scratch("devsim");
    const std::string log = scratch.File("received.log");
    {
        // The inner block ends the device before the log is read, so the file is complete by then.
        DevsimProcess device({"--log", log});
        Host host(device.path());
        ASSERT_EQ(host.handshake(), "40001A2B0000.");
        ASSERT_EQ(host.exchange("D2", 2), ".02.");
    }
    std::ifstream in(log, std::ios::binary);
    std::stringstream received;
    received << in.rdbuf();
    // One "%", the type "28" and the command "D2" are logged back to back, without separators.
    EXPECT_EQ(received.str(), "%28D2");
}

TEST(DevsimProcess, SleepsWhileNothingIsDue) {
    DevsimProcess device({});
    // No host: the device polls for one every 20 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Host host(device.path());
    ASSERT_EQ(host.handshake(), "40001A2B0000.");
    // Command mode without a command: nothing is due at all.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // At least one second has passed in the two sleeps, so the limit allows roughly 15 percent of
    // a core; a busy loop would exceed it.
    EXPECT_LT(device.cpuTime().count(), 0.15);
}

// Each pacing option delays the identification by at least this much.
struct PacingCase {
    std::vector<std::string> options;
    // Only a lower bound is checked, so a slow machine cannot fail the test.
    double minimumSeconds;
};

TEST(DevsimProcess, PacingOptionsSlowTheRepliesDown) {
    // The 13 bytes of a split reply have 12 gaps of 2 ms between them, which gives the 0.024
    // seconds.
    const std::vector<PacingCase> cases{
        {{"--delay-ms", "150"}, 0.150},
        // 13 bytes leave one at a time, 2 ms apart.
        {{"--split"}, 0.024},
        // At 1200 baud a byte takes 8.3 ms: "28" comes in, then the 14 bytes of
        // ".40001A2B0000." go out one after the other (some 125 ms in all).
        {{"--baud", "1200"}, 0.120},
    };
    for (const auto& c : cases) {
        DevsimProcess device(c.options);
        Host host(device.path());
        host.readUntil([](const std::string& r) { return r.find('%') != std::string::npos; });
        host.send("%");
        // The hello is consumed before the clock starts, so only the answer to the device type is
        // timed.
        ASSERT_FALSE(host.readDots(1).empty());
        const auto start = Clock::now();
        host.send("28");
        EXPECT_EQ(host.readDots(2), ".40001A2B0000.") << c.options.front();
        EXPECT_GE(Seconds(Clock::now() - start).count(), c.minimumSeconds) << c.options.front();
    }
}

}  // namespace
}  // namespace vardex::devsim::test
