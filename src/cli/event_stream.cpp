#include "cli/event_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include "cli/report.h"

namespace vardex {

namespace {

#ifdef _WIN32
bool IsFifoMode(unsigned short) { return false; }
#else
bool IsFifoMode(mode_t Mode) { return S_ISFIFO(Mode); }
#endif

// A FIFO without a reader, or one whose reader has gone, is tried again this often.
constexpr auto ReopenPause = std::chrono::seconds(1);
// A line a reader took only in part is finished at this pace.
constexpr uint32_t FlushMs = 50;

} // namespace

TEventStream::TEventStream(TEventLoop& TheLoop, std::function<void(const std::string&)> TheWarn)
    : Loop(TheLoop), Warn(std::move(TheWarn)), Retry(Loop.AddTimer([this] { Flush(); }))
{
}

TEventStream::~TEventStream() { CloseFd(); }

void TEventStream::CloseFd()
{
    if (Fd >= 0) close(Fd);
    Fd = -1;
    Unsent.clear();
}

bool TEventStream::Open(const std::string& ThePath, std::string& Error)
{
    struct stat Info {};
    const bool Exists = ::stat(ThePath.c_str(), &Info) == 0;
    IsFifo = Exists && IsFifoMode(Info.st_mode);
    if (Exists && !IsFifo && !S_ISREG(Info.st_mode)) {
        Error = "Cannot use " + ThePath + " for the events: it is neither a file nor a FIFO";
        return false;
    }
    Path = ThePath;
    if (IsFifo) {
        Reopen(); // a reader may come later
        return true;
    }
    Fd = OpenForAppend(Path);
    if (Fd < 0) {
        Error = "Cannot open the events file " + Path + ": " + std::strerror(errno);
        Path.clear();
        return false;
    }
    return true;
}

bool TEventStream::Reopen()
{
#ifdef _WIN32
    return Fd >= 0;
#else
    if (Fd >= 0 || !IsFifo) return Fd >= 0;
    const auto Now = std::chrono::steady_clock::now();
    if (LastOpenTry != std::chrono::steady_clock::time_point{} && Now - LastOpenTry < ReopenPause) return false;
    LastOpenTry = Now;
    // Non-blocking: without a reader this fails at once (ENXIO) instead of waiting for one.
    Fd = ::open(Path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return Fd >= 0;
#endif
}

void TEventStream::Drop(const std::string& Why)
{
    if (Warned) return;
    Warned = true;
    if (Warn) Warn("Events are being dropped: " + Why);
}

void TEventStream::Flush()
{
    Loop.SetTimer(Retry, false, 0);
    while (!Unsent.empty() && Fd >= 0) {
        const auto Written = write(Fd, Unsent.data(), static_cast<unsigned>(Unsent.size()));
        if (Written > 0) {
            Unsent.erase(0, static_cast<size_t>(Written));
            continue;
        }
        if (Written < 0 && errno == EINTR) continue;
        if (Written < 0 && errno == EAGAIN) break;
        Drop(Path + ": " + std::strerror(Written < 0 ? errno : EIO));
        CloseFd();
    }
    if (!Unsent.empty()) Loop.SetTimer(Retry, true, FlushMs);
}

void TEventStream::Emit(const std::string& Kind, const json& Fields)
{
    if (Path.empty()) return;
    json Event = {{"event", Kind}, {"time", IsoTime(std::chrono::system_clock::now())}};
    for (const auto& [Key, Value] : Fields.items()) Event[Key] = Value;
    // A half-taken line goes out whole before any other.
    if (!Unsent.empty()) Flush();
    if (!Unsent.empty()) {
        Drop(Path + ": its reader is not keeping up");
        return;
    }
    if (!Reopen()) {
        Drop(Path + ": no reader");
        return;
    }
    Unsent = Event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    const size_t Size = Unsent.size();
    const auto Written = write(Fd, Unsent.data(), static_cast<unsigned>(Size));
    if (Written >= 0 && static_cast<size_t>(Written) == Size) {
        Unsent.clear();
        return;
    }
    if (Written > 0) {
        Unsent.erase(0, static_cast<size_t>(Written));
        Loop.SetTimer(Retry, true, FlushMs);
        return;
    }
    const int Error = Written < 0 ? errno : EIO;
    Unsent.clear();
    if (Error == EAGAIN) {
        Drop(Path + ": its reader is not keeping up");
        return;
    }
    Drop(Path + ": " + std::strerror(Error));
    // A reader that went away may come back; a file that failed is not tried again.
    if (IsFifo)
        CloseFd();
    else
        Path.clear();
}

} // namespace vardex
