#pragma once
// An Intel HEX file read in one pass: its records checked, counted and laid
// into the device's memory image, kept as they are sent, with the SHA-256 of
// the bytes they came from.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hex/hex.h"

namespace vardex {

struct THexImage {
    // Every non-blank line, trimmed, in file order (those after the
    // end-of-file record too): what the upload sends.
    std::vector<std::string> Records;
    // 1-based line of the first line that is no record the device can take
    // (IsWellFormedRecord); 0 when every line is one.
    std::size_t BadLine = 0;
    bool HasEndOfFile = false;
    THexDataCount Count; // as CountHexData gives it
    std::string Sha256;  // of the file's bytes, lower-case hexadecimal
    // The data records before the end-of-file record laid into 64 KiB of
    // unprogrammed (0xFF) memory, as ImageChecksum lays them.
    std::array<uint8_t, 0x10000> Memory{};

    // Running sums of Memory, modulo 2^16: Prefix[A] sums the bytes below A.
    std::array<uint16_t, 0x10001> Prefix{};

    // ImageChecksum of Records over First to Last, at once: a check that
    // names the file on every line asks for it on every line.
    uint16_t Sum(uint16_t First, uint16_t Last) const;
};

// The file's bytes split into lines as ReadTextLines splits them (NULs
// kept); Sha256 is what the caller computed of the same bytes. Stops reading
// records at the first bad line.
std::shared_ptr<const THexImage> ParseHexImage(const std::string& Bytes, std::string Sha256);

} // namespace vardex
