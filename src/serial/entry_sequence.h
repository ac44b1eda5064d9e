#pragma once
// Boot-loader entry through the modem lines, in the notation of esptool's
// custom reset sequence: "D0|R1|W0.1|D1|R0|W0.05|D0".
#include <cstdint>
#include <string>
#include <vector>

namespace vardex {

enum class TModemLine : uint8_t { Dtr, Rts };

struct TEntryStep {
    enum TKind : uint8_t { skLine, skWait };
    TKind Kind = skLine;
    TModemLine Line = TModemLine::Dtr; // skLine
    bool Raise = false;                // skLine
    uint32_t WaitMs = 0;               // skWait
    bool operator==(const TEntryStep&) const = default;
};

// The most one W step may wait, in seconds.
inline constexpr uint32_t MaxEntryWaitSeconds = 3600;

// D0/D1 set DTR, R0/R1 set RTS, W<seconds> waits (to the millisecond),
// steps separated by "|". False with Problem set for anything else.
bool ParseEntrySequence(const std::string& Text, std::vector<TEntryStep>& Steps, std::string& Problem);

} // namespace vardex
