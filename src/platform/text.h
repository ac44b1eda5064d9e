#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vardex {

// Removes every leading and trailing character with a code from 0 to 32.
std::string Trim(const std::string& Text);
// Removes the leading characters with a code from 0 to 32.
std::string TrimLeft(const std::string& Text);
// Text without its first Count characters (empty when it is shorter).
std::string DropFront(const std::string& Text, std::size_t Count);
// True when Prefix first occurs in Text at its very start (byte for byte).
bool BeginsWith(const std::string& Text, const std::string& Prefix);

// The integer conversion of scripts and terminator texts: leading blanks, an
// optional sign, then decimal digits, or hexadecimal digits after "$" or "0x".
// Decimal must fit 32 signed bits; hexadecimal may use all 32 bits
// ($FFFFFFFF is -1) and the sign applies to those bits (-$FFFFFFFF is 1).
// Nothing else may follow the digits.
std::optional<int32_t> ParseInteger(const std::string& Text);

// Bytes as a person can read them on one line: printable ASCII as is,
// "\\", "\r", "\n", "\t", and "\xHH" for every other byte.
std::string EscapeBytes(std::string_view Bytes);
// EscapeBytes cut to MaxChars characters, "..." marking a cut.
std::string ShortenForDisplay(const std::string& Bytes, std::size_t MaxChars);

} // namespace vardex
