// What automation and a technician rely on: exit statuses per failure kind, a
// bad command line told in two lines, the cause and fix of an open failure,
// signals, and timeouts that fit the work.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "common/pty_pair.h"
#include "fixture.h"

namespace vardex::test {
namespace {

// Runs the updater as a child process and checks what its caller sees: the exit status, the
// closing lines on stderr and the state of the port and device afterwards. The far end is the
// simulator started by StartDevice, a bare TPtyPair where nobody answers, or a path that cannot be
// opened. Statuses asserted here are 0 for completion, 1 to 6 for kinds of failure and 128 plus
// the signal number for a stopped run. Stderr is read from its end: the last line holds the
// outcome, the lines before it the detail. Script and image files live in the fixture's Dir, so
// tests that loop must keep one pass from feeding the next.
std::string LineBeforeLast(const std::string& Text)
{
    const auto Lines = SplitLines(Text);
    // The size test comes first because Size - 2 would wrap for a shorter text; the empty result
    // then shows up as an ordinary mismatch.
    return Lines.size() < 2 ? std::string() : Lines[Lines.size() - 2];
}

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// True when nobody holds the device's exclusive lock any more.
bool PortIsFree(const std::string& Path)
{
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the terminal from
    // becoming the test's controlling one.
    const int Fd = open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // A path that cannot be opened counts as not free, so a vanished device fails the expectation
    // instead of passing it.
    if (Fd < 0) return false;
    // LOCK_NB turns a lock held elsewhere into an immediate failure; without it the probe would
    // block until the holder lets go.
    const bool Free = flock(Fd, LOCK_EX | LOCK_NB) == 0;
    // Closing also drops the lock just taken, so the probe itself does not keep the port busy.
    close(Fd);
    return Free;
}

TEST_F(CliAgainstDevice, ExitStatusTellsTheKindOfFailure)
{
    struct TCase {
        const char* Kind;
        std::vector<std::string> DeviceOptions; // empty: no device is started
        std::string Script;
        std::vector<std::string> CliOptions;
        int Status;
        std::string LastErrLine; // "" = not checked
    };
    const std::vector<TCase> Cases = {
        {"completed", {"--quiet"}, "NP\n", {}, 0, ""},
        {"device refusal", {"--fault", "NP:I"}, "NP\n", {}, 1, "Instruction unknown"},
        {"bad option", {}, "NP\n", {"--timeout", "soon"}, 2, "Try 'vardex-cli --help' for more information."},
        {"check", {"--quiet"}, "P3 missing.hex\n", {}, 3, "/missing.hex File not found !!!"},
        {"port", {}, "NP\n", {}, 4, "Error while opening /dev/no-such-port"},
        {"no answer", {"--fault", "D:silent"}, "D3\n", {"--timeout", "1"}, 5, "No answer from device"},
        {"connection lost", {"--fault", "line:disconnect:20"}, "P3 bank3.hex\n", {}, 6, "Connection lost on "},
    };
    for (const auto& Case : Cases) {
        // An empty option list selects the missing port, so a row that needs a running device must
        // carry at least one option, as the "completed" row does with --quiet. DevicePath is set
        // anew on each pass because the previous row may have left another path in it.
        if (Case.DeviceOptions.empty())
            DevicePath = "/dev/no-such-port";
        else
            StartDevice(Case.DeviceOptions);
        const auto Result = RunCli(Case.Script, Case.CliOptions, 20);
        EXPECT_EQ(Result.ExitStatus, Case.Status) << Case.Kind << "\n" << Result.Err;
        if (!Case.LastErrLine.empty()) {
            // A substring match, because some rows leave out the part that varies: the directory
            // before "/missing.hex" and the port after "Connection lost on ".
            EXPECT_TRUE(Contains(LastLine(Result.Err), Case.LastErrLine)) << Case.Kind;
        }
    }
}

// Two lines, as other tools print them: the error, then where to look; no
// usage to scroll past.
TEST_F(CliAgainstDevice, BadCommandLinesPrintTheErrorAndWhereToLookOnly)
{
    const struct {
        std::vector<std::string> Args;
        std::string Error;
    } Cases[] = {
        {{"--skip", "ram"}, "bad component groups: ram (keyb, prom, cpld)"},
        {{"--timeout=1e-9"}, "bad timeout: 1e-9 (0.001 to 2000000 seconds, or 0)"},
        {{"--loop=yes"}, "--loop takes no value"},
        {{"-x"}, "unknown option: -x"},
        {{"--list-ports", "--port", "COM2"}, "--port does not go with --list-ports"},
        {{"--check", "--report", "r.jsonl", "script.ini"}, "--report does not go with --check"},
    };
    for (const auto& Case : Cases) {
        // No device is started and no script is written here, so status 2 also shows that the
        // arguments are refused before either is needed.
        std::vector<std::string> Argv = {VARDEX_CLI};
        Argv.insert(Argv.end(), Case.Args.begin(), Case.Args.end());
        const auto Result = RunProcess(Argv, 10);
        EXPECT_EQ(Result.ExitStatus, 2) << Case.Error;
        EXPECT_EQ(Result.Out, "") << Case.Error;
        // Comparing the whole list of lines makes an extra line, such as usage text, fail as well
        // as a wrong one.
        EXPECT_EQ(SplitLines(Result.Err), (std::vector<std::string>{"vardex-cli: " + Case.Error,
                                                                    "Try 'vardex-cli --help' for more information."}));
    }
}

// The short forms, "=" values and a lower-case COM name reach the run: the
// port through its variable, the HEX file through the base directory.
TEST_F(CliAgainstDevice, ShortFormsAndLowerCasePortNamesRunAsTheLongForms)
{
    WriteFile("script.ini", "P3 bank3.hex\n");
    // Between them the two rows cover a value glued to its letter (-pcom2, -t5), a value in the
    // next argument (-b) and values after "=".
    const std::vector<std::vector<std::string>> Spellings = {
        {"-pcom2", "-b", Dir, "-t5"},
        {"--port=Com2", "--base-dir=" + Dir, "--timeout=5"},
    };
    for (const auto& Spelling : Spellings) {
        StartDevice();
        std::vector<std::string> Argv = {VARDEX_CLI};
        Argv.insert(Argv.end(), Spelling.begin(), Spelling.end());
        Argv.push_back(Dir + "/script.ini");
        TSpawnOptions Spawn;
        // The simulator's path is given only through this variable, so a run that succeeds must
        // have matched both "com2" and "Com2" to the upper-case VARDEX_COM2.
        Spawn.Env = {"VARDEX_COM2=" + DevicePath};
        const auto Result = RunProcess(Argv, 30, Spawn);
        EXPECT_EQ(Result.ExitStatus, 0) << Spelling[0] << "\n" << Result.Err;
        EXPECT_EQ(ReadFile(Dir + "/bank3.bin"), ExpectedImage("bank3.hex")) << Spelling[0];
        // Without this the second spelling could pass on the image that the first one left behind.
        std::filesystem::remove(Dir + "/bank3.bin");
    }
}

TEST_F(CliAgainstDevice, OpenFailuresSayTheCauseAndTheFix)
{
    WriteFile("script.ini", "NP\n");
    WriteFile("plain.txt", "not a port");
    TPtyPair Held;
    const int Holder = open(Held.SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(Holder, 0);
    // The test process itself holds the lock, which stays in force until Holder is closed after
    // the loop; closing it earlier would turn the busy case into an ordinary open.
    ASSERT_EQ(flock(Holder, LOCK_EX | LOCK_NB), 0);

    struct TCase {
        std::string Port;
        std::vector<std::string> Env;
        std::vector<std::string> Lines; // each must appear, in this order, before the last line
    };
    // The holder is this process, so the busy message has to name this very process id.
    const std::string Self = std::to_string(getpid());
    // "erial port" lacks its first letter so that the text matches with either a capital or a
    // small one.
    const std::vector<TCase> Cases = {
        {"/dev/no-such-port", {}, {"/dev/no-such-port: No such file or directory", "erial port"}},
        {"COM2", {"VARDEX_COM2=/dev/no-such-port"}, {"COM2 is /dev/no-such-port", "No such file", "VARDEX_COM2"}},
        {Held.SlavePath, {}, {"Device or resource busy", "in use by process " + Self + " ("}},
        {Dir + "/plain.txt", {}, {"Inappropriate ioctl", "is not a terminal"}},
    };
    for (const auto& Case : Cases) {
        TSpawnOptions Spawn;
        Spawn.Env = Case.Env;
        const auto Result = RunProcess({VARDEX_CLI, "--port", Case.Port, Dir + "/script.ini"}, 10, Spawn);
        EXPECT_EQ(Result.ExitStatus, 4) << Case.Port;
        // The last line repeats the port as the user typed it: for the COM2 row it says COM2,
        // while the mapped path appears in the lines before.
        EXPECT_EQ(LastLine(Result.Err), "Error while opening " + Case.Port);
        size_t From = 0;
        for (const std::string& Line : Case.Lines) {
            const size_t At = Result.Err.find(Line, From);
            EXPECT_NE(At, std::string::npos) << Case.Port << ": missing '" << Line << "' in\n" << Result.Err;
            // The next search starts where this text was found, which enforces the order. After a
            // miss From stays put, so the remaining texts are still checked and reported.
            if (At != std::string::npos) From = At;
        }
    }
    close(Holder);
}

TEST_F(CliAgainstDevice, PermissionDeniedNamesTheGroupToJoin)
{
    // Root is needed to give the terminal to another group and to switch user; setpriv then starts
    // the updater as user 65534.
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run the updater as an unprivileged user";
    // The unprivileged user must be able to enter the directory and read the script, or the run
    // could fail there and never show the port's error.
    chmod(Dir.c_str(), 0755);
    WriteFile("script.ini", "NP\n");
    chmod((Dir + "/script.ini").c_str(), 0644);
    const struct group* Dialout = getgrnam("dialout");
    if (Dialout == nullptr) GTEST_SKIP() << "this machine has no dialout group";
    TPtyPair Device;
    // With owner root, group dialout and mode 0660, a user outside the group has no access.
    // --clear-groups matters for the same reason: groups inherited from root could otherwise let
    // the updater in.
    ASSERT_EQ(chown(Device.SlavePath.c_str(), 0, Dialout->gr_gid), 0);
    ASSERT_EQ(chmod(Device.SlavePath.c_str(), 0660), 0);
    const auto Result = RunProcess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", VARDEX_CLI,
                                    "--port", Device.SlavePath, Dir + "/script.ini"},
                                   10);
    EXPECT_EQ(Result.ExitStatus, 4) << Result.Err;
    EXPECT_TRUE(Contains(Result.Err, Device.SlavePath + ": Permission denied")) << Result.Err;
    EXPECT_TRUE(
        Contains(Result.Err, "belongs to group dialout: add yourself with \"sudo usermod -a -G dialout $USER\""))
        << Result.Err;
}

TEST_F(CliAgainstDevice, SignalsStopTheRunSayWhereAndReleaseThePort)
{
    for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) {
        // Pacing at 57600 baud stretches the upload, so that it is still under way when the signal
        // arrives.
        StartDevice({"--baud", "57600", "--log", Dir + "/received.log"});
        WriteFile("script.ini", "P3 bank3.hex\n");
        TChildProcess Cli({VARDEX_CLI, "--port", DevicePath, "--base-dir", Dir, Dir + "/script.ini"});
        std::string Line;
        // An empty line also ends the loop, so output that stops early reaches the assertion below
        // instead of looping for ever.
        do Line = Cli.ReadLine(10);
        while (!Line.empty() && Line != "Upload Bank3");
        ASSERT_EQ(Line, "Upload Bank3");
        // Gives the upload time to send something first; the log is expected to hold the P3
        // command but not the end of the file.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Cli.Signal(Signal);
        const auto Result = Cli.Wait(10);
        // SIGINT gives 130, SIGTERM 143 and SIGHUP 129, the shell's convention for a process ended
        // by a signal.
        EXPECT_EQ(Result.ExitStatus, 128 + Signal);
        EXPECT_EQ(LastLine(Result.Err), "Stopped during \"Upload Bank3\": the device may be partly written");
        EXPECT_TRUE(PortIsFree(DevicePath)) << "signal " << Signal;
        // The device saw the upload begin and end half-way.
        const std::string Received = ReadFile(Dir + "/received.log");
        EXPECT_TRUE(Contains(Received, "P3")) << Signal;
        // This is the end-of-file record of Intel HEX, so its absence shows that the upload did
        // not run to its end.
        EXPECT_FALSE(Contains(Received, ":00000001FF")) << Signal;
    }
}

