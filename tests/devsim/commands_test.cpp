/*
 * Plays scripted command exchanges against a simulated device and compares each reply exactly. A
 * device process is started for each test, fault case or handshake block, so counters and stored
 * versions never carry over. The usual path is handshake first, then a list of steps through play;
 * tests of a lost or silent line use the host directly, since no reply comes back to compare.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/temp_dir.h"
#include "devsim_harness.h"

namespace vardex::devsim::test {
namespace {

// What the host sends, and the reply it must get (up to its n-th ".").
struct Step {
    std::string send;
    std::string reply;
    // A reply such as ".4F." holds two dots, so it needs 2 here; with 1 the exchange could stop
    // after the first dot and leave the rest to spoil the next step.
    int dots = 1;
};

// Uses EXPECT, so a wrong reply is reported and the remaining steps still run.
void play(Host& host, const std::vector<Step>& steps, const std::string& label) {
    for (const auto& step : steps)
        EXPECT_EQ(host.exchange(step.send, step.dots), step.reply) << label << ": " << step.send;
}

TEST(DevsimCommands, AnswerAsTheDeviceProtocolSays) {
    const vardex::test::TTempDir scratch("devsim");
    const std::string dir = scratch.Str();
    DevsimProcess device({"--bank-id", "3=4F", "--version", "7=0999", "--dump", dir});
    Host host(device.path());
    ASSERT_EQ(host.handshake(), "40001A2B0000.");
    // The steps build on each other: T7 returns the value given by --version, while T1 reads 0000
    // until V1 followed by 0203 has stored a new one.
    play(host,
         {
             {"D3", ".4F.", 2},
             {"D6", ".06.", 2},
             {"F5", "."},
             {"RS", "."},
             {"NP", "."},
             {"T7", ".0999.", 2},
             {"T1", ".0000.", 2},
             {"V1", "."},
             {"0203", "."},
             {"T1", ".0203.", 2},
             {"UV", "."},
             {"0102", "."},
             // Unknown commands take two characters each.
             {"P8", "I"},
             {"zz", "I"},
             {"rs", "I"},
             {"NP", "."},
         },
         "commands");
    EXPECT_EQ(device.stop(), 0);
    std::ifstream in(dir + "/versions.txt");
    std::stringstream versions;
    versions << in.rdbuf();
    // Versions that were never set, though T1 answered 0000 for one, do not appear in the file.
    EXPECT_EQ(versions.str(), "1=0203\n7=0999\nunit=0102\n");
}

struct FaultCase {
    std::vector<std::string> faults;
    std::vector<Step> steps;
};

TEST(DevsimCommands, FaultsReplaceTheChosenReplies) {
    const std::string line = hexRecord(0, 0x8000, {0xFF}) + "\r\n";  // leaves the bank blank
    // A blank range of 0x8000 bytes of 0xFF adds up to 0x7F8000, whose low 16 bits are 0x8000.
    const std::string goodSum = checksumRecord(0x8000) + "\r\n";
    // A fault names the place, the reply, which occurrence to start at and how many to replace,
    // the last two defaulting to 1. With "line:R:2:3" the first line gets ".", the next three get
    // "R" and the fifth gets "." again. Places count separately: the refused PB does not use up
    // the count of "P:I:2", which hits the second P0.
    const std::vector<FaultCase> cases{
        {{"line:R:2:3"},
         {{"P1", "..", 2}, {line, "."}, {line, "R"}, {line, "R"}, {line, "R"}, {line, "."}, {goodSum, "."}}},
        {{"sum:R", "sum:X:3"},
         {{"P1", "..", 2}, {line, "."}, {goodSum, "R"}, {goodSum, "."}, {"P2", "..", 2}, {goodSum, "X"}, {"NP", "."}}},
        {{"erase:X"}, {{"P4", ".X", 2}, {"NP", "."}}},
        {{"PB:I", "P:I:2"}, {{"PB", "I"}, {"P0", "..", 2}, {goodSum, "."}, {"P0", "I"}, {"P0", "..", 2}}},
        {{"boot-line:X"}, {{"PB", "..", 2}, {line, "X"}, {"NP", "."}}},
        {{"D:I", "F:X"}, {{"D1", "I"}, {"F1", "X"}, {"D1", ".01.", 2}}},
        {{"T-data:X"}, {{"T1", ".X", 2}, {"T1", ".0000.", 2}}},
        {{"V-data:X"}, {{"V1", "."}, {"0203", "X"}, {"T1", ".0000.", 2}}},
        {{"UV:I", "RS:R", "NP:X", "FI:I"}, {{"UV", "I"}, {"RS", "R"}, {"NP", "X"}, {"FI", "I"}, {"FI", "."}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> options;
        // Each fault becomes two arguments, the option name and its value.
        for (const auto& f : c.faults) options.insert(options.end(), {"--fault", f});
        DevsimProcess device(options);
        Host host(device.path());
        ASSERT_EQ(host.handshake(), "40001A2B0000.");
        play(host, c.steps, c.faults.front());
    }
}

TEST(DevsimCommands, HandshakeFaults) {
    {
        DevsimProcess device({"--fault", "type:X"});
        Host host(device.path());
        EXPECT_EQ(host.handshake(), "type refused: X");
    }
    {
        DevsimProcess device({"--fault", "ident:I"});
        Host host(device.path());
        // The device type is still accepted with "." here; the fault replaces the identification
        // after it, so handshake returns the letter itself.
        EXPECT_EQ(host.handshake().substr(0, 1), "I");
    }
    {
        // A faulted hello leaves the device announcing; the next "%" is answered.
        DevsimProcess device({"--fault", "hello:R"});
        Host host(device.path());
        host.readUntil([](const std::string& r) { return r.find('%') != std::string::npos; });
        host.send("%");
        EXPECT_NE(host.readUntil([](const std::string& r) { return r.find('R') != std::string::npos; }).find('R'),
                  std::string::npos);
        // The fault applied once, so a complete handshake now succeeds on the same connection.
        EXPECT_EQ(host.handshake(), "40001A2B0000.");
    }
}

TEST(DevsimCommands, DisconnectFaultDropsTheLineAndEndsTheDevice) {
    DevsimProcess device({"--fault", "line:disconnect:2"});
    Host host(device.path());
    ASSERT_EQ(host.handshake(), "40001A2B0000.");
    ASSERT_EQ(host.exchange("P3", 2), "..");
    const std::string line = hexRecord(0, 0x8000, {0x01}) + "\r\n";
    ASSERT_EQ(host.exchange(line), ".");
    // The second line triggers the fault and gets no answer, hence send and not exchange.
    host.send(line);
    EXPECT_TRUE(host.seesHangup(Seconds(3)));
    EXPECT_EQ(device.waitExit(Seconds(3)), 0);
}

TEST(DevsimCommands, SilentFaultKeepsListeningButNeverAnswers) {
    DevsimProcess device({"--fault", "D:silent"});
    Host host(device.path());
    ASSERT_EQ(host.handshake(), "40001A2B0000.");
    host.send("D1");
    EXPECT_EQ(host.readCount(1, Seconds(0.3)), "");
    host.send("NP");
    // The silence covers later commands too, not just the one that triggered it.
    EXPECT_EQ(host.readCount(1, Seconds(0.3)), "");
    EXPECT_EQ(device.stop(), 0) << "still running, and stops cleanly";
}

}  // namespace
}  // namespace vardex::devsim::test
