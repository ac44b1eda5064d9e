#include <gtest/gtest.h>

#include <algorithm>

#include "devsim_harness.h"

namespace vardex::devsim::test {
namespace {

TEST(DevsimHandshake, AnnouncesWithNoiseAndPercentUntilAnswered) {
    DevsimProcess device({});
    Host host(device.path());
    const std::string announced = host.readUntil([](const std::string&) { return false; }, Seconds(0.3));
    EXPECT_GE(std::count(announced.begin(), announced.end(), '%'), 3) << "about one announcement every 50 ms";
    EXPECT_EQ(announced.find('.'), std::string::npos);
    EXPECT_NE(announced.find_first_not_of('%'), std::string::npos) << "noise precedes the '%'";

    host.send("%");
    const std::string hello = host.readDots(1);
    ASSERT_FALSE(hello.empty());
    EXPECT_EQ(hello.back(), '.');
    // Announcing stops once answered.
    EXPECT_EQ(host.readUntil([](const std::string&) { return false; }, Seconds(0.2)), "");
}

struct IdentCase {
    std::vector<std::string> options;
    std::string expected;
};

TEST(DevsimHandshake, IdentifiesItselfAfterTheDeviceType) {
    const std::vector<IdentCase> cases{
        // Blank boot area: 0x2000 bytes of 0xFF sum to 0xE000, plus 0x6000.
        {{}, "40001A2B0000."},
        {{"--id", "ABCD", "--boot-sum", "1234"}, "1234ABCD0000."},
        {{"--id=abcd"}, "4000abcd0000."},
        {{"--ident", "123"}, "123."},
    };
    for (const auto& c : cases) {
        DevsimProcess device(c.options);
        Host host(device.path());
        EXPECT_EQ(host.handshake(), c.expected) << c.options.size();
    }
}

TEST(DevsimHandshake, RefusesAnotherDeviceType) {
    DevsimProcess device({});
    Host host(device.path());
    host.readUntil([](const std::string& r) { return r.find('%') != std::string::npos; });
    host.send("%");
    host.readDots(1);
    EXPECT_EQ(host.exchange("27"), "X");
}

TEST(DevsimHandshake, EachConnectionAndEachRunStartsFromTheHandshake) {
    DevsimProcess device({});
    {
        Host host(device.path());
        ASSERT_EQ(host.handshake(), "40001A2B0000.");
        EXPECT_EQ(host.exchange("NP"), ".");
        EXPECT_EQ(host.exchange("FI"), ".");
        // After "FI" the boot loader announces itself again on the same line.
        EXPECT_EQ(host.handshake(), "40001A2B0000.");
        EXPECT_EQ(host.exchange("NP"), ".");
    }
    // The host went away in command mode; the next one meets a fresh device.
    waitForTheDeviceToSeeTheHangup();
    Host next(device.path());
    EXPECT_EQ(next.handshake(), "40001A2B0000.");
}

}  // namespace
}  // namespace vardex::devsim::test
