#include "cli/report.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

namespace vardex {

std::string IsoTime(std::chrono::system_clock::time_point Time)
{
    const std::time_t Seconds = std::chrono::system_clock::to_time_t(Time);
    const auto Millis = std::chrono::duration_cast<std::chrono::milliseconds>(Time.time_since_epoch()).count() % 1000;
    std::tm Local{};
    localtime_r(&Seconds, &Local);
    char Stamp[32];
    std::strftime(Stamp, sizeof Stamp, "%Y-%m-%dT%H:%M:%S", &Local);
    char Zone[8];
    std::strftime(Zone, sizeof Zone, "%z", &Local); // +hhmm; ISO 8601 extended wants +hh:mm
    char Text[64];
    std::snprintf(Text, sizeof Text, "%s.%03d%.3s:%.2s", Stamp, static_cast<int>(Millis), Zone, Zone + 3);
    return Text;
}

std::string Sha256OfFile(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    if (!In) return {};
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!Context || EVP_DigestInit_ex(Context.get(), EVP_sha256(), nullptr) != 1) return {};
    char Buffer[65536];
    while (In.read(Buffer, sizeof Buffer) || In.gcount() > 0)
        if (EVP_DigestUpdate(Context.get(), Buffer, static_cast<size_t>(In.gcount())) != 1) return {};
    if (In.bad()) return {};
    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned int Size = 0;
    if (EVP_DigestFinal_ex(Context.get(), Digest, &Size) != 1) return {};
    static constexpr char Hex[] = "0123456789abcdef";
    std::string Text;
    for (unsigned int I = 0; I < Size; ++I) {
        Text += Hex[Digest[I] >> 4];
        Text += Hex[Digest[I] & 0xF];
    }
    return Text;
}

std::string ReportLine(const TUnitRecord& Unit)
{
    using json = nlohmann::ordered_json;
    json Uploads = json::array();
    for (const TUploadRecord& Upload : Unit.Uploads)
        Uploads.push_back({{"command", Upload.Command},
                           {"path", Upload.Path},
                           {"sha256", Upload.Sha256},
                           {"checksum_record", Upload.ChecksumRecord}});
    const double Duration = std::chrono::duration<double>(Unit.End - Unit.Start).count();
    json Object = {
        {"port", Unit.Port},
        {"device", Unit.Device},
        {"start", IsoTime(Unit.Start)},
        {"end", IsoTime(Unit.End)},
        {"duration_s", std::round(Duration * 1000) / 1000},
        {"device_id", Unit.DeviceId ? json(*Unit.DeviceId) : json(nullptr)},
        {"boot_checksum", Unit.BootChecksum ? json(*Unit.BootChecksum) : json(nullptr)},
        {"status_lines", Unit.StatusLines},
        {"uploads", Uploads},
        {"versions_read", Unit.VersionsRead},
        {"result", Unit.Result},
        {"error", Unit.Error.empty() ? json(nullptr) : json(Unit.Error)},
        {"exit_status", Unit.ExitStatus},
    };
    // Replaced, not thrown on: a device's bytes in a status line need not be UTF-8.
    return Object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

TReportFile::~TReportFile()
{
    if (Fd >= 0) close(Fd);
}

bool TReportFile::Open(const std::string& ThePath, std::string& Error)
{
    Path = ThePath;
    Fd = open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (Fd < 0) Error = "Cannot open the report " + Path + ": " + std::strerror(errno);
    return Fd >= 0;
}

bool TReportFile::Append(const TUnitRecord& Unit, std::string& Error)
{
    const std::string Line = ReportLine(Unit);
    ssize_t Written;
    do Written = write(Fd, Line.data(), Line.size());
    while (Written < 0 && errno == EINTR);
    if (Written != static_cast<ssize_t>(Line.size()) || fsync(Fd) != 0) {
        Error = "Cannot write the report " + Path + ": " + (Written < 0 ? std::strerror(errno) : "short write");
        return false;
    }
    return true;
}

} // namespace vardex
