/*
 * Checks the Intel HEX helpers from single digits up to the checksum of a memory image.
 * BuildHexRecord writes a record, ParseHexRecord reads one by position without judging it, and
 * IsWellFormedRecord does the judging. CountHexData and ImageChecksum work on a list of records
 * and stop at the end record. The functions differ in what they tolerate, so a line should be
 * trimmed with RecordOfLine and checked before it is summed.
 */
#include "hex/hex.h"

#include <gtest/gtest.h>

#include <cctype>

namespace vardex {
namespace {

// 26 is 16 + 10 and gives 'A'; of 0x7FFFFFF3 only the low digit 3 counts. A caller can therefore
// pass a shifted value without masking it.
TEST(HexDigits, NibbleToHexUsesUpperCaseAndReducesModulo16)
{
    const std::string expected = "0123456789ABCDEF";
    for (int v = 0; v < 16; ++v) EXPECT_EQ(NibbleToHex(v), expected[v]) << v;
    EXPECT_EQ(NibbleToHex(26), 'A');
    EXPECT_EQ(NibbleToHex(0x7FFFFFF3), '3');
}

// '/', ':', '@' and 'G' sit next to the digit ranges and catch a bound that is off by one. A
// lower-case digit reads as 0 like any other stranger, so the result cannot tell bad input from
// '0'.
TEST(HexDigits, HexToNibbleReadsOnlyUpperCaseDigits)
{
    const struct {
        char c;
        int value;
    } cases[] = {{'0', 0}, {'7', 7}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 0},   {'f', 0},
                 {'G', 0}, {' ', 0}, {':', 0}, {'/', 0},  {'@', 0},  {'\xFF', 0}};
    for (const auto& c : cases) EXPECT_EQ(HexToNibble(c.c), c.value) << int(c.c);
}

TEST(HexDigits, RecordNibbleReadsBothCases)
{
    const std::string upper = "0123456789ABCDEF", lower = "0123456789abcdef";
    for (int v = 0; v < 16; ++v) {
        EXPECT_EQ(RecordNibble(upper[v]), v);
        EXPECT_EQ(RecordNibble(lower[v]), v);
    }
    for (char c : {'G', 'g', ' ', ':', '/', '@', '`', '\xFF'}) EXPECT_EQ(RecordNibble(c), 0) << int(c);
}

TEST(HexDigits, WordConversions)
{
    EXPECT_EQ(WordToHex(0x00AF), "00AF");
    EXPECT_EQ(WordToHex(0xFFFF), "FFFF");
    EXPECT_EQ(WordToHex(0xB234), "B234");
    EXPECT_EQ(HexToWord("ABCD"), 0xABCD);
    EXPECT_EQ(HexToWord("12ab"), 0x1200);
    EXPECT_EQ(HexToWord("1234XYZ"), 0x1234); // characters after the fourth ignored
    EXPECT_EQ(HexToWord("12"), 0x1200);      // missing characters read as 0
    EXPECT_EQ(HexToWord(""), 0);
    for (unsigned v : {0u, 1u, 0x1234u, 0x8000u, 0xFFFEu}) EXPECT_EQ(HexToWord(WordToHex(static_cast<uint16_t>(v))), v);
}

TEST(HexRecord, ParseReadsFieldsByPosition)
{
    const THexRecord r = ParseHexRecord(":10010000214601360121470136007EFE09D2190140");
    EXPECT_EQ(r.Count, 0x10);
    EXPECT_EQ(r.Address, 0x0100);
    EXPECT_EQ(r.Type, 0x00);
    // The length 16 is needed because the tenth byte is 0, where a plain literal would end.
    EXPECT_EQ(r.Data, std::string("\x21\x46\x01\x36\x01\x21\x47\x01\x36\x00\x7E\xFE\x09\xD2\x19\x01", 16));

    // Digits of either case, as the device reads them; the checksum field is ignored.
    const THexRecord lower = ParseHexRecord(":1aAbCd0C1a");
    EXPECT_EQ(lower.Count, 0x1A);
    EXPECT_EQ(lower.Address, 0xABCD);
    EXPECT_EQ(lower.Type, 0x0C);
    ASSERT_EQ(lower.Data.size(), 0x1Au);
    EXPECT_EQ(static_cast<uint8_t>(lower.Data[0]), 0x1A);
}

// The size of Data follows the count, not the characters present: ":03AB" gives three zero bytes,
// and its address "AB" is filled up to 0xAB00. Parsing does not report a short line, so a caller
// that must refuse one has to check it first.
TEST(HexRecord, ParseOfShortLinesReadsMissingCharactersAsZero)
{
    const THexRecord r = ParseHexRecord(":03AB");
    EXPECT_EQ(r.Count, 3);
    EXPECT_EQ(r.Address, 0xAB00);
    EXPECT_EQ(r.Type, 0);
    EXPECT_EQ(r.Data, std::string(3, '\0'));
    EXPECT_EQ(ParseHexRecord("").Count, 0);
    EXPECT_EQ(ParseHexRecord(":FF000000").Data, std::string(255, '\0'));
}

// The checksum is the two's complement of the byte sum: for "1234" 02 + 0C + 12 + 34 is 0x54,
// which gives AC.
TEST(HexRecord, BuildKnownRecords)
{
    const struct {
        uint8_t type;
        uint16_t address;
        std::string data;
        std::string line;
    } cases[] = {
        {0x01, 0x0000, "", ":00000001FF"},
        {0x0C, 0x0000, "1234", ":0200000C1234AC"},
        {0x0C, 0x0000, "1A2B", ":0200000C1A2BAD"},
        {0x00, 0xABCD, "FF", ":01ABCD00FF88"},
        // copied as written, and counted as "1A2B" in the checksum, as the device counts it
        {0x0C, 0x0000, "1a2b", ":0200000C1a2bAD"},
        // odd length: count 1, the lone digit is a high nibble ("30")
        {0x0C, 0x0000, "123", ":0100000C123B1"},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildHexRecord(c.type, c.address, c.data), c.line) << c.data;
}

TEST(HexRecord, WellFormedRecords)
{
    // Both refused extended address records carry a right checksum, such as 02 + 04 + 01 = 07
    // giving F9; they fail because the address is not zero. The inner NUL is added on its own,
    // since within one literal the digits after \0 would be read as part of an octal escape.
    const struct {
        std::string line;
        bool good;
    } cases[] = {
        {":10010000214601360121470136007EFE09D2190140", true},
        {":10010000214601360121470136007efe09d2190140", true}, // lower case
        {":10010000214601360121470136007eFE09D2190140", true}, // mixed
        {"  :00000001FF \t", true},                            // trimmed first
        {":0100100011DE\x1A", true},                           // Ctrl-Z before the line end
        {":00000001FF", true},
        {":020000040000FA", true}, // extended address zero
        {":020000020000FC", true},
        {":0300300002337A1E", true},                            // other types as written
        {":10010000214601360121470136007EFE09D2190141", false}, // record checksum
        {":10010000214601360121470136007EFE09D21901", false},   // count says more
        {":0F010000214601360121470136007EFE09D2190140", false}, // count says less
        {":0001000214601360121470136007EFE09D2190140", false},  // odd digit count
        {":00000001F", false},
        {":00000001FG", false},
        {":0000 0001FF", false},
        {"00000001FF", false},
        {":", false},
        {":00", false},
        {"hello", false},
        {std::string(":00000001FF\0", 12), false},       // NUL at the end
        {std::string(":0000") + '\0' + "0001FF", false}, // NUL inside
        {":020000040001F9", false},                      // extended linear address not zero
        {":020000021000EC", false},                      // extended segment address not zero
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsWellFormedRecord(c.line), c.good) << c.line;
        if (!c.good) continue;
        // What is sent is the record as checked, with nothing the device would refuse around it.
        const std::string sent = RecordOfLine(c.line);
        EXPECT_TRUE(IsWellFormedRecord(sent)) << c.line;
        EXPECT_EQ(sent.front(), ':') << c.line;
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(sent.back()))) << c.line;
    }
    EXPECT_EQ(RecordOfLine("\t :0100100011DE \x1A\r"), ":0100100011DE");
    for (const std::string line : {"", "   ", "\t\r"}) EXPECT_TRUE(IsBlankHexLine(line));
    // A lone NUL is not blank, so it is not passed over like an empty line.
    for (const std::string& line : {std::string(1, '\0'), std::string(" :")}) EXPECT_FALSE(IsBlankHexLine(line));
}

