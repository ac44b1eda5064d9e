#include "platform/text.h"

#include <algorithm>

namespace vardex {

namespace {

bool IsBlank(char C)
{
    return static_cast<unsigned char>(C) <= 32;
}

} // namespace

std::string Trim(const std::string& Text)
{
    std::size_t begin = 0;
    std::size_t end = Text.size();
    while (begin < end && IsBlank(Text[begin]))
        ++begin;
    while (end > begin && IsBlank(Text[end - 1]))
        --end;
    return Text.substr(begin, end - begin);
}

std::string TrimLeft(const std::string& Text)
{
    std::size_t begin = 0;
    while (begin < Text.size() && IsBlank(Text[begin]))
        ++begin;
    return Text.substr(begin);
}

std::string DropFront(const std::string& Text, std::size_t Count)
{
    return Text.substr(std::min(Count, Text.size()));
}

bool BeginsWith(const std::string& Text, const std::string& Prefix)
{
    // An empty prefix occurs nowhere, so it begins no text.
    return !Prefix.empty() && Text.compare(0, Prefix.size(), Prefix) == 0;
}

} // namespace vardex