TEST_F(CliAgainstDevice, CtrlCBeforeTheDeviceAnsweredSaysSoAndASecondOneIsIgnored)
{
    TPtyPair Silent;
    WriteFile("script.ini", "NP\n");
    TChildProcess Cli({VARDEX_CLI, "--port", Silent.SlavePath, Dir + "/script.ini"});
    // Waiting for the prompt makes sure the run has reached the handshake before the signals are
    // sent.
    ASSERT_EQ(Cli.ReadLine(10), "Start the device while pushing the ENTER button");
    Cli.Signal(SIGINT);
    Cli.Signal(SIGINT);
    const auto Result = Cli.Wait(10);
    EXPECT_EQ(Result.ExitStatus, 130);
    EXPECT_EQ(LastLine(Result.Err), "Stopped before the device answered");
}

TEST_F(CliAgainstDevice, AClosedStdoutDoesNotStopTheUpdate)
{
    StartDevice();
    WriteFile("script.ini", "P3 bank3.hex\n");
    // head leaves after one line, so later status lines meet a closed pipe. pipefail, a bash
    // option, lets the updater's failure through; otherwise head's own 0 would hide it.
    const std::string Pipeline = std::string("set -o pipefail; '") + VARDEX_CLI + "' --port " + DevicePath +
                                 " --base-dir " + Dir + " " + Dir + "/script.ini | head -1 >/dev/null";
    const auto Result = RunProcess({"/bin/bash", "-c", Pipeline}, 30);
    EXPECT_EQ(Result.ExitStatus, 0) << Result.Err;
    EXPECT_EQ(ReadFile(Dir + "/bank3.bin"), ExpectedImage("bank3.hex"));
}

