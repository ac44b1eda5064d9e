// Several simulated devices on one vardex-cli: prefixes, summary, exit status,
// --loop, the report and the trace.
#include <signal.h>
#include <unistd.h>

#include "common/example_run.h"
#include "station_fixture.h"

namespace vardex::test {
namespace {

// Only the middle port gets a fault, so its failure must leave both the port started before it and
// the one started after it to finish. One failed port out of three is enough for exit status 1.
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
    // The last four lines are the summary, a heading and one row per port; each line before them
    // must open with a port's bracketed label. The size check above keeps the unsigned subtraction
    // from wrapping round.
    for (size_t I = 0; I < Lines.size() - 4; ++I) EXPECT_EQ(Lines[I][0], '[') << Lines[I];
    std::vector<std::vector<std::string>> Rows;
    for (size_t I = 0; I < Ports.size(); ++I) Rows.push_back({Label(Ports[I]), "1A2B", Results[I], R"([0-9.]+ s)"});
    ExpectSummary({Lines.end() - 4, Lines.end()}, {"Port", "Device ID", "Result", "Time"}, Rows);
    for (size_t I = 0; I < Ports.size(); ++I) {
        const std::string Last = I == 1 ? "Error while writing!!!" : "Program operation completed";
        EXPECT_NE(Result.Out.find("[" + Label(Ports[I]) + "] " + Last + "\n"), std::string::npos) << Last;
    }
    // The failure has to appear twice: with its label on stdout, checked in the loop above, and as
    // the last line of stderr.
    EXPECT_EQ(LastLine(Result.Err), "[" + Label(Ports[1]) + "] Error while writing!!!");

    // One trace per port, named after it; what the host sent is what the device received.
    // A label's slash is an underscore in a file name.
    const auto TraceOf = [&](const std::string& Port) {
        // For a device at /dev/pts/4 the label is pts/4 and the trace file is trace.pts_4.log,
        // although the option named trace.log.
        return Dir + "/trace." + std::regex_replace(Label(Port), std::regex("/"), "_") + ".log";
    };
    const std::string Sent = SentBytes(ReadFile(TraceOf(Ports[0])));
    // Without a minimum size, an empty trace and an empty device log would compare equal and the
    // next check would prove nothing.
    EXPECT_GT(Sent.size(), 1000u);
    EXPECT_EQ(Sent, ReadFile(Log));
    for (const std::string& Port : Ports) EXPECT_TRUE(std::filesystem::exists(TraceOf(Port))) << Port;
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
    // The signal falls between units, so nothing counts as stopped and the status is 0, not 128
    // plus the signal number as when a unit is cut short.
    EXPECT_EQ(Result.ExitStatus, 0) << Result.Err;
    const auto Out = SplitLines(Result.Out);
    ASSERT_GE(Out.size(), 2u) << Result.Out;
    ExpectSummary({Out.end() - 2, Out.end()},
                  {"Port", "Completed", "Failed", "Stopped", "Last device ID", "Last result", "Last time"},
                  {{Label(Port), "3", "0", "0", "1A2B", "completed", R"([0-9.]+ s)"}});

