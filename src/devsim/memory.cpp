/*
 * Blanks, programs and sums the device's memory images, and dumps them with the stored versions to
 * a directory.
 */
#include "devsim/memory.h"

#include <fstream>

namespace vardex::devsim {
namespace {

bool writeFile(const std::filesystem::path& path, const std::string& bytes, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the test after it also sees a late write error such as a full
    // disk, as well as a failed open.
    out.close();
    if (!out) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

std::string asBytes(const MemoryImage& image) { return {image.begin(), image.end()}; }

}  // namespace

MemoryImage blankImage() { return MemoryImage(kImageSize, 0xFF); }

void erase(MemoryImage& image) { image.assign(kImageSize, 0xFF); }

void write(MemoryImage& image, std::uint16_t address, const std::vector<std::uint8_t>& bytes) {
    std::size_t at = address;
    for (std::uint8_t b : bytes) {
        // at is wider than the address and runs past 0xFFFF; two bytes at 0xFFFF land at 0xFFFF
        // and 0x0000.
        image[at % kImageSize] = b;
        ++at;
    }
}

std::uint16_t sumRange(const MemoryImage& image, std::uint16_t first, std::uint16_t last) {
    std::uint16_t sum = 0;
    // The counter must be wider than 16 bits: with last at 0xFFFF a 16-bit one would wrap and
    // never end the loop. A first above last gives 0.
    for (std::size_t at = first; at <= last; ++at) sum = static_cast<std::uint16_t>(sum + image[at]);
    return sum;
}

bool dumpMemory(const DeviceMemory& memory, const std::filesystem::path& dir, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + dir.string() + ": " + ec.message();
        return false;
    }
    bool ok = writeFile(dir / "boot.bin", asBytes(memory.boot), error);
    for (int bank = 0; bank < kBankCount; ++bank) {
        // The write stands before "&& ok" so that one failed file does not keep the others from
        // being written; error then holds the latest failure.
        ok = writeFile(dir / ("bank" + std::to_string(bank) + ".bin"), asBytes(memory.banks[bank]), error) && ok;
    }
    std::string versions;
    for (const auto& [component, version] : memory.componentVersions) {
        versions += std::string(1, component) + "=" + version + "\n";
    }
    if (!memory.unitVersion.empty()) versions += "unit=" + memory.unitVersion + "\n";
    return writeFile(dir / "versions.txt", versions, error) && ok;
}

}  // namespace vardex::devsim
