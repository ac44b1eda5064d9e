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
    EXPECT_GE(elapsed, 49u);
    EXPECT_LT(elapsed, 5000u);
}

TEST(ExecutableDir, NamesTheDirectoryOfThisProgram)
{
    const std::string dir = ExecutableDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(std::filesystem::path(dir).is_absolute()) << dir;
    EXPECT_TRUE(dir.back() == '/' || dir.back() == '\\') << dir;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir + TEST_EXE_NAME)) << dir;
}

} // namespace
} // namespace vardex
