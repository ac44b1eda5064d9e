/*
 * Decodes one record line into type, address and data, and yields nothing unless length, digits,
 * count and checksum all agree.
 */
#include "devsim/hex_record.h"

namespace vardex::devsim {
namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::optional<HexRecord> parseHexRecord(std::string_view line) {
    constexpr std::size_t kFixedLength = 11;  // ':' count(2) address(4) type(2) checksum(2)
    // A colon followed by digit pairs has an odd length; refusing even ones also keeps line[i + 1]
    // in range below.
    if (line.size() < kFixedLength || line.front() != ':' || line.size() % 2 == 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve((line.size() - 1) / 2);
    for (std::size_t i = 1; i < line.size(); i += 2) {
        const int high = digitValue(line[i]);
        const int low = digitValue(line[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    const std::size_t count = bytes[0];
    // The 5 are count, two address bytes, type and checksum, so a count of 2 needs 7 bytes.
    if (bytes.size() != count + 5) return std::nullopt;

    std::uint8_t sum = 0;
    // The checksum byte is part of the sum: 02 00 10 00 01 02 adds up to 0x15, and a checksum of
    // 0xEB brings it to 0x100, which is 0 in eight bits.
    for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    if (sum != 0) return std::nullopt;

    HexRecord record;
    record.address = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
    record.type = bytes[3];
    record.data.assign(bytes.begin() + 4, bytes.begin() + 4 + static_cast<std::ptrdiff_t>(count));
    return record;
}

}  // namespace vardex::devsim
