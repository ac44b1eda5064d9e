// A station file holds a command line: the same run, the same report line.
#include "station_fixture.h"

namespace vardex::test {
namespace {

// A report line without what tells two runs apart: times, the device file,
// its label.
nlohmann::json Comparable(nlohmann::json Line)
{
    for (const char* Key : {"port", "device", "start", "end", "wait_s", "programming_s", "duration_s"}) Line.erase(Key);
    return Line;
}

TEST_F(Station, AStationFileRunsAsItsCommandLine)
{
    const std::string FirstReport = Dir + "/first.jsonl";
    const auto ByArgs = RunProcess(
        CliArgs({AddDevice({"--version", "3=0203"})}, {"--report", FirstReport, "--auto", "--timeout", "5",
                                                       "--trace-limit", "1M", "--trace", Dir + "/first.log"}),
        60);
    ASSERT_EQ(ByArgs.ExitStatus, 0) << ByArgs.Err;

    // Relative paths are taken from the file's folder; the script comes from the command line.
    WriteFile("station.toml", "port = \"" + AddDevice({"--version", "3=0203"}) +
                                  "\"\nreport = \"second.jsonl\"\nauto = true\ntimeout = 5\n"
                                  "trace-limit = \"1M\"\ntrace = \"second.log\"\nbase-dir = \"" +
                                  Dir + "\"\n");
    const auto ByFile = RunProcess({VARDEX_CLI, "--config", Dir + "/station.toml", Dir + "/script.ini"}, 60,
                                   {.WorkDir = "/", .Env = {}});
    ASSERT_EQ(ByFile.ExitStatus, 0) << ByFile.Err;

    EXPECT_EQ(ByFile.Out, ByArgs.Out);
    const auto First = ReportLines(FirstReport);
    const auto Second = ReportLines(Dir + "/second.jsonl");
    ASSERT_EQ(First.size(), 1u);
    ASSERT_EQ(Second.size(), 1u);
    EXPECT_EQ(Comparable(Second[0]), Comparable(First[0]));
    EXPECT_FALSE(ReadFile(Dir + "/second.log").empty());
}

TEST_F(Station, ABadStationFileIsAUsageErrorWithEveryProblemOnItsLine)
{
    WriteFile("station.toml", "port = \"COM2\"\nspeed = 9600\ntimeout = -1\n");
    const std::string File = Dir + "/station.toml";
    for (const std::vector<std::string>& Args :
         {std::vector<std::string>{VARDEX_CLI, "--config", File}, {VARDEX_CLI, "--check", "--config", File}}) {
        const auto Result = RunProcess(Args, 10);
        EXPECT_EQ(Result.ExitStatus, 2);
        EXPECT_EQ(Result.Out, "");
        EXPECT_EQ(Result.Err, "vardex-cli: " + File + ":2: unknown option: speed\nvardex-cli: " + File +
                                  ":3: bad timeout: -1 (0.001 to 2000000 seconds, or 0)\n"
                                  "Try 'vardex-cli --help' for more information.\n");
    }
}

} // namespace
} // namespace vardex::test
