#include <gtest/gtest.h>

#include "serial/port_names.h"

namespace vardex {
namespace {

TEST(MenuPortNumber, AcceptsOnlyTheNineMenuNames)
{
    const struct {
        const char* Name;
        int Number;
    } Cases[] = {
        {"COM1", 1}, {"COM9", 9}, {"COM0", 0},  {"COM10", 0},     {"com1", 0},
        {"COM", 0},  {"", 0},     {" COM1", 0}, {"/dev/COM1", 0}, {"COMA", 0},
    };
    for (const auto& Case : Cases) EXPECT_EQ(MenuPortNumber(Case.Name), Case.Number) << Case.Name;
    for (int Number = 1; Number <= MenuPortCount; ++Number) EXPECT_EQ(MenuPortNumber(MenuPortName(Number)), Number);
}

} // namespace
} // namespace vardex
