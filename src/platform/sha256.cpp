/*
 * Turns raw bytes into lower-case hex, high half first, so 0x0A becomes 0a with its leading zero
 * kept.
 */
#include "platform/sha256.h"

namespace vardex {

std::string LowerHex(const unsigned char* Bytes, std::size_t Count)
{
    static constexpr char Hex[] = "0123456789abcdef";
    std::string Text;
    Text.reserve(2 * Count);
    for (std::size_t I = 0; I < Count; ++I) {
        Text += Hex[Bytes[I] >> 4];
        Text += Hex[Bytes[I] & 0xF];
    }
    return Text;
}

} // namespace vardex
