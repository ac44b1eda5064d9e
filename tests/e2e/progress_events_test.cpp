// Progress for people when stderr is a file, and events for programs
// through a file or a FIFO whose reader comes late, stops reading or goes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/pty_pair.h"
#include "station_fixture.h"

namespace vardex::test {
namespace {

using namespace std::chrono_literals;

class ProgressAndEvents : public Station {
protected:
    // The command line with stderr sent to a file of its own.
    std::vector<std::string> StderrToFile(const std::vector<std::string>& Argv, const std::string& File)
    {
        // The shell receives the program as $0 and its arguments as "$@", so they are not split or
        // quoted again. File alone is pasted into the script text and must hold no spaces or shell
        // characters. Because exec replaces the shell, signals and the exit status are those of
        // the program itself.
        std::vector<std::string> Shell = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>" + File};
        Shell.insert(Shell.end(), Argv.begin(), Argv.end());
        return Shell;
    }

    static std::vector<std::string> Matching(const std::vector<std::string>& Lines, const std::string& Prefix)
    {
        std::vector<std::string> Found;
        // A reverse search from position 0 can match only at the start of the line, which makes
        // this a prefix test.
        for (const std::string& Line : Lines)
            if (Line.rfind(Prefix, 0) == 0) Found.push_back(Line);
        return Found;
    }
};

TEST_F(ProgressAndEvents, StderrInAFileGetsAPlainLineAtEveryTenthAndTheErrorOrTheTotalTimeLast)
{
    struct TCase {
        std::vector<std::string> DeviceOptions, Options;
        int ExitStatus;
        std::vector<int> Tenths; // the percents said
        std::string LastLine;    // a pattern
    };
    const std::vector<TCase> Cases = {
        {{}, {}, 0, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, R"(Completed in \d+\.\d s)"},
        {{}, {"--progress", "none"}, 0, {}, R"(Completed in \d+\.\d s)"},
        // A record of bank 0 is refused, a little past 40 % of the script.
        {{"--fault", "line:X:132"}, {}, 1, {10, 20, 30, 40}, R"(Error while writing!!!)"},
    };
    // Group 2 is the percent of the script; the file part, the rate and the time left may be
    // absent. "progress a.hex 1.0/2.0 KiB, script 10%: 3.0/30.0 KiB, 0:01 elapsed" matches and
    // gives 10.
    const std::regex Progress(R"(progress (\S+ \d+\.\d/\d+\.\d KiB, )?script (\d+)%: \d+\.\d/\d+\.\d KiB)"
                              R"((, \d+\.\d KiB/s)?, \d+:\d\d elapsed(, \d+:\d\d left)?)");
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.LastLine);
        const std::string Port = AddDevice(Case.DeviceOptions), Err = Dir + "/stderr.txt";
        // The shell's 2> empties the file first, so no line of the case before is read again.
        const auto Result = RunProcess(StderrToFile(CliArgs({Port}, Case.Options), Err), 30);
        EXPECT_EQ(Result.ExitStatus, Case.ExitStatus);
        const auto Lines = SplitLines(ReadFile(Err));
        ASSERT_FALSE(Lines.empty());
        EXPECT_TRUE(std::regex_match(Lines.back(), std::regex(Case.LastLine))) << Lines.back();
        std::vector<int> Tenths;
        for (const std::string& Line : Matching(Lines, "progress ")) {
            std::smatch Parts;
            ASSERT_TRUE(std::regex_match(Line, Parts, Progress)) << Line;
            Tenths.push_back(std::stoi(Parts[2]));
        }
        // Whole lists are compared, so a tenth that is missing, repeated or out of order fails.
        EXPECT_EQ(Tenths, Case.Tenths) << ReadFile(Err);
        EXPECT_EQ(Result.Out.find("progress"), std::string::npos) << "stdout stays the status lines";
        Devices.clear();
    }
}

