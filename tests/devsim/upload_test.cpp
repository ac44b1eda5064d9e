/*
 * Uploads Intel HEX records into the simulated memory and compares both the replies and the dumped
 * images. Each test builds the expected 64 KiB image itself, takes the final checksum from it or
 * works it out by hand, and sends that as the closing record. The fixture supplies a device past
 * its handshake, with dumps going to a scratch folder. The checksum record ends an upload, after
 * which commands are taken again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "common/temp_dir.h"
#include "devsim_harness.h"

namespace vardex::devsim::test {
namespace {

using Image = std::vector<std::uint8_t>;

// A well-known data record written by other tools: 16 bytes at 0x0100.
const std::string kKnownRecord = ":10010000214601360121470136007EFE09D2190140";
// The same 16 bytes that the record above carries, for placing in an expected image.
const Image kKnownData{0x21, 0x46, 0x01, 0x36, 0x01, 0x21, 0x47, 0x01, 0x36, 0x00, 0x7E, 0xFE, 0x09, 0xD2, 0x19, 0x01};
const std::string kEndOfFile = ":00000001FF";

// Both bounds are inclusive and the total wraps at 16 bits. The range must lie within the image.
std::uint16_t sum(const Image& image, std::size_t first, std::size_t last) {
    std::uint16_t total = 0;
    for (std::size_t at = first; at <= last; ++at) total = static_cast<std::uint16_t>(total + image[at]);
    return total;
}

class DevsimUpload : public ::testing::Test {
  protected:
    void SetUp() override { startDevice({}); }
    void TearDown() override {
        // The host closes its line before the device is stopped; the members' own order gives the
        // same sequence.
        host_.reset();
        device_.reset();
    }

    void startDevice(std::vector<std::string> options) {
        // An earlier host must let go of its line before the device it talks to is replaced.
        host_.reset();
        options.insert(options.end(), {"--dump", dir_, "--erase-ms", "5"});
        device_ = std::make_unique<DevsimProcess>(options);
        host_ = std::make_unique<Host>(device_->path());
        // A failed ASSERT leaves only this function; called from SetUp, it also keeps the test
        // body from running.
        ASSERT_EQ(host_->handshake(), "40001A2B0000.");
    }

    // A missing dump gives an empty image, which then differs from the expected one.
    Image dumped(const std::string& file) const {
        std::ifstream in(dir_ + "/" + file, std::ios::binary);
        return Image(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Command, then each line with its reply; returns the replies joined.
    std::string upload(const std::string& command, const std::vector<std::string>& lines) {
        // The command itself answers with two dots and each line with one reply, so a command and
        // two accepted lines read ".. . .".
        std::string replies = host_->exchange(command, 2);
        for (const auto& line : lines) replies += " " + host_->exchange(line + "\r\n");
        return replies;
    }

    // Declared before the device and so destroyed after it: the dump folder outlives the process
    // writing to it. dir_ is initialised from this member and has to follow it.
    const vardex::test::TTempDir scratch_{"devsim"};
    const std::string dir_ = scratch_.Str();
    std::unique_ptr<DevsimProcess> device_;
    std::unique_ptr<Host> host_;
};

TEST_F(DevsimUpload, BankUploadWritesTheRecordsAndVerifiesTheBankRange) {
    // The image spans the whole 16-bit address range, so a record's address is its index; bytes
    // never written stay 0xFF.
    Image bank0(0x10000, 0xFF);
    std::copy(kKnownData.begin(), kKnownData.end(), bank0.begin() + 0x100);
    // The first line goes out twice, as the updater sends it.
    EXPECT_EQ(upload("P0", {kKnownRecord, kKnownRecord, kEndOfFile, checksumRecord(sum(bank0, 0x0000, 0x7FFF))}),
              ".. . . . .");
    EXPECT_EQ(dumped("bank0.bin"), bank0);

    Image bank3(0x10000, 0xFF);
    const Image data{1, 2, 3, 4, 5};
    std::copy(data.begin(), data.end(), bank3.begin() + 0x9000);
    // LF alone ends a line too; a record of another type is accepted and ignored.
    EXPECT_EQ(host_->exchange("P3", 2), "..");
    EXPECT_EQ(host_->exchange(hexRecord(0x00, 0x9000, data) + "\n"), ".");
    EXPECT_EQ(host_->exchange(hexRecord(0x04, 0x0000, {0x00, 0x01}) + "\r\n"), ".");
    // Bank 3 is summed over 0x8000 to 0xFFFF, unlike bank 0 above, which uses the lower half.
    EXPECT_EQ(host_->exchange(checksumRecord(sum(bank3, 0x8000, 0xFFFF)) + "\r\n"), ".");
    EXPECT_EQ(dumped("bank3.bin"), bank3);
    EXPECT_EQ(dumped("bank0.bin"), bank0) << "other banks keep their content";
    EXPECT_EQ(host_->exchange("NP"), ".") << "back in command mode";
}

TEST_F(DevsimUpload, UploadErasesTheBankFirst) {
    // The blank half sums to 0x8000; two bytes of 0xFF give way to 0x11 and 0x22, which makes
    // 0x7E35.
    ASSERT_EQ(upload("P5", {hexRecord(0, 0x8000, {0x11, 0x22}), checksumRecord(0x8000 - 0xFF * 2 + 0x33)}), ".. . .");
    // This writes only 0x8001, so without the erase 0x8000 would still hold 0x11 and the sum
    // 0x7F45 would not match.
    ASSERT_EQ(upload("P5", {hexRecord(0, 0x8001, {0x44}), checksumRecord(0x8000 - 0xFF + 0x44)}), ".. . .");
    Image bank5(0x10000, 0xFF);
    bank5[0x8001] = 0x44;
    EXPECT_EQ(dumped("bank5.bin"), bank5);
}

TEST_F(DevsimUpload, WrongChecksumIsRefusedAndCommandModeResumes) {
    // The zero byte lowers the true sum to 0x7F01, so the blank bank's 0x8000 is wrong.
    EXPECT_EQ(upload("P1", {hexRecord(0, 0x8000, {0x00}), checksumRecord(0x8000)}), ".. . X");
    // An ordinary command shows that the failed upload has been left.
    EXPECT_EQ(host_->exchange("F1"), ".");
}

TEST_F(DevsimUpload, MalformedLinesAreAskedForAgain) {
    ASSERT_EQ(host_->exchange("P2", 2), "..");
    const std::vector<std::string> badLines{
        ":10010000214601360121470136007EFE09D2190141",  // record checksum off by one
        ":10010000214601360121470136007EFE09D21901",    // checksum missing
        ":0201000021G6F0",                              // not a hex digit
        "10010000214601360121470136007EFE09D2190140",   // no start colon
        "",
        std::string(2000, '7'),  // garbage without an end for a long time
    };
    // Each bad line must yield a single "R"; a surplus one would be taken for the reply to the
    // next line.
    for (const auto& line : badLines) EXPECT_EQ(host_->exchange(line + "\r\n"), "R") << line;
    // Nothing of them reached the memory; the good line is still taken.
    EXPECT_EQ(host_->exchange(":0100000041BE\r\n"), ".");
    Image bank2(0x10000, 0xFF);
    bank2[0] = 0x41;
    EXPECT_EQ(host_->exchange(checksumRecord(sum(bank2, 0x8000, 0xFFFF)) + "\r\n"), ".");
    EXPECT_EQ(dumped("bank2.bin"), bank2);
}

TEST_F(DevsimUpload, BootUploadVerifiesTheBootRangeAndChangesTheIdentification) {
    Image boot(0x10000, 0xFF);
    const Image data{0x10, 0x20, 0x30};
    std::copy(data.begin(), data.end(), boot.begin() + 0x4000);
    // The boot range is 0x2000 bytes, blank sum 0xE000. Replacing three 0xFF by 0x10, 0x20 and
    // 0x30 gives 0xDD63.
    const std::uint16_t bootSum = sum(boot, 0x4000, 0x5FFF);
    EXPECT_EQ(
        upload("PB", {hexRecord(0, 0x4000, data), hexRecord(0, 0x4000, data), kEndOfFile, checksumRecord(bootSum)}),
        ".. . . . .");
    EXPECT_EQ(dumped("boot.bin"), boot);

    // The memory survives a new connection; the identification reports it.
    host_.reset();
    // Without the pause the new host could connect before the device had noticed the old one
    // leaving, and no fresh handshake would begin.
    waitForTheDeviceToSeeTheHangup();
    host_ = std::make_unique<Host>(device_->path());
    char expected[5];
    // The reported value is the boot sum plus 0x6000, cut to 16 bits: 0xDD63 becomes 0x3D63, so
    // the reply starts with "3D63".
    std::snprintf(expected, sizeof expected, "%04X", static_cast<unsigned>((bootSum + 0x6000) & 0xFFFF));
    EXPECT_EQ(host_->handshake(), std::string(expected) + "1A2B0000.");
}

}  // namespace
}  // namespace vardex::devsim::test