TEST_F(CliAgainstDevice, SilenceAndNoiseAfterTheIdentificationEndWithNoAnswer)
{
    for (const char* Fault : {"D:silent", "D:noise"}) {
        StartDevice({"--fault", Fault});
        const auto Result = RunCli("D3\n", {"--timeout", "1"}, 20);
        EXPECT_EQ(Result.ExitStatus, 5) << Fault;
        EXPECT_EQ(LastLine(Result.Err), "No answer from device") << Fault;
        EXPECT_EQ(LineBeforeLast(Result.Err), "Waited 1 s for a reply to \"D3\" during \"Device ID : 1A2B\"") << Fault;
        // The upper bound matters most for the noise case: bytes that keep coming must not keep
        // pushing the 1 s limit back.
        EXPECT_LT(Result.Seconds, 5.0) << Fault;
    }
}

TEST_F(CliAgainstDevice, WaitDeviceLimitsTheHandshakeOnly)
{
    TPtyPair Silent;
    WriteFile("script.ini", "NP\n");
    // No --timeout is given, so the one second reported must come from --wait-device.
    const auto Result =
        RunProcess({VARDEX_CLI, "--port", Silent.SlavePath, "--wait-device", "1", Dir + "/script.ini"}, 10);
    EXPECT_EQ(Result.ExitStatus, 5);
    EXPECT_EQ(LastLine(Result.Err), "No answer from device");
    EXPECT_TRUE(Contains(LineBeforeLast(Result.Err), "Waited 1 s for the device")) << Result.Err;
}

