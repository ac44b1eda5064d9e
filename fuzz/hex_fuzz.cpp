// Intel HEX functions and the record check. Field 0 is raw text, one line a
// record; field 1 describes records that are built, then summed both by
// ImageChecksum and by a plain sum over an image filled the obvious way.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "hex/hex.h"

using namespace vardex;
using vardex::fuzz::SplitFields;
using vardex::fuzz::SplitLines;

namespace {

// Data as the digit pairs a record carries.
std::string Digits(const std::string& Bytes)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string Text;
    for (char C : Bytes) {
        Text += Hex[static_cast<uint8_t>(C) >> 4];
        Text += Hex[static_cast<uint8_t>(C) & 15];
    }
    return Text;
}

void RawLines(const std::string& Text)
{
    const std::vector<std::string> Lines = SplitLines(Text);
    for (const std::string& Line : Lines) {
        IsBlankHexLine(Line);
        if (!IsWellFormedRecord(Line)) {
            if (!Line.empty() && Line[0] == ':' && Line.size() < 4096) ParseHexRecord(Line);
            continue;
        }
        FUZZ_CHECK(!IsBlankHexLine(Line));
        // What is sent is the checked record itself, nothing around it.
        const std::string Sent = RecordOfLine(Line);
        FUZZ_CHECK(IsWellFormedRecord(Sent) && RecordOfLine(Sent) == Sent && Sent.front() == ':');
        FUZZ_CHECK(IsEndOfFileRecord(Line) == IsEndOfFileRecord(Sent));
        // A record the device takes as written reads back as the same record.
        const THexRecord Record = ParseHexRecord(Line);
        FUZZ_CHECK(Record.Data.size() == Record.Count);
        const std::string Built = BuildHexRecord(Record.Type, Record.Address, Digits(Record.Data));
        FUZZ_CHECK(IsWellFormedRecord(Built));
        const THexRecord Again = ParseHexRecord(Built);
        FUZZ_CHECK(Again.Type == Record.Type && Again.Address == Record.Address && Again.Data == Record.Data);
    }
    const THexDataCount Count = CountHexData(Lines);
    FUZZ_CHECK(Count.Records <= Lines.size());
}

// Four bytes of range, then records as [type, address hi, address lo, length, data...].
void BuiltRecords(const std::string& Recipe)
{
    if (Recipe.size() < 4) return;
    const auto Byte = [&Recipe](std::size_t I) { return static_cast<uint8_t>(Recipe[I]); };
    uint16_t First = static_cast<uint16_t>(Byte(0) << 8 | Byte(1));
    uint16_t Last = static_cast<uint16_t>(Byte(2) << 8 | Byte(3));
    if (First > Last) std::swap(First, Last);

    std::vector<std::string> Lines;
    std::array<int, 0x10000> Image;
    Image.fill(-1);
    bool Ended = false;
    for (std::size_t At = 4; At + 4 <= Recipe.size();) {
        const uint8_t Type = Byte(At) % 3; // data, end of file, anything else
        const uint16_t Address = static_cast<uint16_t>(Byte(At + 1) << 8 | Byte(At + 2));
        const std::size_t Length = std::min<std::size_t>(Byte(At + 3), Recipe.size() - At - 4);
        const std::string Data = Recipe.substr(At + 4, Length);
        At += 4 + Length;
        Lines.push_back(BuildHexRecord(Type, Address, Digits(Data)));
        if (Type == 1) Ended = true;
        if (Type != 0 || Ended) continue;
        for (std::size_t J = 0; J < Data.size() && Address + J < Image.size(); ++J)
            Image[Address + J] = static_cast<uint8_t>(Data[J]);
    }
    uint32_t Sum = 0;
    for (uint32_t Address = First; Address <= Last; ++Address) Sum += Image[Address] < 0 ? 0xFF : Image[Address];
    FUZZ_CHECK(ImageChecksum(Lines, First, Last) == static_cast<uint16_t>(Sum));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size)
{
    const std::vector<std::string> Fields = SplitFields(Data, Size);
    RawLines(Fields[0]);
    if (Fields.size() > 1) BuiltRecords(Fields[1]);
    return 0;
}
