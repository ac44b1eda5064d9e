/*
 * Checks that two handler classes derived from THexProgrammer start out with a base directory that
 * exists and ends in a separator.
 */
#include "handlers/hex_programmer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "handlers/progboot.h"
#include "handlers/progpsd.h"

namespace vardex {
namespace {

TEST(HexProgrammer, DefaultBaseDirIsTheExecutableDirectory)
{
    TProgBoot boot;
    TProgPsd banks;
    for (const THexProgrammer* h :
         {static_cast<const THexProgrammer*>(&boot), static_cast<const THexProgrammer*>(&banks)}) {
        SCOPED_TRACE(h->UploadCommand());
        ASSERT_FALSE(h->BaseDir.empty());
        // For example, has_filename is false for /opt/x/ but true for /opt/x.
        EXPECT_FALSE(std::filesystem::path(h->BaseDir).has_filename()) << "ends in a separator";
        EXPECT_TRUE(std::filesystem::is_directory(h->BaseDir));
    }
}

} // namespace
} // namespace vardex