TEST_F(CliAgainstDevice, ListPortsHidesPortsWithoutHardwareAndShowsTheComNamesSentElsewhere)
{
    TPtyPair Adapter;
    TSpawnOptions Spawn;
    // Every other COMn empty, whatever the environment running the tests says.
    for (int Number = 1; Number <= 9; ++Number) {
        const std::string Name = "VARDEX_COM" + std::to_string(Number) + "=";
        // COM2 gets a live terminal, COM4 a path that does not exist and the other numbers an
        // empty value, for example "VARDEX_COM1=".
        Spawn.Env.push_back(Number == 2 ? Name + Adapter.SlavePath : Number == 4 ? Name + Dir + "/gone" : Name);
    }
    const auto Result = RunProcess({VARDEX_CLI, "--list-ports"}, 10, Spawn);
    EXPECT_EQ(Result.ExitStatus, 0) << Result.Err;
    auto Lines = SplitLines(Result.Out);
    // Guards the iterator arithmetic below, which needs two lines to step back over.
    ASSERT_GE(Lines.size(), 2u) << Result.Out;
    const std::vector<std::string> Mapped(Lines.end() - 2, Lines.end());
    EXPECT_EQ(Mapped, (std::vector<std::string>{"COM2 -> " + Adapter.SlavePath + " (VARDEX_COM2)",
                                                "COM4 -> " + Dir + "/gone (VARDEX_COM4; no such file)"}));
    // What remains depends on the machine running the test, so only its form is checked: a /dev/
    // path, and no port marked as lacking hardware.
    Lines.resize(Lines.size() - 2);
    for (const std::string& Line : Lines) {
        EXPECT_EQ(Line.rfind("/dev/", 0), 0u) << Line;
        EXPECT_FALSE(Contains(Line, "(no hardware)")) << Line;
    }
}

} // namespace
} // namespace vardex::test
