#pragma once
#include <cstddef>
#include <string>

namespace vardex {

// Lower-case hexadecimal SHA-256 of Bytes; empty if the system's digest
// failed. One implementation per platform: Nettle, or Windows' own CNG.
std::string Sha256OfBytes(const std::string& Bytes);

// Bytes as lower-case hexadecimal, two digits each.
std::string LowerHex(const unsigned char* Bytes, std::size_t Count);

} // namespace vardex
