/*
 * Stateless helpers that trim, test, parse and escape text. The trimming functions share one idea
 * of a blank, while the parser skips plain spaces only and reports bad input as an empty optional.
 * Shortening for display works on the escaped form.
 */
#include "platform/text.h"

#include <algorithm>

namespace vardex {

namespace {

// Without the cast, bytes from 0x80 up would be negative where char is signed, and count as
// blanks.
bool IsBlank(char C) { return static_cast<unsigned char>(C) <= 32; }

int DigitValue(char C)
{
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    return -1;
}

} // namespace

std::string Trim(const std::string& Text)
{
    std::size_t begin = 0;
    std::size_t end = Text.size();
    while (begin < end && IsBlank(Text[begin])) ++begin;
    while (end > begin && IsBlank(Text[end - 1])) --end;
    return Text.substr(begin, end - begin);
}

std::string TrimLeft(const std::string& Text)
{
    std::size_t begin = 0;
    while (begin < Text.size() && IsBlank(Text[begin])) ++begin;
    return Text.substr(begin);
}

// Clamped because substr throws when the start lies past the end.
std::string DropFront(const std::string& Text, std::size_t Count) { return Text.substr(std::min(Count, Text.size())); }

bool BeginsWith(const std::string& Text, const std::string& Prefix)
{
    // An empty prefix occurs nowhere, so it begins no text.
    return !Prefix.empty() && Text.compare(0, Prefix.size(), Prefix) == 0;
}

// The whole rest of the text must be digits: "12 " with its trailing blank gives no value.
std::optional<int32_t> ParseInteger(const std::string& Text)
{
    std::size_t i = 0;
    while (i < Text.size() && Text[i] == ' ') ++i;
    bool negative = false;
    if (i < Text.size() && (Text[i] == '-' || Text[i] == '+')) negative = Text[i++] == '-';
    int base = 10;
    if (i < Text.size() && Text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < Text.size() && Text[i] == '0' && (Text[i + 1] == 'x' || Text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == Text.size()) return std::nullopt;
    // Hex may fill all 32 bits, so $FFFFFFFF gives -1. Decimal keeps to the signed range:
    // -2147483648 passes, 2147483648 does not.
    const uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    uint64_t value = 0;
    for (; i < Text.size(); ++i) {
        const int digit = DigitValue(Text[i]);
        // DigitValue also knows A to F, so base 10 has to turn them away here.
        if (digit < 0 || digit >= base) return std::nullopt;
        value = value * base + static_cast<uint64_t>(digit);
        // Checked at each digit, so value stays below 2^32 and the next multiplication cannot
        // overflow 64 bits.
        if (value > limit) return std::nullopt;
    }
    const auto bits = static_cast<uint32_t>(negative ? 0 - value : value);
    return static_cast<int32_t>(bits);
}

std::string EscapeBytes(std::string_view Bytes)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string Text;
    for (const char C : Bytes) {
        const auto Byte = static_cast<unsigned char>(C);
        if (C == '\\')
            Text += "\\\\";
        else if (C == '\r')
            Text += "\\r";
        else if (C == '\n')
            Text += "\\n";
        else if (C == '\t')
            Text += "\\t";
        else if (Byte >= 0x20 && Byte <= 0x7E)
            Text += C;
        else {
            Text += "\\x";
            Text += Digits[Byte >> 4];
            Text += Digits[Byte & 0xF];
        }
    }
    return Text;
}

std::string ShortenForDisplay(const std::string& Bytes, std::size_t MaxChars)
{
    const std::string Text = EscapeBytes(Bytes);
    if (Text.size() <= MaxChars) return Text;
    // MaxChars counts escaped characters, and the dots come on top of it.
    return Text.substr(0, MaxChars) + "...";
}

} // namespace vardex