// Only a well-formed record counts as the end: with FE in place of FF the checksum is wrong and
// the answer is no.
TEST(HexRecord, EndOfFileRecord)
{
    const struct {
        std::string line;
        bool end;
    } cases[] = {
        {":00000001FF", true},        {":00000001ff", true},
        {" \t:00000001FF\x1A", true}, {":0100100011DE", false}, // data
        {":020000040000FA", false},                             // extended address
        {":00000001FE", false},                                 // record checksum
        {":00000001", false},         {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsEndOfFileRecord(c.line), c.end) << c.line;
}

// 2 bytes at 0x4000 and 4 at 0x8000 make 6 in two records. The extended address and the blank line
// add nothing, nor does the record behind the end.
TEST(HexRecord, CountsDataBeforeTheEndOfFile)
{
    const THexDataCount count =
        CountHexData({":020000040000FA", "", ":0240000011228B", ":048000000102030472", ":00000001FF", ":0100100011DE"});
    EXPECT_EQ(count.Records, 2u);
    EXPECT_EQ(count.Bytes, 6u);
}

// Data grows by one byte a round up to 255, the most a one-byte count can hold. The 11 other
// characters are the colon and the digits of count, address, type and checksum. i * 257 puts i
// into both address bytes, so 2 gives 0x0202.
TEST(HexRecord, BuiltRecordsSumToZeroAndParseBack)
{
    std::string data;
    for (int i = 0; i < 255; ++i) {
        data += WordToHex(static_cast<uint16_t>(i * 0x9E37)).substr(1, 2);
        const std::string line = BuildHexRecord(static_cast<uint8_t>(i), static_cast<uint16_t>(i * 257), data);
        ASSERT_EQ(line.size(), data.size() + 11);
        unsigned sum = 0;
        for (std::size_t p = 1; p + 1 < line.size(); p += 2)
            sum += HexToNibble(line[p]) * 16u + HexToNibble(line[p + 1]);
        EXPECT_EQ(sum % 256, 0u) << line;
        const THexRecord r = ParseHexRecord(line);
        EXPECT_EQ(r.Type, i);
        EXPECT_EQ(r.Address, static_cast<uint16_t>(i * 257));
        EXPECT_EQ(r.Count, i + 1);
    }
}

// Bytes that no record covers count as 0xFF, and the sum is kept to 16 bits: 0x8000 * 0xFF is
// 0x7F8000, which leaves 0x8000, and 0x2000 * 0xFF is 0x1FE000, which leaves 0xE000.
TEST(ImageChecksum, EmptyImageIsAllUnprogrammed)
{
    for (const std::vector<std::string>& lines :
         {std::vector<std::string>{}, std::vector<std::string>{":00000001FF"}}) {
        EXPECT_EQ(ImageChecksum(lines, 0x0000, 0x7FFF), 0x8000);
        EXPECT_EQ(ImageChecksum(lines, 0x8000, 0xFFFF), 0x8000);
        EXPECT_EQ(ImageChecksum(lines, 0x4000, 0x5FFF), 0xE000);
        EXPECT_EQ(ImageChecksum(lines, 0x0000, 0xFFFF), 0x0000); // 65536 * 0xFF wraps
    }
}

// ImageChecksum ignores the record checksum but does not trim, so a leading blank drops the
// record. A record short of data is dropped whole. With 0x41 at address 0 the sum is 0x8000 - 0xFF
// + 0x41 = 0x7F42. Of three bytes at 0xFFFE the third would land at 0x10000; it is dropped, and
// address 0 keeps its 0xFF.
TEST(ImageChecksum, PlacementRules)
{
    const struct {
        const char* what;
        std::vector<std::string> lines;
        uint16_t first, last, sum;
    } cases[] = {
        {"one byte", {":0100000041BE"}, 0x0000, 0x7FFF, 0x7F42},
        {"later record wins", {":0100100011DE", ":0100100022CD"}, 0x0010, 0x0010, 0x22},
        {"nothing after end of file", {":00000001FF", ":0100100011DE"}, 0x0010, 0x0010, 0xFF},
        {"lower-case data", {":010010001ad5"}, 0x0010, 0x0010, 0x1A},
        {"lower-case count", {":1a000000" + std::string(52, '1')}, 0x0000, 0x0019, 26 * 0x11},
        {"other types take no part", {":020000040001F9", ":0200000C1234AC"}, 0x0000, 0xFFFF, 0},
        {"non-record lines skipped", {"", "hello", " :0100100011DE"}, 0x0010, 0x0010, 0xFF},
        {"first equal to last", {":020010001122BB"}, 0x0011, 0x0011, 0x22},
        {"last below first", {":020010001122BB"}, 0x0011, 0x0010, 0},
        {"short header skipped", {":0100100"}, 0x0010, 0x0010, 0xFF},
        {"short data skipped", {":0200100011"}, 0x0010, 0x0010, 0xFF},
        {"short end of file skipped", {":000000", ":0100100011DE"}, 0x0010, 0x0010, 0x11},
        {"data without checksum is placed", {":0100100011"}, 0x0010, 0x0010, 0x11},
        {"bytes past 0xFFFF dropped, not wrapped", {":03FFFE00AABBCC00"}, 0x0000, 0x0000, 0xFF},
        {"bytes up to 0xFFFF placed", {":03FFFE00AABBCC00"}, 0xFFFE, 0xFFFF, 0xAA + 0xBB},
        {"no checksum verification", {":0100100011FF"}, 0x0010, 0x0010, 0x11},
    };
    for (const auto& c : cases) EXPECT_EQ(ImageChecksum(c.lines, c.first, c.last), c.sum) << c.what;
}

} // namespace
} // namespace vardex