    const std::vector<json> Lines = ReportLines(Report);
    ASSERT_EQ(Lines.size(), 4u);
    EXPECT_EQ(Lines[0], json({{"earlier", true}}));
    const std::vector<std::string> Keys = {
        "port",          "device",       "unit",    "start",         "end",           "wait_s",         "programming_s",
        "duration_s",    "version",      "host",    "script",        "script_sha256", "identification", "device_id",
        "boot_checksum", "status_lines", "uploads", "versions_read", "result",        "error",          "exit_status"};
    const std::string Version = RunProcess({VARDEX_CLI, "--version"}, 10).Out;
    char Host[256] = {};
    // The last byte stays zero, so the name is terminated even if gethostname cuts it.
    gethostname(Host, sizeof Host - 1);
    const std::vector<std::pair<std::string, std::string>> Uploads = {
        {"PB", "boot.hex"}, {"P0", "bank0.hex"}, {"P3", "bank3.hex"}};
    for (size_t U = 1; U < Lines.size(); ++U) {
        const json& Unit = Lines[U];
        // An equal count plus the presence of each key means the object holds exactly these keys,
        // so a new report field must be added to Keys too.
        ASSERT_EQ(Unit.size(), Keys.size()) << Unit.dump();
        for (const std::string& Key : Keys) EXPECT_TRUE(Unit.contains(Key)) << Key;
        EXPECT_EQ(Unit["port"], Label(Port));
        EXPECT_EQ(Unit["device"], Port);
        EXPECT_TRUE(std::regex_match(Unit["start"].get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")));
        EXPECT_EQ(Unit["unit"], U);
        EXPECT_GE(Unit["wait_s"].get<double>(), 0);
        EXPECT_GT(Unit["programming_s"].get<double>(), 0);
        // 0.0015 is three times half a millisecond, which leaves room for rounding in each of the
        // three values.
        EXPECT_NEAR(Unit["duration_s"].get<double>(),
                    Unit["wait_s"].get<double>() + Unit["programming_s"].get<double>(), 0.0015);
        EXPECT_EQ("vardex-cli " + Unit["version"].get<std::string>() + "\n", Version);
        EXPECT_EQ(Unit["host"], Host);
        EXPECT_EQ(Unit["script"], Dir + "/script.ini");
        EXPECT_EQ(Unit["script_sha256"], Sha256Sum(Dir + "/script.ini"));
        const std::string Identification = Unit["identification"];
        EXPECT_EQ(Identification.size(), 12u) << Identification;
        EXPECT_NE(Identification.find("1A2B"), std::string::npos) << Identification;
        EXPECT_EQ(Unit["device_id"], "1A2B");
        EXPECT_EQ(Unit["boot_checksum"], "E000");
        EXPECT_EQ(Unit["status_lines"].get<std::vector<std::string>>(), ExampleRunStatusLines);
        ASSERT_EQ(Unit["uploads"].size(), Uploads.size());
        for (size_t I = 0; I < Uploads.size(); ++I) {
            const json& Upload = Unit["uploads"][I];
            EXPECT_EQ(Upload["command"], Uploads[I].first);
            EXPECT_EQ(Upload["path"], Dir + "/" + Uploads[I].second);
            EXPECT_EQ(Upload["sha256"], Sha256Sum(Dir + "/" + Uploads[I].second));
            // In Intel HEX layout the fixed part is byte count 02, address 0000 and type 0C, so
            // the six free digits are two data bytes and the record's checksum byte.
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
    // Lines are read in order, so this erase line comes after the second completion and belongs to
    // the third unit, which is then killed before it finishes.
    ASSERT_TRUE(AwaitLines(Cli, "Erase Bank0", 1, Seen)) << Seen;
    Cli.Signal(SIGKILL);
    Cli.Wait(5);
    const std::string Text = ReadFile(Report);
    // SIGKILL cannot be caught, so both lines must have reached the file before it; the unfinished
    // third unit leaves no line, not even a fragment.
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
    // The signal must wait until the first device is inside its erase, otherwise that port could
    // also be reported as stopped before an answer.
    ASSERT_TRUE(AwaitLines(Cli, "[" + Label(Ports[0]) + "] Erase Extended Boot", 1, Seen)) << Seen;
    Cli.Signal(SIGTERM);
    const TProcessResult Result = Cli.Wait(10);
    EXPECT_EQ(Result.ExitStatus, 128 + SIGTERM);
    const auto Err = SplitLines(Result.Err);
    ASSERT_GE(Err.size(), 3u) << Result.Err;
    EXPECT_EQ(Err[Err.size() - 3],
              "[" + Label(Ports[0]) + "] Stopped during \"Erase Extended Boot\": the device may be partly written");
    EXPECT_EQ(Err[Err.size() - 2], "[" + Label(Ports[1]) + "] Stopped before the device answered");
    // Two ports were stopped but the count is 1, because the port whose device never answered is
    // not counted as mid-run.
    EXPECT_EQ(Err.back(), "Stopped during a run on 1 port(s): the devices may be partly written");
}

} // namespace
} // namespace vardex::test
