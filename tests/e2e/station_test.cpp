// Several simulated devices on one vardex-cli: prefixes, summary, exit status,
// --loop, the report and the trace.
#include <signal.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "common/example_run.h"
#include "fixture.h"

namespace vardex::test {
namespace {

using nlohmann::json;

class Station : public CliAgainstDevice {
protected:
    // Starts one more simulated device; returns its line.
    std::string AddDevice(std::vector<std::string> Options)
    {
        std::vector<std::string> Argv = {VARDEX_DEVSIM, "--quiet"};
        Argv.insert(Argv.end(), Options.begin(), Options.end());
        Devices.push_back(std::make_unique<TChildProcess>(Argv));
        const std::string Path = Devices.back()->ReadLine(5);
        EXPECT_FALSE(Path.empty()) << "the simulator printed no device path";
        return Path;
    }

    static std::string Label(const std::string& Path) { return Path.substr(Path.rfind('/') + 1); }

    std::vector<std::string> CliArgs(const std::vector<std::string>& Ports, std::vector<std::string> Options)
    {
        WriteFile("script.ini", ReadFile(std::string(EXAMPLES_DIR) + "/script.ini"));
        std::vector<std::string> Argv = {VARDEX_CLI, "--base-dir", Dir};
        for (const std::string& Port : Ports) Argv.insert(Argv.end(), {"--port", Port});
        Argv.insert(Argv.end(), Options.begin(), Options.end());
        Argv.push_back(Dir + "/script.ini");
        return Argv;
    }

    // Reads the program's stdout until Count lines equal to Wanted have come.
    static bool AwaitLines(TChildProcess& Cli, const std::string& Wanted, int Count, std::string& Seen)
    {
        for (int Found = 0; Found < Count;) {
            const std::string Line = Cli.ReadLine(15);
            if (Line.empty()) return false;
            Seen += Line + "\n";
            if (Line == Wanted) ++Found;
        }
        return true;
    }

    std::vector<json> ReportLines(const std::string& Path)
    {
        std::vector<json> Lines;
        for (const std::string& Line : SplitLines(ReadFile(Path))) Lines.push_back(json::parse(Line));
        return Lines;
    }

    std::string Sha256Sum(const std::string& Path)
    {
        const auto Result = RunProcess({"/usr/bin/sha256sum", Path}, 10);
        return Result.Out.substr(0, 64);
    }

