/*
 * Checks the platform helpers against the running system, with a real sleep for the tick counter
 * and the file system for the program's directory, while the separator helper is tested on plain
 * strings from a table.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/exedir.h"
#include "platform/tick.h"

namespace vardex {
namespace {

TEST(Tick, FollowsElapsedTime)
{
    const uint32_t start = GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint32_t elapsed = GetTickCount() - start; // unsigned: safe across a wrap
    // One millisecond of slack is left under the 50 ms sleep, and the wide upper bound leaves room
    // for a loaded machine.
    EXPECT_GE(elapsed, 49u);
    EXPECT_LT(elapsed, 5000u);
}

TEST(ExecutableDir, NamesTheDirectoryOfThisProgram)
{
    const std::string dir = ExecutableDir();
    // Fatal, because dir.back() below is undefined on an empty string.
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(std::filesystem::path(dir).is_absolute()) << dir;
    EXPECT_TRUE(dir.back() == '/' || dir.back() == '\\') << dir;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir + TEST_EXE_NAME)) << dir;
}

// A file name appended to a user's folder is joined by one separator, never two kinds.
TEST(WithTrailingSeparator, EndsAFolderWithTheSeparatorItIsWrittenWith)
{
    const std::pair<std::string, std::string> Cases[] = {
        {"hex", "hex/"},
        {"hex/", "hex/"},
        {"/srv/images", "/srv/images/"},
        {"C:\\fw\\", "C:\\fw\\"},
        {"", ""},
#ifdef _WIN32
        {"Z:\\tmp\\x", "Z:\\tmp\\x\\"},
#endif
    };
    for (const auto& [Folder, Expected] : Cases) EXPECT_EQ(WithTrailingSeparator(Folder), Expected) << Folder;
}

} // namespace
} // namespace vardex
