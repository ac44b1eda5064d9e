// The image checksum of HEX files written by objcopy and srec_cat, checked
// against sums taken straight from the binary blobs they were made from.
#include "hex/hex.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "common/temp_dir.h"

namespace vardex {
namespace {

namespace fs = std::filesystem;

struct TBlobCase {
    const char* name;
    std::size_t size;
    uint32_t offset; // address of the blob's first byte
    uint16_t first, last;
};

class ToolImage : public ::testing::Test {
protected:
    const test::TTempDir Scratch{"hex"};
    const fs::path Dir = Scratch.Path();

    static std::vector<uint8_t> MakeBlob(std::size_t Size, unsigned Seed)
    {
        std::mt19937 random(Seed);
        std::vector<uint8_t> blob(Size);
        for (uint8_t& b : blob) b = static_cast<uint8_t>(random());
        return blob;
    }

    fs::path WriteBlob(const std::vector<uint8_t>& Blob, const std::string& Name) const
    {
        const fs::path path = Dir / (Name + ".bin");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(Blob.data()), static_cast<std::streamsize>(Blob.size()));
        return path;
    }

    static std::vector<std::string> ReadLines(const fs::path& Path)
    {
        std::vector<std::string> lines;
        std::ifstream in(Path);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }

    // Sum of the memory a programmer would find: the blob where it lies, 0xFF elsewhere.
    static uint16_t ExpectedSum(const std::vector<uint8_t>& Blob, uint32_t Offset, uint16_t First, uint16_t Last)
    {
        uint32_t sum = 0;
        for (uint32_t address = First; address <= Last; ++address)
            sum += address >= Offset && address - Offset < Blob.size() ? Blob[address - Offset] : 0xFF;
        return static_cast<uint16_t>(sum);
    }

    void Check(const TBlobCase& Case, const std::string& Command, const fs::path& Hex, const std::vector<uint8_t>& Blob)
    {
        ASSERT_EQ(std::system(Command.c_str()), 0) << Command;
        const std::vector<std::string> lines = ReadLines(Hex);
        ASSERT_GT(lines.size(), 1u) << Command;
        EXPECT_EQ(ImageChecksum(lines, Case.first, Case.last), ExpectedSum(Blob, Case.offset, Case.first, Case.last))
            << Case.name << ": " << Command;
        for (const std::string& line : lines) EXPECT_TRUE(IsWellFormedRecord(line)) << Case.name << ": " << line;
        // The record the load demands, so that no file these tools write is refused.
        EXPECT_TRUE(IsEndOfFileRecord(lines.back())) << Case.name << ": " << lines.back();
    }

    static std::vector<std::string> LowerCase(std::vector<std::string> Lines)
    {
        for (std::string& line : Lines)
            for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return Lines;
    }
};

const TBlobCase Cases[] = {
    {"bank image 0x8000-0xFFFF, full", 0x8000, 0x8000, 0x8000, 0xFFFF},
    {"bank image, partly filled", 0x1234, 0x8000, 0x8000, 0xFFFF},
    {"bank 0 image", 0x2001, 0x0000, 0x0000, 0x7FFF},
    {"boot image", 0x1000, 0x4000, 0x4000, 0x5FFF},
    {"boot image spilling over both ends", 0x3000, 0x3800, 0x4000, 0x5FFF},
    {"single byte", 1, 0x5FFF, 0x4000, 0x5FFF},
};

TEST_F(ToolImage, ObjcopyOutput)
{
    unsigned seed = 1;
    for (const TBlobCase& c : Cases) {
        const std::vector<uint8_t> blob = MakeBlob(c.size, seed++);
        const fs::path bin = WriteBlob(blob, "objcopy");
        const fs::path hex = Dir / "objcopy.hex";
        const std::string command = std::string(OBJCOPY_PATH) + " -I binary -O ihex --change-addresses " +
                                    std::to_string(c.offset) + " " + bin.string() + " " + hex.string();
        Check(c, command, hex, blob);
    }
}

TEST_F(ToolImage, SrecCatOutput)
{
    unsigned seed = 100;
    for (const TBlobCase& c : Cases) {
        const std::vector<uint8_t> blob = MakeBlob(c.size, seed++);
        const fs::path bin = WriteBlob(blob, "srec");
        const fs::path hex = Dir / "srec.hex";
        const std::string command = std::string(SREC_CAT_PATH) + " " + bin.string() + " -binary -offset " +
                                    std::to_string(c.offset) + " -o " + hex.string() + " -intel";
        Check(c, command, hex, blob);
    }
}

TEST_F(ToolImage, SrecCatOutputInLowerCaseSumsAlike)
{
    // The device reads lower-case digits; an updater reading them as 0 sends
    // a checksum record the device refuses after the bank is written.
    unsigned seed = 200;
    for (const TBlobCase& c : Cases) {
        const std::vector<uint8_t> blob = MakeBlob(c.size, seed++);
        const fs::path bin = WriteBlob(blob, "lower");
        const fs::path hex = Dir / "lower.hex";
        const std::string command = std::string(SREC_CAT_PATH) + " " + bin.string() + " -binary -offset " +
                                    std::to_string(c.offset) + " -o " + hex.string() + " -intel";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::vector<std::string> lower = LowerCase(ReadLines(hex));
        ASSERT_NE(lower, ReadLines(hex)) << c.name; // the case changed somewhere
        EXPECT_EQ(ImageChecksum(lower, c.first, c.last), ExpectedSum(blob, c.offset, c.first, c.last)) << c.name;
        for (const std::string& line : lower) EXPECT_TRUE(IsWellFormedRecord(line)) << c.name << ": " << line;
    }
}

} // namespace
} // namespace vardex
