#pragma once
// Hexadecimal conversions, Intel HEX records and the image checksum.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vardex {

// The record types the device takes.
constexpr uint8_t DataRecord = 0x00;
constexpr uint8_t EndOfFileRecord = 0x01;
constexpr uint8_t ExtendedSegmentRecord = 0x02;
constexpr uint8_t ExtendedLinearRecord = 0x04;

struct THexRecord {
    uint8_t Type = 0;
    uint8_t Count = 0;
    uint16_t Address = 0;
    std::string Data; // Count bytes
};

char NibbleToHex(int32_t Value);
uint8_t HexToNibble(char C);
std::string WordToHex(uint16_t Value);
uint16_t HexToWord(const std::string& Text);
THexRecord ParseHexRecord(const std::string& Line);
std::string BuildHexRecord(uint8_t Type, uint16_t Address, const std::string& Data);
// Record digits of either case, "a" to "f" read as 10 to 15 as the device
// reads them; any other character reads as 0. HexToNibble keeps reading lower
// case as 0 for the component characters and the device's replies.
uint8_t RecordNibble(char C);

uint16_t ImageChecksum(const std::vector<std::string>& Lines, uint16_t First, uint16_t Last);

// A line, trimmed, that holds no record and is not sent.
bool IsBlankHexLine(const std::string& Line);
// The record a line holds, as it is checked and sent: the line without the
// blanks (codes 0 to 32, 0x1A among them) around it.
std::string RecordOfLine(const std::string& Line);
// Whether RecordOfLine(Line) is a record the device can take as written: ":"
// and hexadecimal digits as many as its length byte asks for, a correct
// record checksum, no NUL byte in the line, and no extended address other
// than zero.
bool IsWellFormedRecord(const std::string& Line);
// Whether a line is a well-formed end-of-file record (type 01), the record
// CountHexData and ImageChecksum stop at.
bool IsEndOfFileRecord(const std::string& Line);

// The data records before the end-of-file record, and their bytes.
struct THexDataCount {
    std::size_t Bytes = 0;
    std::size_t Records = 0;
};
THexDataCount CountHexData(const std::vector<std::string>& Lines);

} // namespace vardex
