/*
 * Takes TComPort through opening, closing and line setting, on a pseudo-terminal or on names that
 * must fail to open. The fixture's cases share one port, a Log of its callbacks and the master
 * side, on which the test plays the device. Refused opens go through OpenFailure, which turns the
 * exception into text so that the whole message can be compared, in this process or with what a
 * probe process prints.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/child_process.h"
#include "port_fixture.h"
#include "serial/port_io_linux.h"

namespace vardex::test {
namespace {

// A successful open gives "(opened)", which matches none of the expected messages, so it shows up
// as a plain mismatch. The port then stays open. Exceptions other than EComError pass through and
// fail the test.
std::string OpenFailure(TComPort& Port)
{
    try {
        Port.Open();
    } catch (const EComError& E) {
        return E.what();
    }
    return "(opened)";
}

TEST_F(PortOnPty, OpensClosesAndReopens)
{
    Port.Open();
    Port.Open();
    EXPECT_TRUE(Port.Opened());
    EXPECT_EQ(Log, (std::vector<std::string>{"open"})) << "a second Open does nothing";

    Port.Close();
    Port.Close();
    EXPECT_FALSE(Port.Opened());
    EXPECT_EQ(Log, (std::vector<std::string>{"open", "close"})) << "a second Close does nothing";

    // On a closed port these calls must not throw. "ignored" must be dropped and not queued: if it
    // were sent after the next Open, the master would receive it ahead of "out" and the last check
    // would fail.
    Port.Write("ignored");
    Port.Purge();
    Port.SetBaud(19200);
    EXPECT_EQ(Port.Baud(), 19200u);

    Port.Open();
    Feed("again\r\n");
    EXPECT_EQ(Received, (std::vector<std::string>{"again\r\n"}));
    Port.Write("out");
    EXPECT_EQ(Pty.Receive(3, 2s), "out");
}

TEST_F(PortOnPty, DestroyingAnOpenPortClosesItAndFreesTheDevice)
{
    bool Closed = false;
    {
        TComPort Scoped;
        Scoped.Port = Pty.SlavePath;
        Scoped.OnPortClose = [&](TComPort&) { Closed = true; };
        Scoped.Open();
    }
    EXPECT_TRUE(Closed);
    // The fixture's port opens the same slave. If the destructor had left the device held, this
    // Open would throw.
    Port.Open();
    EXPECT_TRUE(Port.Opened());
}

TEST(ComPortOpen, FailureNamesThePortAndTheSystemError)
{
    setenv("VARDEX_COM9", "/dev/vardex-no-such-device", 1);
    // The message keeps the name as it was given, COM9 and not the path behind it. /dev/null
    // exists but is not a terminal, so it fails with the text of ENOTTY, not ENOENT.
    struct TCase {
        std::string Port;
        std::string Message;
    } const Cases[] = {
        {"", "TCOMPORT : cannot open \rNo such file or directory"},
        {"/dev/vardex-no-such-device", "TCOMPORT : cannot open /dev/vardex-no-such-device\rNo such file or directory"},
        {"COM9", "TCOMPORT : cannot open COM9\rNo such file or directory"},
        {"/dev/null", "TCOMPORT : cannot open /dev/null\rInappropriate ioctl for device"},
    };
    // One port goes through all the cases, so a failed open must leave it closed, silent and able
    // to open later under another name.
    TComPort Port;
    int Opens = 0;
    Port.OnPortOpen = [&](TComPort&) { ++Opens; };
    for (const TCase& Case : Cases) {
        Port.Port = Case.Port;
        EXPECT_EQ(OpenFailure(Port), Case.Message) << "Port \"" << Case.Port << "\"";
        EXPECT_FALSE(Port.Opened());
    }
    EXPECT_EQ(Opens, 0);

    TPtyPair Pty;
    // COM9 now leads to a device that exists. The mapping that failed above must not have been
    // remembered.
    setenv("VARDEX_COM9", Pty.SlavePath.c_str(), 1);
    Port.Port = "COM9";
    Port.Open();
    EXPECT_TRUE(Port.Opened());
    EXPECT_EQ(Opens, 1);
    Port.Close();
}

TEST(DevicePathForPort, MapsComNamesAndKeepsPaths)
{
    // Without a variable, COMn becomes /dev/ttyS(n-1), so COM1 gives ttyS0. COM10 is outside that
    // scheme and is treated like any bare name, which gets /dev/ in front.
    unsetenv("VARDEX_COM1");
    setenv("VARDEX_COM2", "/dev/pts/77", 1);
    setenv("VARDEX_COM3", "", 1);
    EXPECT_EQ(DevicePathForPort("COM1"), "/dev/ttyS0");
    EXPECT_EQ(DevicePathForPort("COM2"), "/dev/pts/77");
    EXPECT_EQ(DevicePathForPort("COM3"), "/dev/ttyS2") << "an empty variable names nothing";
    // Another case in this program sets the same variable, so it is cleared before the default is
    // checked.
    unsetenv("VARDEX_COM9");
    EXPECT_EQ(DevicePathForPort("COM9"), "/dev/ttyS8");
    EXPECT_EQ(DevicePathForPort("/tmp/link"), "/tmp/link");
    EXPECT_EQ(DevicePathForPort("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(DevicePathForPort("COM10"), "/dev/COM10");
    EXPECT_EQ(DevicePathForPort(""), "");
}

// Runs the probe program, which opens Path with a TComPort of its own.
std::string OpenInChildProcess(const std::string& Path, int& ExitCode)
{
    // The probe prints its error message to standard output, so Out can be compared directly with
    // the text from OpenFailure.
    const TProcessResult Result = RunProcess({OPEN_PROBE, Path}, 10);
    ExitCode = Result.ExitStatus;
    return Result.Out;
}

TEST_F(PortOnPty, OpenIsExclusiveAcrossPortsAndProcesses)
{
    Port.Open();
    const std::string Busy = "TCOMPORT : cannot open " + Pty.SlavePath + "\rDevice or resource busy";

    TComPort Second;
    Second.Port = Pty.SlavePath;
    // The second port is in the same process, so a lock that only keeps other processes out would
    // not pass.
    EXPECT_EQ(OpenFailure(Second), Busy);
    EXPECT_FALSE(Second.Opened());

    int ExitCode = 0;
    EXPECT_EQ(OpenInChildProcess(Pty.SlavePath, ExitCode), Busy);
    EXPECT_EQ(ExitCode, 1);

    Port.Close();
    Second.Open();
    EXPECT_TRUE(Second.Opened());
    // Second has to let go first, or the child would find the device busy again.
    Second.Close();
    EXPECT_EQ(OpenInChildProcess(Pty.SlavePath, ExitCode), "opened");
    EXPECT_EQ(ExitCode, 0);
}

// A pseudo-terminal keeps 8 data bits without parity whatever it is told,
// so speed, stop bits and the raw flags are what can be seen here.
TEST_F(PortOnPty, LineSettingFollowsTheProperties)
{
    Port.SetBaud(57600);
    Port.StopBits = snTWO;
    Port.Open();

    // The master reports the line setting of its slave.
    posix::TLineReport Line;
    ASSERT_TRUE(posix::ReadLineSetting(Pty.Master, Line));
    EXPECT_EQ(Line.Setting.BaudRate, 57600u);
    EXPECT_EQ(Line.Setting.StopBits, snTWO);
    EXPECT_TRUE(Line.Raw);
    EXPECT_FALSE(Line.FlowControl);
    EXPECT_TRUE(Line.LocalAndRead);

    Port.StopBits = sbONE;
    ASSERT_TRUE(posix::ReadLineSetting(Pty.Master, Line));
    EXPECT_EQ(Line.Setting.StopBits, snTWO) << "applied only by the next Baud write";

    Port.SetBaud(12345); // no standard speed: set exactly
    ASSERT_TRUE(posix::ReadLineSetting(Pty.Master, Line));
    EXPECT_EQ(Line.Setting.BaudRate, 12345u);
    EXPECT_EQ(Line.Setting.StopBits, sbONE);

    // Baud() returns the value last asked for, here 0, even though the line still runs at 12345.
    Port.SetBaud(0); // refused by the platform: the line keeps what it had
    ASSERT_TRUE(posix::ReadLineSetting(Pty.Master, Line));
    EXPECT_EQ(Line.Setting.BaudRate, 12345u);
    EXPECT_EQ(Port.Baud(), 0u);
}

} // namespace
} // namespace vardex::test
