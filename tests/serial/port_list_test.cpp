/*
 * Checks how serial ports are found, described and named in error texts, on a machine made of
 * ordinary files. FakeMachine builds sys, dev and proc folders in a scratch directory and hands
 * their paths over as TSystemRoots, so the results do not depend on the ports of the real machine.
 * The tests compare whole lines of text from the listing and from the failure report. The COMn
 * mapping is read from the process environment instead, which its test saves and puts back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "common/temp_dir.h"
#include "serial/open_diagnosis.h"
#include "serial/port_list.h"
#include "serial/port_names.h"

namespace vardex {
namespace {

namespace fs = std::filesystem;

// A machine as sysfs, /dev and /proc show it: an FTDI adapter held by a
// terminal program, a real on-board port, and a legacy node without hardware.
class FakeMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        Roots = {Dir.Str() + "/sys", Dir.Str() + "/dev", Dir.Str() + "/proc"};
        // The USB identity files lie in 1-2, two levels above the folder that the tty's device
        // link leads to, so the lookup has to climb from there to find them.
        const fs::path Usb = Dir.Path() / "sys/devices/pci0/usb1/1-2";
        fs::create_directories(Usb);
        fs::create_directories(Dir.Path() / "proc/4242/fd");
        // The values end in a line break, as in sysfs. The descriptions expected below have none,
        // so the reader must strip it.
        Dir.Write("sys/devices/pci0/usb1/1-2/idVendor", "0403\n");
        Dir.Write("sys/devices/pci0/usb1/1-2/idProduct", "6001\n");
        Dir.Write("sys/devices/pci0/usb1/1-2/serial", "A50285BI\n");
        AddTty("ttyUSB0", Usb / "1-2:1.0/ttyUSB0", "ftdi_sio");
        AddTty("ttyS0", Dir.Path() / "sys/devices/pnp0/00:01", "serial");
        AddTty("ttyS5", Dir.Path() / "sys/devices/platform/serial8250/serial8250:0.5", "serial8250");
        fs::create_directories(Dir.Path() / "sys/class/tty/tty1"); // a console: no device
        fs::create_directories(Dir.Path() / "dev/serial/by-id");
        // dev/ttyUSB0 itself is never created, so this link and the one under fd dangle. They can
        // be matched only by the path they name, not by opening it.
        fs::create_symlink("../../ttyUSB0", Dir.Path() / "dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0");
        Dir.Write("proc/4242/comm", "minicom\n");
        fs::create_symlink(Roots.Dev + "/ttyUSB0", Dir.Path() / "proc/4242/fd/3");
    }

    // Makes the two links that identify a port: class/tty/Name/device leads to the device folder,
    // and driver inside that folder leads to one whose last path part is the driver's name.
    void AddTty(const std::string& Name, const fs::path& Device, const std::string& Driver)
    {
        fs::create_directories(Device);
        fs::create_directories(Dir.Path() / "sys/drivers" / Driver);
        fs::create_directory_symlink(Dir.Path() / "sys/drivers" / Driver, Device / "driver");
        fs::create_directories(Dir.Path() / "sys/class/tty" / Name);
        fs::create_directory_symlink(Device, Dir.Path() / "sys/class/tty" / Name / "device");
    }

    test::TTempDir Dir{"ports"};
    TSystemRoots Roots;
};

TEST_F(FakeMachine, ListsPortsWithTheirIdentityAndHolders)
{
    const auto Ports = ListSerialPorts(false, Roots);
    ASSERT_EQ(Ports.size(), 2u);
    EXPECT_EQ(DescribeSerialPort(Ports[0]), Roots.Dev + "/ttyS0  driver serial");
    EXPECT_EQ(DescribeSerialPort(Ports[1]), Roots.Dev + "/ttyUSB0  " + Roots.Dev +
                                                "/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0  driver ftdi_sio  "
                                                "usb 0403:6001  serial A50285BI  in use by 4242 (minicom)");

    // With true, ports without hardware are listed too, and ttyS5 falls between ttyS0 and ttyUSB0.
    // tty1 is still left out because it has no device link.
    const auto All = ListSerialPorts(true, Roots);
    ASSERT_EQ(All.size(), 3u);
    EXPECT_EQ(DescribeSerialPort(All[1]), Roots.Dev + "/ttyS5  driver serial8250  (no hardware)");
}

TEST_F(FakeMachine, OpenFailuresGiveTheCauseAndAHint)
{
    const std::string Usb = Roots.Dev + "/ttyUSB0";
    // The error number is passed in, so no open has to fail for real. The holder comes from the
    // fake proc folder, where process 4242 has a descriptor on this path.
    EXPECT_EQ(
        DescribeOpenFailure(Usb, Usb, EBUSY, Roots),
        (std::vector<std::string>{Usb + ": Device or resource busy", Usb + " is in use by process 4242 (minicom)"}));
    const std::string Missing = Roots.Dev + "/ttyUSB7";
    // The name differs from the path, so a first line tells what COM3 stands for; the busy case
    // above has none. The hint offers the two real ports and leaves out ttyS5.
    EXPECT_EQ(DescribeOpenFailure("COM3", Missing, ENOENT, Roots),
              (std::vector<std::string>{"COM3 is " + Missing, Missing + ": No such file or directory",
                                        "Serial ports on this machine: " + Roots.Dev + "/ttyS0 " + Usb +
                                            " (set VARDEX_COM3 to use one of them as COM3)"}));
    EXPECT_EQ(DescribeOpenFailure(Usb, Usb, ENOTTY, Roots).back(),
              Usb + " is not a terminal, so it cannot be a serial port");
}

// What --list-ports adds for the COMn the environment sends elsewhere: only
// those, in order, each saying whether its file exists.
TEST(RemappedMenuPorts, ListsTheComNamesTheEnvironmentSendsElsewhere)
{
    test::TTempDir Dir{"ports"};
    Dir.Write("adapter", "");
    std::map<int, std::string> Values = {
        {2, Dir.Str() + "/adapter"}, // remapped, present
        {3, ""},                     // empty: names nothing
        {5, Dir.Str() + "/gone"},    // remapped, missing
        {7, "/dev/ttyS6"},           // COM7's usual device
    };
    std::map<std::string, std::optional<std::string>> Saved;
    // Every menu name is either set or cleared, so variables of the machine that runs the test
    // cannot add lines to the result.
    for (int Number = 1; Number <= MenuPortCount; ++Number) {
        const std::string Name = "VARDEX_" + MenuPortName(Number);
        const char* Old = std::getenv(Name.c_str());
        // An unset variable is kept apart from an empty one, so that each goes back to exactly
        // what it was.
        Saved[Name] = Old ? std::optional<std::string>(Old) : std::nullopt;
        if (Values.count(Number))
            setenv(Name.c_str(), Values[Number].c_str(), 1);
        else
            unsetenv(Name.c_str());
    }
    std::vector<std::string> Lines;
    // The mappings are read while the test's values are in place. The comparison follows only
    // after the environment has been restored.
    for (const TPortMapping& Mapping : RemappedMenuPorts()) Lines.push_back(DescribePortMapping(Mapping));
    for (const auto& [Name, Value] : Saved)
        if (Value)
            setenv(Name.c_str(), Value->c_str(), 1);
        else
            unsetenv(Name.c_str());
    EXPECT_EQ(Lines, (std::vector<std::string>{"COM2 -> " + Dir.Str() + "/adapter (VARDEX_COM2)",
                                               "COM5 -> " + Dir.Str() + "/gone (VARDEX_COM5; no such file)"}));
}

TEST(OpenFailure, NoPortAtAllIsSaid)
{
    // None of the three folders is created, so the listing must take missing directories as no
    // ports and not as an error.
    test::TTempDir Empty{"ports"};
    const TSystemRoots Roots{Empty.Str() + "/sys", Empty.Str() + "/dev", Empty.Str() + "/proc"};
    EXPECT_EQ(DescribeOpenFailure("/dev/ttyUSB0", "/dev/ttyUSB0", ENOENT, Roots).back(),
              "No serial port found on this machine");
    EXPECT_TRUE(ListSerialPorts(true, Roots).empty());
}

} // namespace
} // namespace vardex
