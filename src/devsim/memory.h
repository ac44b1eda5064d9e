#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vardex::devsim {

// 64 KiB of device memory, 0xFF where nothing has been programmed.
using MemoryImage = std::vector<std::uint8_t>;

inline constexpr std::size_t kImageSize = 0x10000;
inline constexpr int kBankCount = 8;

MemoryImage blankImage();
void erase(MemoryImage& image);
// Bytes past 0xFFFF wrap to 0x0000: the image has no room beyond it.
void write(MemoryImage& image, std::uint16_t address, const std::vector<std::uint8_t>& bytes);
// 16-bit byte sum from first to last, both included.
std::uint16_t sumRange(const MemoryImage& image, std::uint16_t first, std::uint16_t last);

// What the device keeps across power cycles: its flash and the versions.
struct DeviceMemory {
    MemoryImage boot = blankImage();
    std::array<MemoryImage, kBankCount> banks{blankImage(), blankImage(), blankImage(), blankImage(),
                                              blankImage(), blankImage(), blankImage(), blankImage()};
    std::map<char, std::string> componentVersions;
    std::string unitVersion;
};

// Writes boot.bin, bank0.bin … bank7.bin and versions.txt into dir
// (created if missing). Returns false and fills error on failure.
bool dumpMemory(const DeviceMemory& memory, const std::filesystem::path& dir, std::string& error);

}  // namespace vardex::devsim
