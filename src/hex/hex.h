#pragma once
// Hexadecimal conversions, Intel HEX records and the image checksum.
#include <cstdint>
#include <string>
#include <vector>

namespace vardex {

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
uint16_t ImageChecksum(const std::vector<std::string>& Lines, uint16_t First, uint16_t Last);

} // namespace vardex
