#include "platform/textfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/temp_dir.h"

namespace vardex {
namespace {

namespace fs = std::filesystem;

class TextFile : public ::testing::Test {
protected:
    const test::TTempDir Scratch{"textfile"};
    const fs::path Dir = Scratch.Path();

    std::string Write(const std::string& Content) const
    {
        const fs::path path = Dir / "file.txt";
        std::ofstream(path, std::ios::binary) << Content;
        return path.string();
    }
};

TEST_F(TextFile, SplitsLines)
{
    using Lines = std::vector<std::string>;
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
        Lines lines{"stale"};
        ASSERT_TRUE(LoadTextLines(Write(c.content), lines)) << c.what;
        EXPECT_EQ(lines, c.lines) << c.what;
    }
}

TEST_F(TextFile, LargeFileIsReadWhole)
{
    std::string content;
    for (int i = 0; i < 20000; ++i) content += ":10000000" + std::to_string(i) + "\r\n";
    std::vector<std::string> lines;
    ASSERT_TRUE(LoadTextLines(Write(content), lines));
    ASSERT_EQ(lines.size(), 20000u);
    EXPECT_EQ(lines.back(), ":1000000019999");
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
