#include "cli/report.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

namespace vardex {

namespace {

#ifdef _WIN32
// Binary: a report line ends in LF on every system.
constexpr int AppendFlags = _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT;
constexpr int NewFileMode = _S_IREAD | _S_IWRITE;
int SyncToDisk(int Fd) { return _commit(Fd); }
void LocalTime(std::time_t Seconds, std::tm& Local) { localtime_s(&Local, &Seconds); }
#else
constexpr int AppendFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
constexpr int NewFileMode = 0644;
int SyncToDisk(int Fd) { return fsync(Fd); }
void LocalTime(std::time_t Seconds, std::tm& Local) { localtime_r(&Seconds, &Local); }
#endif

} // namespace

std::string IsoTime(std::chrono::system_clock::time_point Time)
{
    const std::time_t Seconds = std::chrono::system_clock::to_time_t(Time);
    const auto Millis = std::chrono::duration_cast<std::chrono::milliseconds>(Time.time_since_epoch()).count() % 1000;
    std::tm Local{};
    LocalTime(Seconds, Local);
    char Stamp[32];
    std::strftime(Stamp, sizeof Stamp, "%Y-%m-%dT%H:%M:%S", &Local);
    char Zone[8];
    std::strftime(Zone, sizeof Zone, "%z", &Local); // +hhmm; ISO 8601 extended wants +hh:mm
    char Text[64];
    std::snprintf(Text, sizeof Text, "%s.%03d%.3s:%.2s", Stamp, static_cast<int>(Millis), Zone, Zone + 3);
    return Text;
}

std::string LowerHex(const unsigned char* Bytes, std::size_t Count)
{
    static constexpr char Hex[] = "0123456789abcdef";
    std::string Text;
    for (std::size_t I = 0; I < Count; ++I) {
        Text += Hex[Bytes[I] >> 4];
        Text += Hex[Bytes[I] & 0xF];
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
    Fd = open(Path.c_str(), AppendFlags, NewFileMode);
    if (Fd < 0) Error = "Cannot open the report " + Path + ": " + std::strerror(errno);
    return Fd >= 0;
}

bool TReportFile::Append(const TUnitRecord& Unit, std::string& Error)
{
    const std::string Line = ReportLine(Unit);
    long Written;
    do Written = write(Fd, Line.data(), Line.size());
    while (Written < 0 && errno == EINTR);
    if (Written != static_cast<long>(Line.size()) || SyncToDisk(Fd) != 0) {
        Error = "Cannot write the report " + Path + ": " + (Written < 0 ? std::strerror(errno) : "short write");
        return false;
    }
    return true;
}

} // namespace vardex