TEST_F(ProgressAndEvents, BarsOnATerminalAreTakenOffAtTheEndAndAtAStop)
{
    for (const bool Stop : {false, true}) {
        SCOPED_TRACE(Stop ? "stopped" : "completed");
        const std::string Port = AddDevice({"--baud", "115200"});
        TPtyPair Terminal;
        Terminal.MakeRaw();
        // A terminal is opened by its path like a file, so the same redirection gives the program
        // a terminal as stderr, while stdout stays apart.
        TChildProcess Cli(StderrToFile(CliArgs({Port}, {}), Terminal.SlavePath));
        // The terminal is read all along: a full one would hold the program up.
        std::string Screen;
        // The flag is the only thing both threads touch at the same time. Screen belongs to the
        // reader thread until the join and to this one afterwards, so it needs no lock.
        std::atomic<bool> Ended{false};
        std::thread Reader([&] {
            while (!Ended) Screen += Terminal.ReceiveAvailable(50ms);
        });
        if (Stop) {
            std::string Seen;
            EXPECT_TRUE(AwaitLines(Cli, "Upload Bank0", 1, Seen)) << Seen;
            // Gives the upload time to draw bars, so that the stop has something to take off.
            std::this_thread::sleep_for(300ms);
            Cli.Signal(SIGINT);
        }
        const TProcessResult Result = Cli.Wait(30);
        // Lets the reader take in the program's last output before it is told to end; Drain then
        // collects what is left.
        std::this_thread::sleep_for(200ms);
        Ended = true;
        Reader.join();
        Screen += Terminal.Drain();
        // 130 is 128 plus SIGINT, which is 2.
        EXPECT_EQ(Result.ExitStatus, Stop ? 130 : 0);
        EXPECT_NE(Screen.find("[#"), std::string::npos) << "no bar was drawn";
        EXPECT_NE(Screen.find(" KiB/s, "), std::string::npos) << "no rate was shown";
        // After the last time the line was cleared, no bar comes back.
        const size_t Cleared = Screen.rfind("\r\033[K");
        ASSERT_NE(Cleared, std::string::npos);
        const std::string After = Screen.substr(Cleared);
        EXPECT_EQ(After.find("] script "), std::string::npos) << After;
        EXPECT_NE(After.find(Stop ? "Stopped during \"Upload Bank0\"" : "Completed in "), std::string::npos) << After;
        Devices.clear();
    }
}

TEST_F(ProgressAndEvents, EventsFollowTheUnitAndItsLastEventCarriesTheReportLine)
{
    const std::string Port = AddDevice({}), Events = Dir + "/events.jsonl", Report = Dir + "/units.jsonl";
    // Both files come from the same run, so the last event can be compared with the report line
    // value by value.
    const auto Result = RunProcess(CliArgs({Port}, {"--events", Events, "--report", Report}), 30);
    ASSERT_EQ(Result.ExitStatus, 0) << Result.Err;
    const auto Lines = ReportLines(Events);
    // Also guards the fixed index into Lines below.
    ASSERT_GT(Lines.size(), 10u);
    EXPECT_EQ(Lines.front()["event"], "unit_started");
    EXPECT_EQ(Lines.front()["device"], Port);
    EXPECT_EQ(Lines[1]["event"], "status_line");
    std::vector<std::string> StatusLines, Done;
    std::map<std::string, std::pair<int, std::string>> LastProgress; // file -> percent, time
    bool Identified = false;
    for (const json& Event : Lines) {
        ASSERT_TRUE(Event.contains("time") && Event.contains("port") && Event.contains("unit")) << Event.dump();
        EXPECT_EQ(Event["port"], Label(Port));
        EXPECT_EQ(Event["unit"], 1);
        const std::string Kind = Event["event"];
        if (Kind == "status_line") StatusLines.push_back(Event["line"]);
        if (Kind == "device_identified") {
            Identified = true;
            EXPECT_EQ(Event["device_id"], "1A2B");
        }
        if (Kind == "upload_done") {
            Done.push_back(Event["command"]);
            EXPECT_GT(Event["bytes_sent"].get<int>(), 0);
        }
        if (Kind == "upload_progress") {
            const std::string File = Event["file"];
            const int Percent = Event["percent"];
            EXPECT_LE(Event["bytes_sent"].get<int>(), Event["bytes_total"].get<int>());
            // No more often than each whole percent, or each second.
            if (LastProgress.count(File)) {
                const auto& [Before, At] = LastProgress[File];
                // Nineteen characters is the length of YYYY-MM-DDTHH:MM:SS, so the times compare
                // as text, to the whole second. After 41 %, another 41 % within the same second
                // fails, but one in the next second passes.
                EXPECT_TRUE(Percent > Before || Event["time"].get<std::string>().substr(0, 19) > At.substr(0, 19))
                    << Event.dump();
            }
            // Stored only after the check, because Before and At refer to this very entry.
            LastProgress[File] = {Percent, Event["time"]};
        }
    }
    EXPECT_TRUE(Identified);
    EXPECT_EQ(Done, (std::vector<std::string>{"PB", "P0", "P3"}));
    EXPECT_EQ(LastProgress.size(), 3u);
    // The last event is the unit's end, with the keys and values of its report line.
    json Ended = Lines.back();
    EXPECT_EQ(Ended["event"], "unit_ended");
    const auto ReportLine = ReportLines(Report);
    ASSERT_EQ(ReportLine.size(), 1u);
    EXPECT_EQ(json(Ended["status_lines"]), json(StatusLines));
    // These two keys belong to the event alone. Port and unit stay, since the report line must
    // hold them too.
    Ended.erase("event");
    Ended.erase("time");
    EXPECT_EQ(Ended, ReportLine[0]);
}

