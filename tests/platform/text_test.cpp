#include "platform/text.h"

#include <gtest/gtest.h>

namespace vardex {
namespace {

TEST(Text, TrimRemovesCodesUpTo32AtBothEnds)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  Insert the disk  ", "Insert the disk"},
        {std::string("\0\x1F" "a b\x20\x01", 6), "a b"},
        {"\x7F" "x\x7F", "\x7F" "x\x7F"}, // DEL is no blank
        {"\xA0" "x", "\xA0" "x"},         // nor is a byte above 127
    };
    for (const auto& c : cases)
        EXPECT_EQ(Trim(c.in), c.out) << c.in;
    EXPECT_EQ(TrimLeft("  a b  "), "a b  ");
    EXPECT_EQ(DropFront("wait 250", 4), " 250");
    EXPECT_EQ(DropFront("V", 2), "");
}

TEST(Text, BeginsWithIsCaseSensitiveAndByteForByte)
{
    EXPECT_TRUE(BeginsWith("SYNC", "SYN"));
    EXPECT_TRUE(BeginsWith("RS", "RS"));
    EXPECT_TRUE(BeginsWith(".X", "."));
    EXPECT_FALSE(BeginsWith("rs", "RS"));
    EXPECT_FALSE(BeginsWith("R", "RS"));
    EXPECT_FALSE(BeginsWith("X.", "."));
    EXPECT_FALSE(BeginsWith("", "."));
    EXPECT_FALSE(BeginsWith("abc", "")); // an empty prefix occurs nowhere
}

} // namespace
} // namespace vardex
