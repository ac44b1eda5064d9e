#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vardex::devsim {

struct HexRecord {
    std::uint8_t type = 0;
    std::uint16_t address = 0;
    std::vector<std::uint8_t> data;
};

inline constexpr std::uint8_t kDataRecord = 0x00;
inline constexpr std::uint8_t kChecksumRecord = 0x0C;

// One Intel HEX record line without its line end. Empty when the line is not
// a well-formed record: wrong start, odd length, a non-hex digit, a count
// that does not match the length, or a record checksum that does not add up.
// Digits of either case are accepted, as any Intel HEX reader would.
std::optional<HexRecord> parseHexRecord(std::string_view line);

}  // namespace vardex::devsim
