#include <gtest/gtest.h>

#include "cli/terminal_view.h"

namespace vardex {
namespace {

TEST(ProgressText, NeverWrapsAndKeepsTheCountsWhileThereIsRoom)
{
    const TBarPosition Command{0, 580, 290}, Script{0, 17, 3};
    for (const int Columns : {200, 80, 60, 40, 30, 12, 1}) {
        const std::string Text = ProgressText(Command, Script, Columns);
        EXPECT_LT(static_cast<int>(Text.size()), Columns) << Columns << ": " << Text;
        if (Columns >= 40) {
            EXPECT_NE(Text.find("290/580"), std::string::npos) << Text;
            EXPECT_NE(Text.find("3/17"), std::string::npos) << Text;
        }
    }
    EXPECT_NE(ProgressText(Command, Script, 80).find("[##########          ]"), std::string::npos)
        << "half of the command bar is done";
}

} // namespace
} // namespace vardex
