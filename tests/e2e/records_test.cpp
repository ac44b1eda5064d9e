// What a station's records can be trusted for: a report line whole or not
// at all and never a unit flashed without one, files that cannot hold
// records refused, ports told apart, units counted as units, and signals.
// Units are counted from what the simulator received, never from the
// program's own word.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "station_fixture.h"

namespace vardex::test {
namespace {

using namespace std::chrono_literals;

class Records : public Station {
protected:
    // Units the device received to their end: each ends with "FI", which no
    // hex record holds.
    static int Flashed(const std::string& Log)
    {
        int Count = 0;
        // Resumes after the two characters just matched. Without a match, the count stays 0.
        for (size_t At = Log.find("FI"); At != std::string::npos; At = Log.find("FI", At + 2)) ++Count;
        return Count;
    }

    // The host began another unit's handshake ("%") after the last one it finished.
    static bool HandshakeAfterLastUnit(const std::string& Log)
    {
        // "%..FI%" gives true and "%..FI" false. A log without "FI" also gives false, since no
        // unit was finished.
        const size_t Last = Log.rfind("FI");
        return Last != std::string::npos && Log.find('%', Last + 2) != std::string::npos;
    }

    // A unit the device finished lacks its line only when the program says so with status 7.
    static void ExpectEveryUnitRecorded(const std::string& Log, const std::vector<json>& Lines, int ExitStatus)
    {
        // A line that is not an object must be passed over first, because value() throws on it.
        // Asking for "unit" leaves out lines that were in the file before the run, and stopped or
        // failed units do not count as completed.
        const auto Completed = std::count_if(Lines.begin(), Lines.end(), [](const json& Line) {
            return Line.is_object() && Line.contains("unit") && Line.value("result", "") == "completed";
        });
        // Even with status 7 the report may not claim more units than were flashed. Two flashed
        // and one recorded passes with status 7 and fails with any other.
        if (ExitStatus == 7)
            EXPECT_LE(Completed, Flashed(Log));
        else
            EXPECT_EQ(Completed, Flashed(Log)) << "exit status " << ExitStatus;
    }

