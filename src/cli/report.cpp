/*
 * Turns the record of a unit into one line of JSON and stores it in a report file, a sink or both.
 * Submit() renders the line at once and posts the storing to Worker; the ticket it returns tells
 * when that is over and whether it worked. AppendWhole() writes under a lock on the file and takes
 * a partial line back, so that writers sharing a report do not mix their lines. The wrappers at
 * the top give Windows and POSIX the same calls for locking, syncing and cutting.
 */
#include "cli/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "platform/textfile.h"

namespace vardex {

namespace {

#ifdef _WIN32
// Binary: a report line ends in LF on every system.
constexpr int AppendFlags = _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT;
constexpr int NewFileMode = _S_IREAD | _S_IWRITE;
int SyncToDisk(int Fd) { return _commit(Fd); }
void LocalTime(std::time_t Seconds, std::tm& Local) { localtime_s(&Local, &Seconds); }
// Waits until the lock is free. The zeroed OVERLAPPED starts the range at offset 0, and unlocking
// must name the same range as locking.
bool LockWhole(int Fd, bool Lock)
{
    const HANDLE File = reinterpret_cast<HANDLE>(_get_osfhandle(Fd));
    OVERLAPPED Whole{};
    return Lock ? LockFileEx(File, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &Whole) != 0
                : UnlockFileEx(File, 0, MAXDWORD, MAXDWORD, &Whole) != 0;
}
// _chsize_s returns an error number; this brings it to the 0 or -1 of ftruncate.
int CutBack(int Fd, long long Size) { return _chsize_s(Fd, Size) == 0 ? 0 : -1; }
long long SizeOf(int Fd) { return _lseeki64(Fd, 0, SEEK_END); }
bool BlocksOrLoses(unsigned short) { return false; } // no FIFO or socket has a path here
#else
// Non-blocking: a FIFO without a reader fails at once instead of hanging the start.
constexpr int AppendFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK;
constexpr int NewFileMode = 0644;
int SyncToDisk(int Fd) { return fsync(Fd); }
void LocalTime(std::time_t Seconds, std::tm& Local) { localtime_r(&Seconds, &Local); }
// Waits for the lock, and again when a signal interrupts the wait. flock is advisory: it holds off
// only writers that take it too.
bool LockWhole(int Fd, bool Lock)
{
    int Result;
    do Result = flock(Fd, Lock ? LOCK_EX : LOCK_UN);
    while (Result != 0 && errno == EINTR);
    return Result == 0;
}
int CutBack(int Fd, long long Size) { return ftruncate(Fd, static_cast<off_t>(Size)); }
// Moves the file offset to the end, which does no harm because O_APPEND puts each write there
// anyway.
long long SizeOf(int Fd) { return lseek(Fd, 0, SEEK_END); }
bool BlocksOrLoses(mode_t Mode) { return S_ISFIFO(Mode) || S_ISSOCK(Mode); }
#endif

// A sync the kind of file cannot do (a pipe, /dev/null) is no failure to record.
bool SyncImpossible(int Error) { return Error == EINVAL || Error == EROFS || Error == ENOTSUP; }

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
    // Zone is cut in two around a colon: "+0200" gives "+02" and "00", so "+02:00". Milliseconds
    // are padded to three digits, 45 as ".045".
    std::snprintf(Text, sizeof Text, "%s.%03d%.3s:%.2s", Stamp, static_cast<int>(Millis), Zone, Zone + 3);
    return Text;
}

// An empty result means that the file could not be read. The whole file is held in memory while it
// is hashed.
std::string Sha256OfFile(const std::string& Path)
{
    // A FIFO or a device would block the read or never end it: ReadRegularFile refuses them.
    std::string Bytes;
    if (ReadRegularFile(Path, Bytes) != TFileStatus::Loaded) return {};
    return Sha256OfBytes(Bytes);
}

// The ordered json keeps the keys in the order written here. Line breaks inside a text are escaped
// by dump(), so the only LF is the one at the end and a record stays one line.
std::string ReportLine(const TUnitRecord& Unit)
{
    using json = nlohmann::ordered_json;
    json Uploads = json::array();
    for (const TUploadRecord& Upload : Unit.Uploads)
        Uploads.push_back({{"command", Upload.Command},
                           {"path", Upload.Path},
                           {"sha256", Upload.Sha256},
                           {"checksum_record", Upload.ChecksumRecord}});
    const auto Seconds = [](auto From, auto To) {
        return std::round(std::chrono::duration<double>(To - From).count() * 1000) / 1000;
    };
    const auto OrNull = [](const std::optional<std::string>& Text) { return Text ? json(*Text) : json(nullptr); };
    // Rounded apart, the two parts are summed so that the line adds up.
    const double Wait = Seconds(Unit.Start, Unit.Identified), Programming = Seconds(Unit.Identified, Unit.End);
    json Object = {
        {"port", Unit.Port},
        {"device", Unit.Device},
        {"unit", Unit.Unit > 0 ? json(Unit.Unit) : json(nullptr)},
        {"start", IsoTime(Unit.Start)},
        {"end", IsoTime(Unit.End)},
        {"wait_s", Wait},
        {"programming_s", Programming},
        {"duration_s", std::round((Wait + Programming) * 1000) / 1000},
        {"version", Unit.Version},
        {"host", Unit.Host},
        {"script", Unit.Script},
        {"script_sha256", Unit.ScriptSha256},
        {"identification", OrNull(Unit.Identification)},
        {"device_id", OrNull(Unit.DeviceId)},
        {"boot_checksum", OrNull(Unit.BootChecksum)},
        {"status_lines", Unit.StatusLines},
        {"uploads", Uploads},
        {"versions_read", Unit.VersionsRead},
        {"result", Unit.Result},
        {"error", Unit.Error.empty() ? json(nullptr) : json(Unit.Error)},
        {"exit_status", Unit.ExitStatus},
    };
    // These two keys are left out when unset, where the optional texts above are written as null.
    if (Unit.Attempt > 0) Object["attempt"] = Unit.Attempt;
    if (Unit.Serial) Object["serial"] = *Unit.Serial;
    // Replaced, not thrown on: a device's bytes in a status line need not be UTF-8.
    return Object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

int OpenForAppend(const std::string& Path) { return ::open(Path.c_str(), AppendFlags, NewFileMode); }

// Tries the path before it is needed. A path that does not exist yet passes the stat() check and
// is created empty by the open. The type is looked at first because a FIFO that has a reader would
// open without an error.
bool CheckRecordPath(const std::string& Path, const std::string& What, std::string& Error)
{
    struct stat Info {};
    if (::stat(Path.c_str(), &Info) == 0 && BlocksOrLoses(Info.st_mode)) {
        Error = "Cannot use " + Path + " as the " + What + ": it is a FIFO or a socket, not a file";
        return false;
    }
    const int Fd = OpenForAppend(Path);
    if (Fd < 0) {
        Error = "Cannot open the " + What + " " + Path + ": " + std::strerror(errno);
        return false;
    }
    close(Fd);
    return true;
}

// The order matters: lock, note the size, write, sync, cut back on failure, unlock. A size read
// before the lock could be out of date, and cutting back to it would remove a line another writer
// had just added.
bool AppendWhole(const std::string& Path, const std::string& Line, std::string& Error)
{
    auto Fail = [&](const std::string& Why) {
        Error = "Cannot write the report " + Path + ": " + Why;
        return false;
    };
    const int Fd = OpenForAppend(Path);
    if (Fd < 0) return Fail(std::strerror(errno));
    // Closes the file on every return below, the early failures included.
    struct TClose {
        int Fd;
        ~TClose() { close(Fd); }
    } Closer{Fd};
    struct stat Info {};
    // Asked of the open file itself, since the path may lead to something else than when it was
    // checked.
    if (fstat(Fd, &Info) != 0 || BlocksOrLoses(Info.st_mode)) return Fail("not a file");
    if (!LockWhole(Fd, true)) return Fail(std::string("cannot lock it: ") + std::strerror(errno));
    const long long SizeBefore = SizeOf(Fd);
    std::size_t Done = 0;
    int WriteError = 0;
    // write() may take only part of the line, so the loop goes on from Done. A write of 0 bytes
    // counts as a full disk, as trying again might never end.
    while (Done < Line.size()) {
        const auto Written = write(Fd, Line.data() + Done, static_cast<unsigned>(Line.size() - Done));
        if (Written > 0) {
            Done += static_cast<std::size_t>(Written);
            continue;
        }
        if (Written < 0 && errno == EINTR) continue;
        WriteError = Written < 0 ? errno : ENOSPC;
        break;
    }
    // A failed sync counts as a failed write, so the line is cut back even if it was written
    // whole. With 500 bytes before and 120 of 200 written, the file goes back to 500. The error is
    // kept in WriteError because the calls that follow may change errno.
    if (WriteError == 0 && SyncToDisk(Fd) != 0 && !SyncImpossible(errno)) WriteError = errno;
    if (WriteError != 0 && Done > 0 && SizeBefore >= 0)
        CutBack(Fd, SizeBefore); // a fragment would glue onto the next line
    LockWhole(Fd, false);
    if (WriteError != 0) return Fail(std::strerror(WriteError));
    return true;
}

// With reporting off, the ticket comes back already done and written, so callers need no case of
// their own.
std::shared_ptr<TRecordTicket> TReport::Submit(const TUnitRecord& Unit)
{
    auto Ticket = std::make_shared<TRecordTicket>();
    if (!IsOn()) {
        Ticket->Written = true;
        Ticket->Done = true;
        return Ticket;
    }
    // The task holds its own copies and the finished line, not the unit, so the caller may reuse
    // the unit at once.
    Worker.Post([Ticket, Path = Path, Sink = Sink, Line = ReportLine(Unit)] {
        Ticket->Written = Path.empty() || AppendWhole(Path, Line, Ticket->Error);
        // The sink is tried only after the file has taken the line, or when there is no file.
        if (Ticket->Written && Sink) Ticket->Written = Sink->Store(Line, Ticket->Error);
        // Set last: whoever sees Done can then read Written and Error as final.
        Ticket->Done = true;
    });
    return Ticket;
}

} // namespace vardex
