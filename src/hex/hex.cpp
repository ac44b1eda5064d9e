#include "hex/hex.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <memory>

#include "platform/text.h"

namespace vardex {

namespace {

constexpr std::size_t ImageSize = 0x10000;
constexpr uint8_t Unprogrammed = 0xFF;
// ":" + count (2) + address (4) + type (2)
constexpr std::size_t RecordHeaderLength = 9;

// Character at 0-based Index, or '0' (which reads as 0) past the end.
char CharAt(const std::string& Text, std::size_t Index) { return Index < Text.size() ? Text[Index] : '0'; }

// Byte written as two digits at 0-based Index, high digit first.
uint8_t ByteAt(const std::string& Text, std::size_t Index)
{
    return static_cast<uint8_t>(RecordNibble(CharAt(Text, Index)) * 16 + RecordNibble(CharAt(Text, Index + 1)));
}

std::string ByteToHex(uint8_t Value) { return {NibbleToHex(Value >> 4), NibbleToHex(Value)}; }

} // namespace

char NibbleToHex(int32_t Value)
{
    const int r = static_cast<int>(static_cast<uint32_t>(Value) & 0x0F);
    return static_cast<char>(r < 10 ? '0' + r : 'A' + (r - 10));
}

uint8_t HexToNibble(char C)
{
    if (C >= '0' && C <= '9') return static_cast<uint8_t>(C - '0');
    if (C >= 'A' && C <= 'F') return static_cast<uint8_t>(C - 'A' + 10);
    return 0;
}

uint8_t RecordNibble(char C)
{
    if (C >= 'a' && C <= 'f') return static_cast<uint8_t>(C - 'a' + 10);
    return HexToNibble(C);
}

std::string WordToHex(uint16_t Value)
{
    return {NibbleToHex(Value >> 12), NibbleToHex(Value >> 8), NibbleToHex(Value >> 4), NibbleToHex(Value)};
}

uint16_t HexToWord(const std::string& Text)
{
    // Missing characters of a short text read as 0.
    uint16_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = static_cast<uint16_t>(value * 16 + HexToNibble(CharAt(Text, i)));
    return value;
}

THexRecord ParseHexRecord(const std::string& Line)
{
    THexRecord record;
    record.Count = ByteAt(Line, 1);
    record.Address = static_cast<uint16_t>(ByteAt(Line, 3) * 256 + ByteAt(Line, 5));
    record.Type = ByteAt(Line, 7);
    record.Data.reserve(record.Count);
    for (std::size_t j = 0; j < record.Count; ++j)
        record.Data.push_back(static_cast<char>(ByteAt(Line, RecordHeaderLength + 2 * j)));
    return record;
}

std::string BuildHexRecord(uint8_t Type, uint16_t Address, const std::string& Data)
{
    const auto count = static_cast<uint8_t>(Data.size() / 2);
    std::string line = ":" + ByteToHex(count) + WordToHex(Address) + ByteToHex(Type) + Data;

    // The checksum covers the digit pairs as written, so a character of Data
    // that is no digit counts as 0. With an odd-length Data the lone last
    // digit counts as a high nibble, as if a "0" followed it.
    unsigned sum = 0;
    for (std::size_t i = 1; i < line.size(); i += 2) sum += ByteAt(line, i);
    return line + ByteToHex(static_cast<uint8_t>(0x100 - (sum & 0xFF)));
}

uint16_t ImageChecksum(const std::vector<std::string>& Lines, uint16_t First, uint16_t Last)
{
    auto image = std::make_unique<std::array<uint8_t, ImageSize>>();
    image->fill(Unprogrammed);

    for (const std::string& line : Lines) {
        if (line.empty() || line[0] != ':') continue;
        // A record shorter than the fields it declares is skipped whole.
        if (line.size() < RecordHeaderLength || line.size() < RecordHeaderLength + 2 * std::size_t{ByteAt(line, 1)})
            continue;
        const THexRecord record = ParseHexRecord(line);
        if (record.Type == EndOfFileRecord) break;
        if (record.Type != DataRecord) continue;
        // Bytes that would land past 0xFFFF are dropped, not wrapped to 0.
        for (std::size_t j = 0; j < record.Data.size() && record.Address + j < ImageSize; ++j)
            (*image)[record.Address + j] = static_cast<uint8_t>(record.Data[j]);
    }

    uint16_t sum = 0;
    for (std::size_t address = First; address <= Last; ++address) sum = static_cast<uint16_t>(sum + (*image)[address]);
    return sum;
}

bool IsBlankHexLine(const std::string& Line)
{
    // A NUL is no blank: such a line is a damaged record.
    return std::all_of(Line.begin(), Line.end(),
                       [](char C) { return C != '\0' && static_cast<unsigned char>(C) <= 32; });
}

std::string RecordOfLine(const std::string& Line) { return Trim(Line); }

bool IsWellFormedRecord(const std::string& Line)
{
    if (Line.find('\0') != std::string::npos) return false;
    const std::string record = RecordOfLine(Line);
    if (record.size() < RecordHeaderLength + 2 || record[0] != ':') return false;
    if (!std::all_of(record.begin() + 1, record.end(),
                     [](char C) { return std::isxdigit(static_cast<unsigned char>(C)); }))
        return false;
    if (record.size() != RecordHeaderLength + 2 + 2 * std::size_t{ByteAt(record, 1)}) return false;
    unsigned sum = 0;
    for (std::size_t i = 1; i < record.size(); i += 2) sum += ByteAt(record, i);
    if ((sum & 0xFF) != 0) return false;
    // The device ignores these records, so data behind a non-zero one would
    // land elsewhere than the file says.
    const THexRecord parsed = ParseHexRecord(record);
    if (parsed.Type == ExtendedSegmentRecord || parsed.Type == ExtendedLinearRecord)
        return std::all_of(parsed.Data.begin(), parsed.Data.end(), [](char C) { return C == 0; });
    return true;
}

bool IsEndOfFileRecord(const std::string& Line)
{
    return IsWellFormedRecord(Line) && ParseHexRecord(RecordOfLine(Line)).Type == EndOfFileRecord;
}

THexDataCount CountHexData(const std::vector<std::string>& Lines)
{
    THexDataCount count;
    for (const std::string& line : Lines) {
        if (IsBlankHexLine(line)) continue;
        const THexRecord record = ParseHexRecord(RecordOfLine(line));
        if (record.Type == EndOfFileRecord) break;
        if (record.Type != DataRecord) continue;
        ++count.Records;
        count.Bytes += record.Count;
    }
    return count;
}

} // namespace vardex
