#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vardex {

// Larger files are refused rather than read: a script or HEX file is a few
// hundred KiB, and a path that leads to an endless source must not fill memory.
inline constexpr std::size_t MaxTextFileSize = 16 * 1024 * 1024;

enum class TFileStatus {
    Loaded,
    NotFound,   // missing or unreadable
    NotRegular, // a directory, FIFO, device or socket: never opened for reading
    TooLarge,   // over MaxTextFileSize
};

// Reads a regular file whole, byte for byte (no text-mode translation).
// Never blocks: FIFOs and devices are refused before they are read.
TFileStatus ReadRegularFile(const std::string& Path, std::string& Content);

// What tells one version of a file from another without reading it: the
// same path with another identity holds other bytes, or may.
struct TFileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    uint64_t Size = 0;
    int64_t Modified = 0; // nanoseconds, as the system keeps them
    int64_t Changed = 0;
    bool operator==(const TFileIdentity&) const = default;
};

// The identity of the regular file at Path; false for anything else.
bool FileIdentityOf(const std::string& Path, TFileIdentity& Identity);

// Reads the whole file and splits it into lines (CR, LF or CR LF end a line;
// a final line end adds no empty line). With EndAtNul the text ends at the
// first NUL; otherwise NULs stay in their lines. Never blocks: FIFOs and
// devices are refused before they are read. Lines are untouched on failure.
TFileStatus ReadTextLines(const std::string& Path, std::vector<std::string>& Lines, bool EndAtNul = true);

// ReadTextLines with the text ending at the first NUL; false on any failure.
bool LoadTextLines(const std::string& Path, std::vector<std::string>& Lines);

// What to tell the operator about a file that was not loaded: Shown before
// " File not found !!!" (the text the system has always shown), Path before
// the other complaints.
std::string FileProblemText(TFileStatus Status, const std::string& Shown, const std::string& Path);

} // namespace vardex
