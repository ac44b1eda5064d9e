#pragma once
// The record of one unit, appended as one JSON line to a report file that
// several stations may share.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vardex {

struct TUploadRecord {
    std::string Command;        // "PB", or "P" and the bank digit
    std::string Path;           // the file as opened, base directory included
    std::string Sha256;         // of the file's bytes, lower-case hexadecimal
    std::string ChecksumRecord; // as sent, without its line end
};

struct TUnitRecord {
    std::string Port;   // as given to --port
    std::string Device; // the device file behind it
    std::chrono::system_clock::time_point Start{}, End{};
    std::optional<std::string> DeviceId;
    std::optional<std::string> BootChecksum;
    std::vector<std::string> StatusLines;
    std::vector<TUploadRecord> Uploads;
    std::map<std::string, std::string> VersionsRead; // component character -> version
    std::string Result;                              // "completed", "error", "no answer", "connection lost", "stopped"
    std::string Error;                               // empty when completed
    int ExitStatus = 0;
};

// One JSON object and its newline.
std::string ReportLine(const TUnitRecord& Unit);
// ISO 8601 in local time with its offset, to the millisecond.
std::string IsoTime(std::chrono::system_clock::time_point Time);
// Lower-case hexadecimal SHA-256 of a file's bytes; empty when it cannot be
// read. One implementation per platform: OpenSSL, or Windows' own CNG.
std::string Sha256OfFile(const std::string& Path);
// Bytes as lower-case hexadecimal, two digits each.
std::string LowerHex(const unsigned char* Bytes, std::size_t Count);

class TReportFile {
public:
    TReportFile() = default;
    ~TReportFile();
    TReportFile(const TReportFile&) = delete;
    TReportFile& operator=(const TReportFile&) = delete;

    // Opens for appending (created when missing); false with the reason.
    bool Open(const std::string& Path, std::string& Error);
    bool IsOpen() const { return Fd >= 0; }
    // One write() per line and on disk before returning: a crash loses at
    // most the unit in progress, and lines of other writers never interleave.
    bool Append(const TUnitRecord& Unit, std::string& Error);

private:
    int Fd = -1;
    std::string Path;
};

} // namespace vardex
