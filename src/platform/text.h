#pragma once
#include <string>

namespace vardex {

// Removes every leading and trailing character with a code from 0 to 32.
std::string Trim(const std::string& Text);
// Removes the leading characters with a code from 0 to 32.
std::string TrimLeft(const std::string& Text);
// Text without its first Count characters (empty when it is shorter).
std::string DropFront(const std::string& Text, std::size_t Count);
// True when Prefix first occurs in Text at its very start (byte for byte).
bool BeginsWith(const std::string& Text, const std::string& Prefix);

} // namespace vardex
