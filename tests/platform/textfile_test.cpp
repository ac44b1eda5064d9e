/*
 * Writes small files into a scratch directory and reads them back through the loaders, checking
 * how bytes become lines and which paths are refused. ReadTextLines and ReadRegularFile report a
 * status, while LoadTextLines gives just success or failure. The output vector is filled
 * beforehand in several tests, to show that success replaces its content and failure leaves it
 * alone. The fixture's Write supplies the path for the content tests; the status test builds its
 * own files around the size limit.
 */
#include "platform/textfile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "common/special_files.h"
#include "common/temp_dir.h"

namespace vardex {
namespace {

namespace fs = std::filesystem;

class TextFile : public ::testing::Test {
protected:
    const test::TTempDir Scratch{"textfile"};
    // Initialised from Scratch, so it must stay declared after it.
    const fs::path Dir = Scratch.Path();

    std::string Write(const std::string& Content) const
    {
        const fs::path path = Dir / "file.txt";
        // Binary mode keeps CR LF and Ctrl-Z as given. The unnamed stream is destroyed at the end
        // of this statement, which flushes and closes the file before a test reads it. A further
        // call in the same test replaces the earlier content.
        std::ofstream(path, std::ios::binary) << Content;
        return path.string();
    }
};

TEST_F(TextFile, SplitsLines)
{
    using Lines = std::vector<std::string>;
    // CR LF counts as one line end, a lone CR or LF as one each. The mixed case therefore splits
    // as a, CR LF, LF (blank line), b, CR, CR (blank line), c, LF, CR (blank line), d.
    const struct {
        const char* what;
        std::string content;
        Lines lines;
    } cases[] = {
        {"empty file", "", {}},
        {"LF", "a\nb\nc", {"a", "b", "c"}},
        {"CR", "a\rb\rc", {"a", "b", "c"}},
        {"CR LF", "a\r\nb\r\nc", {"a", "b", "c"}},
        {"mixed", "a\r\n\nb\r\rc\n\rd", {"a", "", "b", "", "c", "", "d"}},
        {"LF CR is two line ends", "a\n\rb", {"a", "", "b"}},
        {"final line end adds no line", "a\r\nb\r\n", {"a", "b"}},
        {"only a line end", "\n", {""}},
        {"blank lines kept", "\n\n x \n", {"", "", " x "}},
        {"NUL ends the text", std::string("a\nb\0c\nd", 7), {"a", "b"}},
        {"NUL right after a line end", std::string("a\n\0b", 4), {"a"}},
        {"NUL first", std::string("\0a\n", 3), {}},
        {"bytes kept as they are", "\xFF\x01\t\n", {"\xFF\x01\t"}},
    };
    for (const auto& c : cases) {
        // The old entry must be gone after loading, even for an empty file, whose expected result
        // is no lines at all.
        Lines lines{"stale"};
        ASSERT_TRUE(LoadTextLines(Write(c.content), lines)) << c.what;
        EXPECT_EQ(lines, c.lines) << c.what;
    }
}

TEST_F(TextFile, LargeFileIsReadWhole)
{
    std::string content;
    // Comes to 308890 bytes in total, so a reader that stopped after one modest buffer would lose
    // lines.
    for (int i = 0; i < 20000; ++i) content += ":10000000" + std::to_string(i) + "\r\n";
    std::vector<std::string> lines;
    ASSERT_TRUE(LoadTextLines(Write(content), lines));
    ASSERT_EQ(lines.size(), 20000u);
    EXPECT_EQ(lines.back(), ":1000000019999");
}

TEST_F(TextFile, OnlyRegularFilesOfBoundedSizeAreRead)
{
    const std::string big = (Dir / "big.hex").string();
    {
        std::ofstream out(big, std::ios::binary);
        out << std::string(MaxTextFileSize, 'x');
    }
    const std::string atLimit = big + ".limit";
    // Copied before the extra byte is appended: the copy holds exactly MaxTextFileSize bytes and
    // must load, while the original ends one byte above and must be refused.
    std::filesystem::copy_file(big, atLimit);
    std::ofstream(big, std::ios::binary | std::ios::app) << 'x';

    // The time limit after the loop covers all the cases, so a read that stalls on a special file
    // for seconds fails the test.
    const auto start = std::chrono::steady_clock::now();
    struct Case {
        std::string path;
        TFileStatus status;
    };
    std::vector<Case> cases = {
        {Dir.string(), TFileStatus::NotRegular},
        {big, TFileStatus::TooLarge},
        {atLimit, TFileStatus::Loaded},
        {(Dir / "missing").string(), TFileStatus::NotFound},
    };
    for (const std::string& special : test::SpecialFiles(Dir)) cases.push_back({special, TFileStatus::NotRegular});
    for (const auto& c : cases) {
        std::vector<std::string> lines{"kept"};
        EXPECT_EQ(ReadTextLines(c.path, lines), c.status) << c.path;
        if (c.status != TFileStatus::Loaded) {
            EXPECT_EQ(lines, std::vector<std::string>{"kept"}) << c.path;
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // The missing-file message uses the second argument, the other two messages use the third.
    EXPECT_EQ(FileProblemText(TFileStatus::NotFound, "shown", "path"), "shown File not found !!!");
    EXPECT_EQ(FileProblemText(TFileStatus::NotRegular, "shown", "path"), "path is not a regular file !!!");
    EXPECT_EQ(FileProblemText(TFileStatus::TooLarge, "shown", "path"), "path is too large !!!");
}

TEST_F(TextFile, EveryByteIsReadAsWritten)
{
    // Ctrl-Z ends a text-mode read on Windows; CR LF must not shrink to LF.
    std::vector<std::string> lines;
    ASSERT_EQ(ReadTextLines(Write(":02\x1A\x1A\r\n:00000001FF\r\n"), lines), TFileStatus::Loaded);
    EXPECT_EQ(lines, (std::vector<std::string>{":02\x1A\x1A", ":00000001FF"}));
    std::string bytes;
    ASSERT_EQ(ReadRegularFile(Write("a\r\n\x1A\nb"), bytes), TFileStatus::Loaded);
    EXPECT_EQ(bytes, "a\r\n\x1A\nb");
}

TEST_F(TextFile, NulsCanBeKeptInTheirLines)
{
    std::vector<std::string> lines;
    // With false as the third argument a NUL is an ordinary byte, so "b\0c" stays one line of
    // three bytes and "d" is still reached.
    ASSERT_EQ(ReadTextLines(Write(std::string("a\nb\0c\nd", 7)), lines, false), TFileStatus::Loaded);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", std::string("b\0c", 3), "d"}));
}

TEST_F(TextFile, FailuresLeaveLinesUntouched)
{
    std::vector<std::string> lines{"kept"};
    EXPECT_FALSE(LoadTextLines((Dir / "missing.hex").string(), lines));
    EXPECT_FALSE(LoadTextLines(Dir.string(), lines));
    EXPECT_FALSE(LoadTextLines(Dir.string() + "/", lines));
    EXPECT_FALSE(LoadTextLines("", lines));
    EXPECT_EQ(lines, std::vector<std::string>{"kept"});
}

} // namespace
} // namespace vardex
