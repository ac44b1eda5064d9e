#include "hex/hex_image.h"

namespace vardex {

namespace {

constexpr uint8_t NotDigit = 0xFF;
// ":" + count + address + type + checksum
constexpr std::size_t ShortestRecord = 11;

constexpr std::array<uint8_t, 256> DigitTable()
{
    std::array<uint8_t, 256> Table{};
    for (auto& Entry : Table) Entry = NotDigit;
    for (int C = '0'; C <= '9'; ++C) Table[static_cast<std::size_t>(C)] = static_cast<uint8_t>(C - '0');
    for (int C = 'A'; C <= 'F'; ++C) Table[static_cast<std::size_t>(C)] = static_cast<uint8_t>(C - 'A' + 10);
    for (int C = 'a'; C <= 'f'; ++C) Table[static_cast<std::size_t>(C)] = static_cast<uint8_t>(C - 'a' + 10);
    return Table;
}

constexpr std::array<uint8_t, 256> Digits = DigitTable();

bool IsBlank(char C) { return static_cast<unsigned char>(C) <= 32; }

uint8_t Digit(char C) { return Digits[static_cast<unsigned char>(C)]; }

// One line, [Begin, End) of the text, taken as the device would take it.
// False when it is not a record the device can take.
bool TakeRecord(const char* Begin, const char* End, THexImage& Image, bool& EndSeen, uint8_t (&Bytes)[255 + 5])
{
    const char* First = Begin;
    const char* Last = End;
    bool Blank = true;
    for (const char* P = Begin; P < End; ++P) {
        if (*P == '\0') return false; // a NUL is no blank: such a line is a damaged record
        if (!IsBlank(*P)) Blank = false;
    }
    if (Blank) return true;
    while (IsBlank(*First)) ++First;
    while (IsBlank(Last[-1])) --Last;
    const auto Length = static_cast<std::size_t>(Last - First);
    if (Length < ShortestRecord || *First != ':' || Length % 2 == 0) return false;
    const std::size_t Count = (Length - 1) / 2;
    unsigned Sum = 0;
    for (std::size_t I = 0; I < Count; ++I) {
        const uint8_t High = Digit(First[1 + 2 * I]);
        const uint8_t Low = Digit(First[2 + 2 * I]);
        if (High == NotDigit || Low == NotDigit) return false;
        Bytes[I] = static_cast<uint8_t>(High * 16 + Low);
        Sum += Bytes[I];
        // The length byte says how long the record must be, before a longer one overruns Bytes.
        if (I == 0 && Count != Bytes[0] + 5u) return false;
    }
    const std::size_t DataCount = Bytes[0];
    if ((Sum & 0xFF) != 0) return false;
    const uint8_t Type = Bytes[3];
    const uint8_t* Data = Bytes + 4;
    if (Type == ExtendedSegmentRecord || Type == ExtendedLinearRecord)
        for (std::size_t I = 0; I < DataCount; ++I)
            if (Data[I] != 0) return false;
    Image.Records.emplace_back(First, Length);
    if (Type == EndOfFileRecord) Image.HasEndOfFile = true;
    if (EndSeen) return true;
    if (Type == EndOfFileRecord) {
        EndSeen = true;
        return true;
    }
    if (Type != DataRecord) return true;
    ++Image.Count.Records;
    Image.Count.Bytes += DataCount;
    // Bytes that would land past 0xFFFF are dropped, not wrapped to 0.
    const std::size_t Address = Bytes[1] * 256u + Bytes[2];
    for (std::size_t I = 0; I < DataCount && Address + I < Image.Memory.size(); ++I)
        Image.Memory[Address + I] = Data[I];
    return true;
}

} // namespace

uint16_t THexImage::Sum(uint16_t First, uint16_t Last) const
{
    if (Last < First) return 0;
    return static_cast<uint16_t>(Prefix[std::size_t{Last} + 1] - Prefix[First]);
}

std::shared_ptr<const THexImage> ParseHexImage(const std::string& Text, std::string Sha256)
{
    auto Image = std::make_shared<THexImage>();
    Image->Sha256 = std::move(Sha256);
    Image->Memory.fill(0xFF);
    uint8_t Bytes[255 + 5];
    bool EndSeen = false;
    const char* P = Text.data();
    const char* const End = P + Text.size();
    std::size_t Line = 0;
    // Lines end at CR, LF or CR LF; a final line end adds no empty line.
    while (P < End) {
        const char* Stop = P;
        while (Stop < End && *Stop != '\r' && *Stop != '\n') ++Stop;
        ++Line;
        if (!TakeRecord(P, Stop, *Image, EndSeen, Bytes)) {
            Image->BadLine = Line;
            break;
        }
        P = Stop;
        if (P < End && *P++ == '\r' && P < End && *P == '\n') ++P;
    }
    for (std::size_t Address = 0; Address < Image->Memory.size(); ++Address)
        Image->Prefix[Address + 1] = static_cast<uint16_t>(Image->Prefix[Address] + Image->Memory[Address]);
    return Image;
}

} // namespace vardex