    // Waits until the file at Path holds Count lines or more.
    bool AwaitFileLines(const std::string& Path, size_t Count)
    {
        // A file that does not exist yet reads as empty, so this also waits for the file to be
        // made.
        for (auto Until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < Until;) {
            if (SplitLines(ReadFile(Path)).size() >= Count) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
};

TEST_F(Records, AReportThatTakesNoLineEndsTheStationWithStatus7AfterTheFirstUnit)
{
    const std::string Log = Dir + "/device.log";
    // The next unit is there at once: only the program can keep it from starting.
    const std::string Port = AddDevice({"--power-cycle", "50", "--log", Log});
    // /dev/full can be opened, but each write to it fails with ENOSPC, so the trouble shows only
    // when the first unit's line is written.
    const auto Result = RunProcess(CliArgs({Port}, {"--loop", "--report", "/dev/full"}), 20);
    EXPECT_EQ(Result.ExitStatus, 7) << Result.Out << Result.Err;
    EXPECT_NE(Result.Err.find("/dev/full"), std::string::npos) << Result.Err;
    EXPECT_NE(Result.Err.find(std::strerror(ENOSPC)), std::string::npos) << Result.Err;
    const std::string Sent = ReadFile(Log);
    // Exactly one unit finished and no handshake after it: the loop ended although another device
    // was ready.
    EXPECT_EQ(Flashed(Sent), 1);
    EXPECT_FALSE(HandshakeAfterLastUnit(Sent));
}

TEST_F(Records, AReportThatCannotBeSyncedTakesTheLine)
{
    const std::string Log = Dir + "/device.log";
    const std::string Port = AddDevice({"--log", Log});
    // /dev/null takes each write, but on Linux fsync on it fails with EINVAL. The line counts as
    // written all the same, so the run must end with 0.
    const auto Result = RunProcess(CliArgs({Port}, {"--report", "/dev/null"}), 20);
    EXPECT_EQ(Result.ExitStatus, 0) << Result.Err;
    EXPECT_EQ(Flashed(ReadFile(Log)), 1);
}

TEST_F(Records, AShortWriteLeavesNoFragmentAndNoFurtherUnit)
{
    const std::string Log = Dir + "/device.log";
    const std::string Port = AddDevice({"--power-cycle", "100", "--log", Log});
    // One unit's line tells the size of the next ones, give or take a few digits.
    const auto Sizing = RunProcess(CliArgs({Port}, {"--report", Dir + "/sizing.jsonl"}), 20);
    ASSERT_EQ(Sizing.ExitStatus, 0) << Sizing.Err;
    // The size includes the newline, as it is the whole file of a run with one unit.
    const size_t LineSize = ReadFile(Dir + "/sizing.jsonl").size();
    ASSERT_GT(LineSize, 1000u);
    // Both runs add to the same device log; this marks where the second one begins.
    const size_t SentBefore = ReadFile(Log).size();

    // The file-size limit (dash counts 512-byte blocks) falls in the middle of the second unit's line.
    const size_t Blocks = (LineSize * 3 / 2 + 100) / 512 + 1;
    // With a line of 1200 bytes, (1800 + 100) / 512 + 1 gives 4 blocks, a limit of 2048 bytes.
    // Rounding up keeps the limit more than 100 bytes above one and a half lines, so the length of
    // the filler below cannot go under zero.
    const size_t Limit = Blocks * 512;
    // The 15 is the length of the text around the filler, newline included. For 1200-byte lines
    // that makes 233 x's and 248 bytes in all, leaving 1800: the first unit's line fits, and the
    // second finds only 600.
    const std::string Earlier = "{\"earlier\":\"" + std::string(Limit - LineSize * 3 / 2 - 15, 'x') + "\"}\n";
    const std::string Report = Dir + "/units.jsonl";
    WriteFile("units.jsonl", Earlier);
    // A limit set in the shell outlives exec, so it holds for the program and for each file it
    // writes.
    std::vector<std::string> Argv = {"/bin/sh", "-c", "ulimit -f " + std::to_string(Blocks) + "; exec \"$0\" \"$@\""};
    const auto Cli = CliArgs({Port}, {"--loop", "--report", Report});
    Argv.insert(Argv.end(), Cli.begin(), Cli.end());
    const auto Result = RunProcess(Argv, 30);
    EXPECT_EQ(Result.ExitStatus, 7) << Result.Out << Result.Err;
    // A write past the limit also raises SIGXFSZ, which by default ends the process. Only a
    // program that ignores or handles it lives to report EFBIG.
    EXPECT_NE(Result.Err.find(std::strerror(EFBIG)), std::string::npos) << Result.Err;

    const std::string Text = ReadFile(Report);
    EXPECT_EQ(Text.substr(0, Earlier.size()), Earlier);
    // In the example the file ends at 1448 bytes and 600 are left, under the 1100 allowed. If more
    // were free, the second line might have fitted, and the test would show nothing.
    EXPECT_LT(Limit - Text.size(), LineSize - 100) << "the limit left room for a whole second line";
    const auto Lines = ReportLines(Report);
    // The earlier line and that of unit 1, without any part of unit 2.
    ASSERT_EQ(Lines.size(), 2u) << Text;
    EXPECT_EQ(Lines[1]["unit"], 1);
    EXPECT_EQ(Lines[1]["result"], "completed");
    const std::string Sent = ReadFile(Log).substr(SentBefore);
    // The second unit was flashed before its line failed, so two units stand against one record,
    // which status 7 admits.
    EXPECT_EQ(Flashed(Sent), 2);
    EXPECT_FALSE(HandshakeAfterLastUnit(Sent));
    ExpectEveryUnitRecorded(Sent, Lines, Result.ExitStatus);
}

TEST_F(Records, AReportRemovedBetweenUnitsIsMadeAgainForTheNext)
{
    const std::string Log = Dir + "/device.log";
    // The pause between units leaves time to remove the report, and later to send the signal,
    // before the next unit begins.
    const std::string Port = AddDevice({"--power-cycle", "800", "--log", Log});
    const std::string Report = Dir + "/units.jsonl";
    TChildProcess Cli(CliArgs({Port}, {"--loop", "--report", Report}));
    std::string Seen;
    ASSERT_TRUE(AwaitLines(Cli, "Program operation completed", 1, Seen)) << Seen;
    // The status line on stdout does not prove that the report line is in the file yet, so the
    // file is awaited by itself before it is read and removed.
    ASSERT_TRUE(AwaitFileLines(Report, 1));
    const std::vector<json> First = ReportLines(Report);
    std::filesystem::remove(Report);
    ASSERT_TRUE(AwaitLines(Cli, "Program operation completed", 1, Seen)) << Seen;
    ASSERT_TRUE(AwaitFileLines(Report, 1)) << "no new file at " << Report;
    Cli.Signal(SIGINT); // while the device is off between units
    const TProcessResult Result = Cli.Wait(10);
    // A stop between units interrupts nothing and ends with 0, unlike one in the middle of an
    // upload, which gives 128 plus the signal.
    EXPECT_EQ(Result.ExitStatus, 0) << Result.Err;

    const std::vector<json> Second = ReportLines(Report);
    ASSERT_EQ(First.size(), 1u);
    ASSERT_EQ(Second.size(), 1u);
    EXPECT_EQ(First[0]["unit"], 1);
    // Numbering goes on from the run and does not start again with the new file.
    EXPECT_EQ(Second[0]["unit"], 2);
    // Neither file holds both units, so the lines of the two are put together before they are
    // compared with the log.
    ExpectEveryUnitRecorded(ReadFile(Log), {First[0], Second[0]}, Result.ExitStatus);
}

TEST_F(Records, AReportWriterStuckInTheKernelDoesNotHoldAStop)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a preloaded write() interposer and a sanitizer runtime cannot share the updater's process; "
                    "the plain build runs this test";
#endif
    const std::string Log = Dir + "/device.log";
    const std::string Port = AddDevice({"--power-cycle", "50", "--log", Log});
    const std::string Report = Dir + "/units.jsonl";
    TChildProcess Cli(
        CliArgs({Port}, {"--loop", "--report", Report}),
        {.WorkDir = "", .Env = {std::string("LD_PRELOAD=") + BLOCKING_WRITE, "BLOCK_WRITES_TO=/units.jsonl"}});
    std::string Seen;
    ASSERT_TRUE(AwaitLines(Cli, "Program operation completed", 1, Seen)) << Seen;
    // Time for the line to reach the stuck write, and for the next device to come up.
    std::this_thread::sleep_for(300ms);
    Cli.Signal(SIGTERM);
    // Gives an empty result if the program is still running after the second, so a hang fails here
    // instead of holding up the test.
    const auto Result = Cli.WaitFor(1);
    ASSERT_TRUE(Result.has_value()) << "still running 1 s after SIGTERM";
    // Status 7 and not 143 (128 + 15): the unit without a record outweighs the signal that ended
    // the run.
    EXPECT_EQ(Result->ExitStatus, 7) << Result->Out << Result->Err;
    EXPECT_EQ(ReadFile(Report), "");
    const std::string Sent = ReadFile(Log);
    EXPECT_EQ(Flashed(Sent), 1);
    EXPECT_FALSE(HandshakeAfterLastUnit(Sent));
}

TEST_F(Records, AFifoASocketOrOneFileForBothIsRefusedBeforeAnythingIsSent)
{
    const std::string Fifo = Dir + "/fifo", Socket = Dir + "/socket", File = Dir + "/units.jsonl";
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    // With a reader, writes to the FIFO would go through: only its kind can refuse it.
    const int Reader = open(Fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(Reader, 0);
    const int Listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    // The path must be strictly shorter than the array, so that the copy below has room for its
    // ending zero.
    ASSERT_LT(Socket.size(), sizeof Address.sun_path);
    std::strcpy(Address.sun_path, Socket.c_str());
    ASSERT_EQ(bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0) << std::strerror(errno);
    ASSERT_EQ(listen(Listener, 1), 0);

    const std::string Log = Dir + "/device.log";
    const std::string Port = AddDevice({"--log", Log});
    // The last case spells one file in two ways, so comparing the paths as text would not find it
    // out.
    const std::vector<std::vector<std::string>> Cases = {
        {"--report", Fifo},
        {"--report", Socket},
        {"--trace", Fifo},
        {"--trace", Socket},
        {"--report", File, "--trace", File},
        {"--report", File, "--trace", Dir + "/./units.jsonl"},
    };
    for (const auto& Options : Cases) {
        SCOPED_TRACE(Options[0] + " " + Options[1] + (Options.size() > 2 ? " " + Options[2] + " " + Options[3] : ""));
        const auto Result = RunProcess(CliArgs({Port}, Options), 10);
        EXPECT_EQ(Result.ExitStatus, 2) << Result.Out << Result.Err;
        EXPECT_LT(Result.Seconds, 2);
        // The last option is the path at fault in each case, and the message must name it as it
        // was spelled on the command line.
        EXPECT_NE(Result.Err.find(Options.back()), std::string::npos) << Result.Err;
    }
    // Checked once after all the cases, which share one device: a single byte sent in any of them
    // would show here.
    EXPECT_EQ(ReadFile(Log), "");
    close(Reader);
    close(Listener);
}

TEST_F(Records, PortsAreLabelledByAsMuchOfTheirPathAsTellsThemApart)
{
    const std::vector<std::string> Names = {"d1", "d2"};
    std::vector<std::string> Links, Logs;
    for (const std::string& Name : Names) {
        std::filesystem::create_directory(Dir + "/" + Name);
        // Both links end in "bench", so the last part of the path cannot tell the ports apart and
        // the directory must join the label.
        Links.push_back(Dir + "/" + Name + "/bench");
        Logs.push_back(Dir + "/" + Name + ".log");
    }
    // The second device asks for a record again: the two receive different bytes.
    AddDevice({"--link", Links[0], "--log", Logs[0]});
    AddDevice({"--link", Links[1], "--log", Logs[1], "--fault", "line:R:3"});
    const auto Result = RunProcess(CliArgs(Links, {"--trace", Dir + "/trace.log"}), 30);
    ASSERT_EQ(Result.ExitStatus, 0) << Result.Out << Result.Err;

    const auto Lines = SplitLines(Result.Out);
    ASSERT_GE(Lines.size(), 3u) << Result.Out;
    for (size_t I = 0; I + 3 < Lines.size(); ++I)
        EXPECT_TRUE(Lines[I].rfind("[d1/bench] ", 0) == 0 || Lines[I].rfind("[d2/bench] ", 0) == 0) << Lines[I];
    ExpectSummary(
        {Lines.end() - 3, Lines.end()}, {"Port", "Device ID", "Result", "Time"},
        {{"d1/bench", "1A2B", "completed", R"([0-9.]+ s)"}, {"d2/bench", "1A2B", "completed", R"([0-9.]+ s)"}});
    // If both logs were alike, the comparisons below would pass even with the two traces swapped.
    EXPECT_NE(ReadFile(Logs[0]), ReadFile(Logs[1]));
    for (size_t I = 0; I < Names.size(); ++I) {
        EXPECT_NE(Result.Out.find("[" + Names[I] + "/bench] Program operation completed\n"), std::string::npos);
        // The slash in the label becomes an underscore in the file name, so trace.log turns into
        // trace.d1_bench.log.
        const std::string Sent = SentBytes(ReadFile(Dir + "/trace." + Names[I] + "_bench.log"));
        EXPECT_GT(Sent.size(), 1000u);
        EXPECT_EQ(Sent, ReadFile(Logs[I])) << Names[I];
    }
}

TEST_F(Records, OneDeviceUnderTwoNamesIsRefusedBeforeAnythingIsSent)
{
    const std::string Log = Dir + "/device.log", Link = Dir + "/bench";
    const std::string Port = AddDevice({"--link", Link, "--log", Log});
    // The link and the path it leads to differ as text, so the program must find out that both are
    // one line. The message has to give both names.
    const auto Result = RunProcess(CliArgs({Link, Port}, {}), 10);
    EXPECT_EQ(Result.ExitStatus, 2) << Result.Out << Result.Err;
    EXPECT_LT(Result.Seconds, 2);
    EXPECT_NE(Result.Err.find(Link), std::string::npos) << Result.Err;
    EXPECT_NE(Result.Err.find(Port), std::string::npos) << Result.Err;
    EXPECT_EQ(ReadFile(Log), "");
}

TEST_F(Records, UnderLoopAPortThatWillNotOpenSaysSoOnceAndMakesNoUnit)
{
    const std::string Port = Dir + "/no-such-port", Report = Dir + "/units.jsonl";
    TChildProcess Cli(CliArgs({Port}, {"--loop", "--report", Report}));
    std::this_thread::sleep_for(2500ms); // tried again each second
    Cli.Signal(SIGINT);
    const TProcessResult Result = Cli.Wait(10);
    // The port that did not open decides the status, not the SIGINT, which would give 130.
    EXPECT_EQ(Result.ExitStatus, 4) << Result.Out << Result.Err;
    EXPECT_EQ(ReadFile(Report), "");

    const auto Out = SplitLines(Result.Out), Err = SplitLines(Result.Err);
    ASSERT_GE(Out.size(), 3u) << Result.Out;
    EXPECT_NE(Result.Err.find(Port), std::string::npos) << Result.Err;
    // Each line must occur once within its own stream, so a message repeated at every attempt is
    // caught, while the same text may stand in both stdout and stderr.
    for (const auto* Lines : {&Out, &Err})
        for (const std::string& Line : *Lines) EXPECT_EQ(std::count(Lines->begin(), Lines->end(), Line), 1) << Line;
    // One port makes a summary of two lines, the header and a row without any unit.
    ExpectSummary({Out.end() - 2, Out.end()},
                  {"Port", "Completed", "Failed", "Stopped", "Last device ID", "Last result", "Last time"},
                  {{"no-such-port", "0", "0", "0", "-", "-", "-"}});
}

TEST_F(Records, WaitDeviceEndsTheLoopWhenTheNextDeviceStaysOff)
{
    const std::string Log = Dir + "/device.log", Report = Dir + "/units.jsonl";
    // The device stays off far longer than the run may take, so only the --wait-device limit can
    // end the loop.
    const std::string Port = AddDevice({"--power-cycle", "60000", "--log", Log});
    const auto Result = RunProcess(CliArgs({Port}, {"--loop", "--wait-device", "1", "--report", Report}), 15);
    // Running out of devices is a normal end of the loop, not a failure.
    EXPECT_EQ(Result.ExitStatus, 0) << Result.Out << Result.Err;
    EXPECT_LT(Result.Seconds, 5);
    const auto Lines = ReportLines(Report);
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0]["unit"], 1);
    ExpectEveryUnitRecorded(ReadFile(Log), Lines, Result.ExitStatus);
}

TEST_F(Records, EachStopSignalMidUploadEndsTheRunWithItsStatusAndAStoppedLine)
{
    const std::vector<int> Signals = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR2, SIGALRM, SIGVTALRM, SIGXCPU, SIGPWR};
    // One run per signal, side by side; a long erase holds each at a known step.
    std::vector<std::vector<std::string>> Argvs;
    // Files are named after the signal's number, which keeps the runs apart: SIGHUP, number 1,
    // uses 1.log and 1.jsonl.
    for (const int Signal : Signals) {
        const std::string Name = Dir + "/" + std::to_string(Signal);
        Argvs.push_back(
            CliArgs({AddDevice({"--erase-ms", "3000", "--log", Name + ".log"})}, {"--report", Name + ".jsonl"}));
    }
    std::vector<std::unique_ptr<TChildProcess>> Clis;
    for (const auto& Argv : Argvs) Clis.push_back(std::make_unique<TChildProcess>(Argv));
    // The programs are awaited one after another, so the erase must last until the final one has
    // its signal. With a short erase, the later ones would be stopped at another step.
    for (size_t I = 0; I < Signals.size(); ++I) {
        std::string Seen;
        ASSERT_TRUE(AwaitLines(*Clis[I], "Erase Extended Boot", 1, Seen)) << Seen;
        Clis[I]->Signal(Signals[I]);
    }
    for (size_t I = 0; I < Signals.size(); ++I) {
        SCOPED_TRACE(sigdescr_np(Signals[I]));
        const std::string Name = Dir + "/" + std::to_string(Signals[I]);
        const TProcessResult Result = Clis[I]->Wait(10);
        // SIGHUP gives 129 and SIGTERM 143. A program simply killed by the signal would leave no
        // "stopped" line in its report.
        EXPECT_EQ(Result.ExitStatus, 128 + Signals[I]) << Result.Err;
        EXPECT_EQ(LastLine(Result.Err), "Stopped during \"Erase Extended Boot\": the device may be partly written");
        const auto Lines = ReportLines(Name + ".jsonl");
        ASSERT_EQ(Lines.size(), 1u);
        EXPECT_EQ(Lines[0]["result"], "stopped");
        EXPECT_EQ(Lines[0]["exit_status"], 128 + Signals[I]);
        // A stopped unit sent no "FI" and is not recorded as completed, so both counts must be 0.
        ExpectEveryUnitRecorded(ReadFile(Name + ".log"), Lines, Result.ExitStatus);
    }
}

TEST_F(Records, SIGUSR1ShowsTheStepUnderWayAndTheRunGoesOn)
{
    const std::string Log = Dir + "/device.log", Report = Dir + "/units.jsonl";
    const std::string Port = AddDevice({"--erase-ms", "400", "--log", Log});
    TChildProcess Cli(CliArgs({Port}, {"--report", Report}));
    std::string Seen;
    ASSERT_TRUE(AwaitLines(Cli, "Erase Extended Boot", 1, Seen)) << Seen;
    // The default action of SIGUSR1 ends a process, so reaching status 0 below shows that the
    // program handles it.
    Cli.Signal(SIGUSR1);
    const TProcessResult Result = Cli.Wait(20);
    EXPECT_EQ(Result.ExitStatus, 0) << Result.Err;
    EXPECT_EQ(LastLine(Result.Out), "Program operation completed");
    const auto Err = SplitLines(Result.Err);
    // The step is looked for among all the lines, because progress and the closing time also go to
    // stderr.
    EXPECT_TRUE(std::any_of(Err.begin(), Err.end(), [](const std::string& Line) {
        return Line.rfind("Erase Extended Boot", 0) == 0;
    })) << Result.Err;
    const auto Lines = ReportLines(Report);
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0]["result"], "completed");
    ExpectEveryUnitRecorded(ReadFile(Log), Lines, Result.ExitStatus);
}

} // namespace
} // namespace vardex::test
