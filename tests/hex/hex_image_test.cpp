// The one-pass parse of a HEX file against the record functions it stands
// in for, and the store that shares it.
#include "hex/hex_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "common/temp_dir.h"
#include "hex/hex_store.h"
#include "platform/sha256.h"
#include "platform/textfile.h"

namespace vardex {
namespace {

// NibbleToHex keeps the low four bits, so 0xA7 gives 'A' and then '7'. BuildHexRecord adds count
// and checksum, which are right until RandomFile damages the line.
std::string Record(uint8_t Type, uint16_t Address, const std::vector<uint8_t>& Data)
{
    std::string Digits;
    for (uint8_t B : Data) Digits += std::string{NibbleToHex(B >> 4), NibbleToHex(B)};
    return BuildHexRecord(Type, Address, Digits);
}

// A file such as writers and damaged copies make: blanks and line ends of
// every kind, lower case, records after the end, and now and then a fault.
std::string RandomFile(std::mt19937& Random)
{
    auto Pick = [&](int N) { return static_cast<int>(Random() % static_cast<unsigned>(N)); };
    static const char* const Ends[] = {"\n", "\r\n", "\r", "\n\n", "\r\n\r\n"};
    static const char* const Blanks[] = {"", " ", "\t", "\x1A", " \t"};
    std::string Text;
    const int Lines = 1 + Pick(40);
    for (int I = 0; I < Lines; ++I) {
        std::vector<uint8_t> Data(static_cast<std::size_t>(Pick(20)));
        for (uint8_t& B : Data) B = static_cast<uint8_t>(Random());
        // Of 100 lines about 70 are plain data, 6 end records, 4 extended addresses, 3 of types
        // 0x03 to 0x06 and 3 blank. The other 14 start at 0xFFF0 or higher, where up to 19 data
        // bytes can run past 0xFFFF.
        const int Kind = Pick(100);
        std::string Line;
        if (Kind < 70) {
            Line = Record(0x00, static_cast<uint16_t>(Random()), Data);
        } else if (Kind < 76) {
            Line = Record(0x01, 0, {});
        } else if (Kind < 80) {
            Line = Record(static_cast<uint8_t>(Pick(2) ? 0x02 : 0x04), 0, std::vector<uint8_t>(2, Pick(4) ? 0 : 1));
        } else if (Kind < 83) {
            Line = Record(static_cast<uint8_t>(0x03 + Pick(4)), 0, Data);
        } else if (Kind < 86) {
            Line = "";
        } else {
            Line = Record(0x00, static_cast<uint16_t>(0xFFF0 + Pick(16)), Data);
        }
        // One draw decides, so a line gets one fault at most, and about one line in ten gets one.
        // The guards against an empty line matter for the fixed positions: the shortest record has
        // 11 characters, which keeps 3 and 5 in range.
        const int Fault = Pick(60);
        if (!Line.empty() && Fault == 0) Line[Line.size() - 1] = Line.back() == '0' ? '1' : '0'; // checksum
        if (!Line.empty() && Fault == 1) Line.insert(3, "G");
        if (!Line.empty() && Fault == 2) Line += "00";
        if (!Line.empty() && Fault == 3) Line[5] = '\0';
        if (!Line.empty() && Fault == 4) Line.erase(0, 1);
        if (Fault == 5) Line = Line.substr(0, Line.size() / 2);
        if (Pick(3) == 0)
            std::transform(Line.begin(), Line.end(), Line.begin(),
                           [](char C) { return static_cast<char>(std::tolower(static_cast<unsigned char>(C))); });
        Text += Blanks[Pick(5)] + Line + Blanks[Pick(5)];
        if (I + 1 < Lines || Pick(2)) Text += Ends[Pick(5)];
    }
    return Text;
}

// Reading, filtering and checking line by line gives the reference, and ParseHexImage must reach
// the same result from the whole text. The seed is fixed, so a failing case comes up again on the
// next run.
TEST(HexImage, AgreesWithTheRecordFunctionsOnEveryKindOfFile)
{
    const test::TTempDir Scratch{"hex-image"};
    std::mt19937 Random(24);
    for (int Case = 0; Case < 400; ++Case) {
        const std::string Text = RandomFile(Random);
        const std::string Path = Scratch.Write("f.hex", Text);
        std::vector<std::string> Lines;
        ASSERT_EQ(ReadTextLines(Path, Lines, false), TFileStatus::Loaded);

        std::vector<std::string> Records;
        std::size_t BadLine = 0;
        // Stops at the first bad line. Numbers count from 1 and include blank lines, which leaves
        // 0 to mean that no line is bad. An end record does not stop the loop, so a fault behind
        // it counts too.
        for (std::size_t I = 0; I < Lines.size() && BadLine == 0; ++I) {
            if (IsBlankHexLine(Lines[I])) continue;
            if (IsWellFormedRecord(Lines[I]))
                Records.push_back(RecordOfLine(Lines[I]));
            else
                BadLine = I + 1;
        }
        const auto Image = ParseHexImage(Text, "sum");
        SCOPED_TRACE(testing::PrintToString(Text));
        ASSERT_EQ(Image->BadLine, BadLine);
        EXPECT_EQ(Image->Sha256, "sum");
        // For a file with a bad line only BadLine and the hash are compared, not the records,
        // counts or sums.
        if (BadLine != 0) continue;
        EXPECT_EQ(Image->Records, Records);
        EXPECT_EQ(Image->HasEndOfFile, std::any_of(Records.begin(), Records.end(), IsEndOfFileRecord));
        const THexDataCount Count = CountHexData(Records);
        EXPECT_EQ(Image->Count.Bytes, Count.Bytes);
        EXPECT_EQ(Image->Count.Records, Count.Records);
        for (const auto& [First, Last] :
             {std::pair<uint16_t, uint16_t>{0x0000, 0x7FFF}, {0x8000, 0xFFFF}, {0x4000, 0x5FFF}, {0x0000, 0xFFFF}})
            EXPECT_EQ(Image->Sum(First, Last), ImageChecksum(Records, First, Last)) << First << "-" << Last;
    }
}

TEST(Sha256, OfKnownTexts)
{
    EXPECT_EQ(Sha256OfBytes(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256OfBytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The length is passed because the text holds a NUL; without it the string would end after
    // "a".
    EXPECT_EQ(Sha256OfBytes(std::string("a\0b", 3)),
              "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
}

class Store : public ::testing::Test {
protected:
    const test::TTempDir Scratch{"hex-store"};
    THexStore Files;
    const std::string Good = ":0100000011EE\n:00000001FF\n";
    const std::string Other = ":0100000022DD\n:00000001FF\n"; // same size, other bytes

    // Rewritten in place: the same file, with other bytes of the same size.
    void Rewrite(const std::string& Path, const std::string& Text)
    {
        // The temporary stream is closed at the end of this statement, so the new bytes are
        // written out before the test goes on.
        std::ofstream(Path, std::ios::binary | std::ios::trunc) << Text;
    }
};

// Images are shared by content, not by path: thirteen lookups over two names end in a single
// parse.
TEST_F(Store, TheCheckAndEveryUseOfUnchangedBytesShareOneParse)
{
    const std::string A = Scratch.Write("a.hex", Good);
    const std::string B = Scratch.Write("b.hex", Good); // the same bytes under another name
    const THexLoad First = Files.Known(A);
    ASSERT_EQ(First.Status, TFileStatus::Loaded);
    EXPECT_EQ(First.Image->Sha256, Sha256OfBytes(Good));
    for (int Port = 0; Port < 4; ++Port) {
        EXPECT_EQ(Files.Known(A).Image, First.Image);
        EXPECT_EQ(Files.Read(A).Image, First.Image);
        EXPECT_EQ(Files.Read(B).Image, First.Image);
    }
    EXPECT_EQ(Files.ParseCount(), 1u);
}

// A rewrite of equal length must still be noticed. The parse count is 1 after Good, 2 after Other
// and 3 after the cut record, which is looked up twice but parsed once, so a bad result is kept
// like a good one. A removed file gives NotFound, not the image held before.
TEST_F(Store, ChangedBytesAreParsedAndCheckedAgain)
{
    const std::string A = Scratch.Write("a.hex", Good);
    const auto Checked = Files.Known(A).Image;
    Rewrite(A, Other);
    const THexLoad Used = Files.Read(A);
    ASSERT_TRUE(Used.Image);
    EXPECT_NE(Used.Image, Checked);
    EXPECT_EQ(Used.Image->Records.front(), ":0100000022DD");
    EXPECT_EQ(Used.Image->Sha256, Sha256OfBytes(Other));
    EXPECT_EQ(Files.ParseCount(), 2u);

    Rewrite(A, ":01000000\n");
    EXPECT_EQ(Files.Known(A).Image->BadLine, 1u);
    EXPECT_EQ(Files.Read(A).Image->BadLine, 1u);
    EXPECT_EQ(Files.ParseCount(), 3u);

    std::filesystem::remove(A);
    EXPECT_EQ(Files.Known(A).Status, TFileStatus::NotFound);
    EXPECT_EQ(Files.Read(A).Status, TFileStatus::NotFound);
}

TEST_F(Store, ACheckLooksAtEachFileOnceAndTheNextCheckAgain)
{
    const std::string A = Scratch.Write("a.hex", Good);
    {
        // While Scope lives, Known repeats its first answer for this path, even after a rewrite.
        // The inner block ends the scope, and the next Known sees the new bytes.
        const THexStore::TCheckScope Scope(Files);
        const auto Checked = Files.Known(A).Image;
        Rewrite(A, Other);
        EXPECT_EQ(Files.Known(A).Image, Checked);
    }
    EXPECT_EQ(Files.Known(A).Image->Sha256, Sha256OfBytes(Other));
}

} // namespace
} // namespace vardex
