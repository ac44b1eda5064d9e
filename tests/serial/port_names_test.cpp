/*
 * Checks how port names are recognised, put into canonical form and turned into device paths, from
 * tables of input and expected result. The expectations differ by platform, so the second table is
 * chosen at compile time. Off Windows, a VARDEX_COMn variable can redirect a port, so tests there
 * hold a TEnvironment that fixes those variables until the test ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "serial/port_names.h"

namespace vardex {
namespace {

#ifndef _WIN32
// Sets variables for one test and puts back what the environment held.
class TEnvironment {
public:
    explicit TEnvironment(const std::vector<std::pair<std::string, std::optional<std::string>>>& Values)
    {
        // A value of nullopt means the variable must be absent, which differs from being set to an
        // empty string.
        for (const auto& [Name, Value] : Values) {
            const char* Old = std::getenv(Name.c_str());
            // The old value is copied before the change, because setenv and unsetenv may
            // invalidate the pointer getenv returned.
            Saved.emplace_back(Name, Old ? std::optional<std::string>(Old) : std::nullopt);
            if (Value)
                setenv(Name.c_str(), Value->c_str(), 1);
            else
                unsetenv(Name.c_str());
        }
    }
    ~TEnvironment()
    {
        // Restores in the order of saving, so each name should be listed once: a second entry
        // would have saved the value set by the first, and that would be put back last.
        for (const auto& [Name, Value] : Saved)
            if (Value)
                setenv(Name.c_str(), Value->c_str(), 1);
            else
                unsetenv(Name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

// No COMn remapped, whatever the environment running the tests says.
std::vector<std::pair<std::string, std::optional<std::string>>> NoRemapping()
{
    std::vector<std::pair<std::string, std::optional<std::string>>> Values;
    // Builds VARDEX_COM1, VARDEX_COM2 and so on, each with nullopt so that TEnvironment unsets it.
    for (int Number = 1; Number <= MenuPortCount; ++Number)
        Values.emplace_back("VARDEX_" + MenuPortName(Number), std::nullopt);
    return Values;
}
#endif

TEST(MenuPortNumber, AcceptsTheNineMenuNamesInAnyCase)
{
    // Number 0 is the answer for whatever is not a menu name, including COM10, which is a real
    // port name on Windows, and names with a blank before or after.
    const struct {
        const char* Name;
        int Number;
    } Cases[] = {
        {"COM1", 1}, {"COM9", 9}, {"com1", 1},  {"Com3", 3},  {"cOm7", 7}, {"COM0", 0},      {"COM10", 0}, {"com10", 0},
        {"COM", 0},  {"", 0},     {" COM1", 0}, {"COM1 ", 0}, {"CON1", 0}, {"/dev/COM1", 0}, {"COMA", 0},
    };
    for (const auto& Case : Cases) EXPECT_EQ(MenuPortNumber(Case.Name), Case.Number) << Case.Name;
    // Round trip: each name the menu produces must lead back to its own number.
    for (int Number = 1; Number <= MenuPortCount; ++Number) EXPECT_EQ(MenuPortNumber(MenuPortName(Number)), Number);
}

TEST(PortNameAccepted, TakesWhatThisSystemCanOpen)
{
    const struct {
        const char* Name;
        bool Accepted;
        // Left empty in rejected rows, where neither this nor Device is compared.
        const char* Canonical; // where it is accepted
        const char* Device;
    } Cases[] = {
#ifdef _WIN32
        {"COM1", true, "COM1", "\\\\.\\COM1"},
        {"COM10", true, "COM10", "\\\\.\\COM10"},
        {"COM255", true, "COM255", "\\\\.\\COM255"},
        {"com3", true, "COM3", "\\\\.\\COM3"},
        {"Com200", true, "COM200", "\\\\.\\COM200"},
        {"\\\\.\\CNCA0", true, "\\\\.\\CNCA0", "\\\\.\\CNCA0"},
        {"COM256", false, "", ""},
        {"com256", false, "", ""},
        {"COM0", false, "", ""},
        {"COM01", false, "", ""},
        {"/dev/ttyUSB0", false, "", ""},
        {"LPT1", false, "", ""},
        {"\\\\.\\", false, "", ""},
#else
        {"COM1", true, "COM1", "/dev/ttyS0"},
        {"COM9", true, "COM9", "/dev/ttyS8"},
        {"com2", true, "COM2", "/dev/ttyS1"},
        {"Com9", true, "COM9", "/dev/ttyS8"},
        {"/dev/ttyUSB0", true, "/dev/ttyUSB0", "/dev/ttyUSB0"},
        // A path keeps its case: it is a file name.
        {"/dev/com1", true, "/dev/com1", "/dev/com1"},
        {"COM10", false, "", ""},
        {"com10", false, "", ""},
        {"ttyUSB0", false, "", ""},
        {"LPT1", false, "", ""},
#endif
    };
#ifndef _WIN32
    // Must stay alive through the loop. With VARDEX_COM2 set outside, for instance, "com2" would
    // no longer lead to /dev/ttyS1, the plain mapping of COMn to ttyS(n-1).
    const TEnvironment Usual(NoRemapping());
#endif
    for (const auto& Case : Cases) {
        EXPECT_EQ(PortNameAccepted(Case.Name), Case.Accepted) << Case.Name;
        if (Case.Accepted) {
            EXPECT_EQ(CanonicalPortName(Case.Name), Case.Canonical) << Case.Name;
            EXPECT_EQ(DevicePathForPort(Case.Name), Case.Device) << Case.Name;
        }
    }
}

#ifndef _WIN32
// The variable's name is upper case whatever case the port is given in: a
// lower-case "com2" must not look for $VARDEX_com2 and fall back to ttyS1.
TEST(DevicePathForPort, AnyCaseOfAComNameFollowsItsVariable)
{
    // The lower-case variable is a decoy: a lookup by the spelling given would return /dev/wrong
    // for "com2" instead of passing unnoticed.
    const TEnvironment Remapped({{"VARDEX_COM2", "/dev/pts/77"}, {"VARDEX_com2", "/dev/wrong"}});
    for (const char* Name : {"COM2", "com2", "cOM2"}) {
        EXPECT_EQ(DevicePathForPort(Name), "/dev/pts/77") << Name;
        EXPECT_TRUE(PortIsRemapped(Name)) << Name;
    }
}
#endif

} // namespace
} // namespace vardex
