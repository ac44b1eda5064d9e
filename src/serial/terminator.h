#pragma once
// The "#13#10" notation of a receive terminator.
#include <cstdint>
#include <optional>
#include <string>

namespace vardex {

// Cuts the part before the first Separator off Text and gives it; Text keeps
// what follows that separator. Without a separator the whole text is the token.
std::string NextToken(std::string& Text, char Separator);

// Bytes of a terminator text; throws EComError on a bad or empty text, and
// then Bytes holds what the port must keep (see ComPort.cpp).
void ParseTerminator(const std::string& Text, std::string& Bytes);

std::string RenderTerminator(const std::string& Bytes);

} // namespace vardex
