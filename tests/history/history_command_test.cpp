// `vardex-cli history`: report files loaded once however often imported,
// and units printed for people and for programs.
#include <fstream>

#include "history_fixture.h"

namespace vardex::test {
namespace {

std::string ReadText(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

class HistoryCommand : public HistoryTarget {
protected:
    TProcessResult History(std::vector<std::string> Args)
    {
        Args.insert(Args.begin(), {VARDEX_CLI, "history"});
        return RunProcess(Args, 60);
    }

    // A report of two real units, each from a simulated device of its own.
    std::string Report()
    {
        const std::string Path = Scratch.File("units.jsonl");
        for (const char* Ident : {"40001A01AAAA", "40001A01BBBB"}) {
            TChildProcess Device({VARDEX_DEVSIM, "--quiet", "--ident", Ident});
            const std::string Port = Device.ReadLine(5);
            const auto Run = RunProcess({VARDEX_CLI, "--port", Port, "--base-dir", EXAMPLES_DIR, "--report", Path,
                                         std::string(EXAMPLES_DIR) + "/script.ini"},
                                        60);
            EXPECT_EQ(Run.ExitStatus, 0) << Run.Err;
        }
        return Path;
    }
};

TEST_P(HistoryCommand, AReportImportedTwiceAddsItsUnitsOnceAndPrintsThemAsTheReportHasThem)
{
    const std::string Path = Report();
    const std::string Target = NewTarget();
    const auto First = History({"--import", Path, Target});
    EXPECT_EQ(First.ExitStatus, 0) << First.Err;
    EXPECT_EQ(First.Out, Path + ": 2 unit(s), 2 added, 0 stored before\n");
    const auto Second = History({"--import", Path, Target});
    EXPECT_EQ(Second.ExitStatus, 0) << Second.Err;
    EXPECT_EQ(Second.Out, Path + ": 2 unit(s), 0 added, 2 stored before\n");

    // The report's keys first, as the report wrote them; then what the history adds.
    const auto Json = History({"--json", Target});
    ASSERT_EQ(Json.ExitStatus, 0) << Json.Err;
    const auto Printed = SplitLines(Json.Out);
    const auto Lines = SplitLines(ReadText(Path));
    ASSERT_EQ(Printed.size(), 2u) << Json.Out;
    for (size_t I = 0; I < Lines.size(); ++I) {
        const std::string Keys = Lines[I].substr(0, Lines[I].size() - 1);
        EXPECT_EQ(Printed[I].substr(0, Keys.size()), Keys);
        EXPECT_NE(Printed[I].find(R"(,"station":")"), std::string::npos) << Printed[I];
    }

    const auto Table = History({"--identification", "40001A01BBBB", Target});
    ASSERT_EQ(Table.ExitStatus, 0) << Table.Err;
    const auto Rows = SplitLines(Table.Out);
    ASSERT_EQ(Rows.size(), 2u) << Table.Out;
    EXPECT_EQ(Rows[0].rfind("Start", 0), 0u) << Rows[0];
    EXPECT_NE(Rows[1].find("40001A01BBBB"), std::string::npos) << Rows[1];
    EXPECT_NE(Rows[1].find("completed  PB boot.hex, P0 bank0.hex, P3 bank3.hex"), std::string::npos) << Rows[1];
    const auto None = History({"--identification", "40001A01CCCC", Target});
    EXPECT_EQ(None.Out, "No unit matches.\n");
}

TEST_P(HistoryCommand, ALineThatIsNoUnitIsSaidAndTheOthersAreLoaded)
{
    const std::string Report =
        Scratch.Write("mixed.jsonl", ReadText(this->Report()) + "{\"port\":\"p\"}\n\r\nnot json\r\n");
    const std::string Target = NewTarget();
    const auto Import = History({"--import", Report, Target});
    EXPECT_EQ(Import.ExitStatus, 1);
    EXPECT_EQ(Import.Err, Report + ":3: not a unit's report line: no \"device\"\n" + Report +
                              ":5: not a unit's report line: not a JSON object\n");
    EXPECT_EQ(Import.Out, Report + ": 2 unit(s), 2 added, 0 stored before\n");
}

INSTANTIATE_TEST_SUITE_P(Databases, HistoryCommand, ::testing::Values(TDatabase::Sqlite, TDatabase::Postgres),
                         DatabaseName);

TEST(HistoryCommandLine, WrongUsesAreRefusedWithStatus2AndTheReason)
{
    TTempDir Scratch{"history"};
    const std::string Missing = Scratch.File("none.db");
    const std::vector<std::pair<std::vector<std::string>, std::string>> Cases = {
        {{},
         "vardex-cli history: no database given (an SQLite file or a postgresql:// connection string)\n"
         "Try 'vardex-cli history --help' for more information.\n"},
        {{"--result", "done", Missing},
         "vardex-cli history: bad result: done (completed, error, no answer, "
         "connection lost, stopped)\nTry 'vardex-cli history --help' for more "
         "information.\n"},
        {{"--since", "yesterday", Missing},
         "vardex-cli history: bad date: yesterday (YYYY-MM-DD, optionally "
         "THH:MM[:SS] and an offset)\nTry 'vardex-cli history --help' for more "
         "information.\n"},
        {{"--import", "u.jsonl", "--json", Missing},
         "vardex-cli history: --import loads whole files: it takes no filter and no --json\nTry 'vardex-cli "
         "history --help' for more information.\n"},
        {{Missing}, "Cannot use the history " + Missing + ": no such file\n"},
        {{"postgresql://u:pw@localhost/x"},
         "Cannot use the history postgresql://u:****@localhost/x: the connection string carries a password, which "
         "others could read in the process list; give it in the password file (~/.pgpass, or PGPASSFILE) or in "
         "PGPASSWORD\n"},
    };
    for (const auto& [Args, Err] : Cases) {
        std::vector<std::string> Argv = {VARDEX_CLI, "history"};
        Argv.insert(Argv.end(), Args.begin(), Args.end());
        const auto Result = RunProcess(Argv, 30);
        EXPECT_EQ(Result.ExitStatus, 2) << Err;
        EXPECT_EQ(Result.Err, Err);
        EXPECT_EQ(Result.Out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(Missing)) << "a query made the file it looked for";
    // Only the first word makes the subcommand.
    const auto Later = RunProcess({VARDEX_CLI, "--check", "history"}, 30);
    EXPECT_EQ(Later.ExitStatus, 3);
}

} // namespace
} // namespace vardex::test
