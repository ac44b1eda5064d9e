#pragma once
// Splits a fuzz input into fields, so that one input carries a script line, a
// file and a series of device replies. Plain C++: the corpus driver builds it
// with any compiler.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vardex::fuzz {

// Fields are separated by the byte 0xFF, which no valid line or reply holds.
inline std::vector<std::string> SplitFields(const uint8_t* Data, std::size_t Size)
{
    std::vector<std::string> Fields(1);
    for (std::size_t I = 0; I < Size; ++I) {
        if (Data[I] == 0xFF)
            Fields.emplace_back();
        else
            Fields.back() += static_cast<char>(Data[I]);
    }
    return Fields;
}

inline std::vector<std::string> SplitLines(const std::string& Text)
{
    std::vector<std::string> Lines(1);
    for (char C : Text) {
        if (C == '\n')
            Lines.emplace_back();
        else
            Lines.back() += C;
    }
    return Lines;
}

// A property failed: stop here, loudly, in both the fuzzer and the corpus run.
[[noreturn]] void Fail(const char* What);

#define FUZZ_CHECK(Condition)                                                                                          \
    do {                                                                                                               \
        if (!(Condition)) ::vardex::fuzz::Fail(#Condition);                                                            \
    } while (0)

} // namespace vardex::fuzz
