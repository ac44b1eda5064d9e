/*
 * Pins down the exact edges of the string helpers: which bytes count as blanks, what a prefix is,
 * and which texts are integers. The trimming and integer tests walk tables of input and expected
 * result, and a failure prints the input. The helpers are called as plain functions on literals,
 * so the tests share no state and can run in any order.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

namespace vardex {
namespace {

TEST(Text, TrimRemovesCodesUpTo32AtBothEnds)
{
    // The literal holding \x1F is split because the escape would otherwise take the following "a"
    // as another hex digit.
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  Insert the disk  ", "Insert the disk"},
        {std::string("\0\x1F"
                     "a b\x20\x01",
                     6),
         "a b"},
        {"\x7F"
         "x\x7F",
         "\x7F"
         "x\x7F"}, // DEL is no blank
        {"\xA0"
         "x",
         "\xA0"
         "x"}, // nor is a byte above 127
    };
    for (const auto& c : cases) EXPECT_EQ(Trim(c.in), c.out) << c.in;
    EXPECT_EQ(TrimLeft("  a b  "), "a b  ");
    // The blank after the word stays in the result; ParseInteger accepts it, since it skips
    // leading spaces.
    EXPECT_EQ(DropFront("wait 250", 4), " 250");
    // Dropping more characters than there are gives an empty string, not an out-of-range error.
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

TEST(Text, ParseIntegerReadsDecimalAndHexadecimal)
{
    // Decimal input must fit the signed range, so 2147483648 is refused, while $80000000 is
    // accepted as a bit pattern and gives INT_MIN. For "-$FFF99CA2" the bits read as -418654, and
    // the sign turns that into 418654. A ninth significant hex digit, as in $100000000, no longer
    // fits.
    const struct {
        std::string in;
        std::optional<int32_t> out;
    } cases[] = {
        {"0", 0},
        {"250", 250},
        {"007", 7},
        {"+5", 5},
        {"-0", 0},
        {"-1", -1},
        {"   +65", 65}, // leading blanks
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"$0D", 13},
        {"$fa", 250},
        {"0x0a", 10},
        {"0XfF", 255},
        {"$7FFFFFFF", INT_MAX},
        // hexadecimal spans all 32 bits and the sign negates those bits
        {"$FFFFFFFF", -1},
        {"$80000000", INT_MIN},
        {"-$10", -16},
        {"-0x1", -1},
        {"-$FFFFFFFF", 1},
        {"-$FFF99CA2", 418654},
        // no integer
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"$-1", std::nullopt},
        {"0x0x1", std::nullopt},
        {"\t13", std::nullopt}, // only spaces are skipped
        {"13 ", std::nullopt},
        {"25 0", std::nullopt},
        {"250ms", std::nullopt},
        {"1.5", std::nullopt},
        {"A", std::nullopt},
        {"x10", std::nullopt},
        {"$G", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"$100000000", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseInteger(c.in), c.out) << '"' << c.in << '"';
}

} // namespace
} // namespace vardex
