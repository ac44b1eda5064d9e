#pragma once
// Simulated devices on one vardex-cli, as a station runs them: devices, the
// command line, the program's output and the files it writes.
#include <nlohmann/json.hpp>
#include <regex>

#include "fixture.h"

namespace vardex::test {

class Station : public CliAgainstDevice {
protected:
    using json = nlohmann::json;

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

    // A simulator's line is /dev/pts/N: a bare number would tell nothing, so
    // its label keeps the folder.
    static std::string Label(const std::string& Path)
    {
        EXPECT_EQ(Path.rfind("/dev/pts/", 0), 0u) << Path;
        return Path.substr(std::string("/dev/").size());
    }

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

    // The report's lines, each of which must be JSON; the file must end with a line end.
    std::vector<json> ReportLines(const std::string& Path)
    {
        const std::string Text = ReadFile(Path);
        if (!Text.empty()) {
            EXPECT_EQ(Text.back(), '\n') << "a fragment ends " << Path;
        }
        std::vector<json> Lines;
        for (const std::string& Line : SplitLines(Text)) {
            Lines.push_back(json::parse(Line, nullptr, false));
            EXPECT_FALSE(Lines.back().is_discarded()) << "not JSON in " << Path << ": " << Line;
        }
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
inline std::string SentBytes(const std::string& Trace)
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

// A summary line cut into its columns, each with where it starts: columns
// are two spaces apart or more, while a heading may hold single spaces.
inline std::vector<std::pair<size_t, std::string>> Columns(const std::string& Line)
{
    std::vector<std::pair<size_t, std::string>> Cells;
    const std::regex Cell(R"(\S+( \S+)*)");
    for (auto It = std::sregex_iterator(Line.begin(), Line.end(), Cell); It != std::sregex_iterator(); ++It)
        Cells.emplace_back(static_cast<size_t>(It->position()), It->str());
    return Cells;
}

// Checks a summary: the headings, then one row per label, each cell under its heading.
inline void ExpectSummary(const std::vector<std::string>& Lines, const std::vector<std::string>& Headings,
                          const std::vector<std::vector<std::string>>& Rows)
{
    ASSERT_EQ(Lines.size(), Rows.size() + 1);
    const auto Head = Columns(Lines[0]);
    ASSERT_EQ(Head.size(), Headings.size()) << Lines[0];
    for (size_t I = 0; I < Headings.size(); ++I) EXPECT_EQ(Head[I].second, Headings[I]) << Lines[0];
    for (size_t R = 0; R < Rows.size(); ++R) {
        const auto Row = Columns(Lines[R + 1]);
        ASSERT_EQ(Row.size(), Headings.size()) << Lines[R + 1];
        for (size_t I = 0; I < Headings.size(); ++I) {
            EXPECT_EQ(Row[I].first, Head[I].first) << "column " << Headings[I] << " out of line:\n"
                                                   << Lines[0] << "\n"
                                                   << Lines[R + 1];
            EXPECT_TRUE(std::regex_match(Row[I].second, std::regex(Rows[R][I])))
                << Headings[I] << ": " << Row[I].second << " is not " << Rows[R][I];
        }
    }
}

} // namespace vardex::test
