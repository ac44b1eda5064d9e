#include <gtest/gtest.h>

#include "serial/port_names.h"

namespace vardex {
namespace {

TEST(MenuPortNumber, AcceptsOnlyTheNineMenuNames)
{
    const struct {
        const char* Name;
        int Number;
    } Cases[] = {
        {"COM1", 1}, {"COM9", 9}, {"COM0", 0},  {"COM10", 0},     {"com1", 0},
        {"COM", 0},  {"", 0},     {" COM1", 0}, {"/dev/COM1", 0}, {"COMA", 0},
    };
    for (const auto& Case : Cases) EXPECT_EQ(MenuPortNumber(Case.Name), Case.Number) << Case.Name;
    for (int Number = 1; Number <= MenuPortCount; ++Number) EXPECT_EQ(MenuPortNumber(MenuPortName(Number)), Number);
}

TEST(PortNameAccepted, TakesWhatThisSystemCanOpen)
{
    const struct {
        const char* Name;
        bool Accepted;
        const char* Device; // where it is accepted
    } Cases[] = {
#ifdef _WIN32
        {"COM1", true, "\\\\.\\COM1"},
        {"COM10", true, "\\\\.\\COM10"},
        {"COM255", true, "\\\\.\\COM255"},
        {"\\\\.\\CNCA0", true, "\\\\.\\CNCA0"},
        {"COM256", false, ""},
        {"COM0", false, ""},
        {"COM01", false, ""},
        {"/dev/ttyUSB0", false, ""},
        {"LPT1", false, ""},
        {"\\\\.\\", false, ""},
#else
        {"COM1", true, "/dev/ttyS0"}, {"COM9", true, "/dev/ttyS8"}, {"/dev/ttyUSB0", true, "/dev/ttyUSB0"},
        {"COM10", false, ""},         {"ttyUSB0", false, ""},       {"LPT1", false, ""},
#endif
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(PortNameAccepted(Case.Name), Case.Accepted) << Case.Name;
        if (Case.Accepted) {
            EXPECT_EQ(DevicePathForPort(Case.Name), Case.Device) << Case.Name;
        }
    }
}

} // namespace
} // namespace vardex