TEST_F(ProgressAndEvents, AFifoReaderThatComesLateStopsReadingOrGoesNeverHoldsUpTheUpdate)
{
    struct TCase {
        const char* Name;
        bool CloseAfterReading; // else it stays open without reading
    };
    for (const TCase& Case : {TCase{"stops reading", false}, TCase{"goes", true}}) {
        SCOPED_TRACE(Case.Name);
        const std::string Fifo = Dir + "/events.fifo";
        // Each round makes its own FIFO, so nothing carries over from the last one. In the first
        // round there is nothing to remove, and the failure is ignored.
        std::remove(Fifo.c_str());
        ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
        const std::string Log = Dir + "/device.log";
        // Without this, the "FI" looked for at the end could come from the round before.
        std::remove(Log.c_str());
        const std::string Port = AddDevice({"--baud", "115200", "--log", Log});
        TChildProcess Cli(CliArgs({Port}, {"--events", Fifo}));
        // No reader at the start: the program goes on and opens the FIFO again later.
        std::this_thread::sleep_for(1200ms);
        // Without O_NONBLOCK the open would wait for a writer. It also makes reads return at once:
        // 0 without a writer, -1 with a writer but no data, and both lead to the short sleep
        // below.
        const int Reader = open(Fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(Reader, 0);
        std::string Read;
        // Stops at three lines or after 5 s. A read may end in the middle of a line, and that tail
        // is cut off before the lines are parsed.
        for (auto Until = std::chrono::steady_clock::now() + 5s;
             std::count(Read.begin(), Read.end(), '\n') < 3 && std::chrono::steady_clock::now() < Until;) {
            char Buffer[256];
            const ssize_t Count = read(Reader, Buffer, sizeof Buffer);
            if (Count > 0)
                Read.append(Buffer, static_cast<size_t>(Count));
            else
                std::this_thread::sleep_for(10ms);
        }
        // Closing here makes the program's later writes fail for want of a reader; leaving the
        // FIFO open lets it fill up instead.
        if (Case.CloseAfterReading) close(Reader);
        const TProcessResult Result = Cli.Wait(30);
        // Closed only after the program has ended, as an earlier close would turn this case into
        // the other one.
        if (!Case.CloseAfterReading) close(Reader);
        EXPECT_EQ(Result.ExitStatus, 0) << Result.Err;
        EXPECT_EQ(LastLine(Result.Out), "Program operation completed");
        const auto Err = SplitLines(Result.Err);
        // One notice for the whole run, however many events are lost.
        EXPECT_EQ(Matching(Err, "Events are being dropped").size(), 1u) << Result.Err;
        // What was read is whole lines of JSON.
        const auto Events = SplitLines(Read.substr(0, Read.rfind('\n') + 1));
        ASSERT_GE(Events.size(), 3u) << "the FIFO was not opened again once it had a reader";
        // With exceptions turned off, a bad line yields a discarded value and a failed check that
        // shows the line.
        for (const std::string& Line : Events) EXPECT_FALSE(json::parse(Line, nullptr, false).is_discarded()) << Line;
        EXPECT_NE(ReadFile(Log).find("FI"), std::string::npos) << "the unit did not run to its end";
        Devices.clear();
    }
}

} // namespace
} // namespace vardex::test