    std::vector<std::unique_ptr<TChildProcess>> Devices;
};

// The host-to-device bytes of a trace, unescaped and concatenated.
std::string SentBytes(const std::string& Trace)
{
    static const std::regex Line(R"(^\d+ [<>] .*$)");
    std::string Sent;
    for (const std::string& Text : SplitLines(Trace)) {
        EXPECT_TRUE(std::regex_match(Text, Line)) << Text;
        if (Text.find(" > ") == std::string::npos) continue;
        const std::string Escaped = Text.substr(Text.find(" > ") + 3);
        for (size_t I = 0; I < Escaped.size(); ++I) {
            if (Escaped[I] != '\\') {
                Sent += Escaped[I];
                continue;
            }
            const char Kind = Escaped[++I];
            if (Kind == 'x') {
                Sent += static_cast<char>(std::stoi(Escaped.substr(I + 1, 2), nullptr, 16));
                I += 2;
            } else {
                Sent += Kind == 'r' ? '\r' : Kind == 'n' ? '\n' : Kind == 't' ? '\t' : Kind;
            }
        }
    }
    return Sent;
}

TEST_F(Station, OneDeviceFailingMidUploadLeavesTheOthersToCompleteAndSetsTheStatus)
{
    const std::string Log = Dir + "/first.log";
    const std::vector<std::string> Ports = {AddDevice({"--log", Log}), AddDevice({"--fault", "line:X:5"}),
                                            AddDevice({})};
    const auto Result = RunProcess(CliArgs(Ports, {"--trace", Dir + "/trace.log"}), 30);
    ASSERT_EQ(Result.ExitStatus, 1) << Result.Out << Result.Err;

    const auto Lines = SplitLines(Result.Out);
    const std::vector<std::string> Results = {"completed", "error", "completed"};
    ASSERT_GE(Lines.size(), 4u);
    for (size_t I = 0; I < Lines.size() - 4; ++I) EXPECT_EQ(Lines[I][0], '[') << Lines[I];
    EXPECT_EQ(Lines[Lines.size() - 4], "Port  Device ID  Result     Time") << Result.Out;
    for (size_t I = 0; I < Ports.size(); ++I) {
        const std::string Row = Lines[Lines.size() - 3 + I];
        EXPECT_TRUE(std::regex_match(Row, std::regex(Label(Ports[I]) + " +1A2B +" + Results[I] + " +[0-9.]+ s")))
            << Row;
        const std::string Last = I == 1 ? "Error while writing!!!" : "Program operation completed";
        EXPECT_NE(Result.Out.find("[" + Label(Ports[I]) + "] " + Last + "\n"), std::string::npos) << Last;
    }
    EXPECT_EQ(LastLine(Result.Err), "[" + Label(Ports[1]) + "] Error while writing!!!");

    // One trace per port, named after it; what the host sent is what the device received.
    const std::string Sent = SentBytes(ReadFile(Dir + "/trace." + Label(Ports[0]) + ".log"));
    EXPECT_GT(Sent.size(), 1000u);
    EXPECT_EQ(Sent, ReadFile(Log));
    for (const std::string& Port : Ports)
        EXPECT_TRUE(std::filesystem::exists(Dir + "/trace." + Label(Port) + ".log")) << Port;
}

TEST_F(Station, LoopRunsUnitAfterUnitAcrossPowerCyclesWithAReportLineEach)
{
    const std::string Port = AddDevice({"--power-cycle", "800", "--version", "3=0203"});
    const std::string Report = Dir + "/units.jsonl";
    WriteFile("units.jsonl", "{\"earlier\": true}\n"); // the report is appended to
    TChildProcess Cli(CliArgs({Port}, {"--loop", "--report", Report}));
    std::string Seen;
    ASSERT_TRUE(AwaitLines(Cli, "Program operation completed", 3, Seen)) << Seen;
    Cli.Signal(SIGINT); // while the device is off between units
    const TProcessResult Result = Cli.Wait(10);
    EXPECT_EQ(Result.ExitStatus, 0) << Result.Err;
    EXPECT_NE(Result.Out.find(Label(Port) + "     3          0       1A2B            completed"), std::string::npos)
        << Result.Out;

    const std::vector<json> Lines = ReportLines(Report);
    ASSERT_EQ(Lines.size(), 4u);
    EXPECT_EQ(Lines[0], json({{"earlier", true}}));
    const std::vector<std::string> Keys = {"port",      "device",        "start",        "end",     "duration_s",
                                           "device_id", "boot_checksum", "status_lines", "uploads", "versions_read",
                                           "result",    "error",         "exit_status"};
    const std::vector<std::pair<std::string, std::string>> Uploads = {
        {"PB", "boot.hex"}, {"P0", "bank0.hex"}, {"P3", "bank3.hex"}};
    for (size_t U = 1; U < Lines.size(); ++U) {
        const json& Unit = Lines[U];
        ASSERT_EQ(Unit.size(), Keys.size()) << Unit.dump();
        for (const std::string& Key : Keys) EXPECT_TRUE(Unit.contains(Key)) << Key;
        EXPECT_EQ(Unit["port"], Label(Port));
        EXPECT_EQ(Unit["device"], Port);
        EXPECT_TRUE(std::regex_match(Unit["start"].get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")));
        EXPECT_GT(Unit["duration_s"].get<double>(), 0);
        EXPECT_EQ(Unit["device_id"], "1A2B");
        EXPECT_EQ(Unit["boot_checksum"], "E000");
        EXPECT_EQ(Unit["status_lines"].get<std::vector<std::string>>(), ExampleRunStatusLines);
        ASSERT_EQ(Unit["uploads"].size(), Uploads.size());
        for (size_t I = 0; I < Uploads.size(); ++I) {
            const json& Upload = Unit["uploads"][I];
            EXPECT_EQ(Upload["command"], Uploads[I].first);
            EXPECT_EQ(Upload["path"], Dir + "/" + Uploads[I].second);
            EXPECT_EQ(Upload["sha256"], Sha256Sum(Dir + "/" + Uploads[I].second));
            EXPECT_TRUE(
                std::regex_match(Upload["checksum_record"].get<std::string>(), std::regex(":0200000C[0-9A-F]{6}")));
        }
        EXPECT_EQ(Unit["versions_read"], json({{"3", "0203"}}));
        EXPECT_EQ(Unit["result"], "completed");
        EXPECT_TRUE(Unit["error"].is_null());
        EXPECT_EQ(Unit["exit_status"], 0);
    }
}

TEST_F(Station, AUnitKilledMidRunLeavesEveryEarlierReportLine)
{
    const std::string Port = AddDevice({"--power-cycle", "100", "--erase-ms", "150"});
    const std::string Report = Dir + "/units.jsonl";
    TChildProcess Cli(CliArgs({Port}, {"--loop", "--report", Report}));
    std::string Seen;
    ASSERT_TRUE(AwaitLines(Cli, "Program operation completed", 2, Seen)) << Seen;
    ASSERT_TRUE(AwaitLines(Cli, "Erase Bank0", 1, Seen)) << Seen;
    Cli.Signal(SIGKILL);
    Cli.Wait(5);
    const std::string Text = ReadFile(Report);
    ASSERT_EQ(SplitLines(Text).size(), 2u) << Text;
    EXPECT_EQ(Text.back(), '\n');
    for (const json& Unit : ReportLines(Report)) EXPECT_EQ(Unit["result"], "completed");
}

TEST_F(Station, ASignalStopsEveryPortAndCountsThoseMidRun)
{
    // The first device is still being erased; the second never answers.
    const std::vector<std::string> Ports = {AddDevice({"--erase-ms", "5000"}),
                                            AddDevice({"--fault", "hello:silent:1:1000"})};
    TChildProcess Cli(CliArgs(Ports, {}));
    std::string Seen;
    ASSERT_TRUE(AwaitLines(Cli, "[" + Label(Ports[0]) + "] Erase Extended Boot", 1, Seen)) << Seen;
    Cli.Signal(SIGTERM);
    const TProcessResult Result = Cli.Wait(10);
    EXPECT_EQ(Result.ExitStatus, 128 + SIGTERM);
    const auto Err = SplitLines(Result.Err);
    ASSERT_GE(Err.size(), 3u) << Result.Err;
    EXPECT_EQ(Err[Err.size() - 3],
              "[" + Label(Ports[0]) + "] Stopped during \"Erase Extended Boot\": the device may be partly written");
    EXPECT_EQ(Err[Err.size() - 2], "[" + Label(Ports[1]) + "] Stopped before the device answered");
    EXPECT_EQ(Err.back(), "Stopped during a run on 1 port(s): the devices may be partly written");
}

} // namespace
} // namespace vardex::test
