#include "cli/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/text.h"

namespace vardex {

std::string TracePathForPort(const std::string& File, const std::string& PortName)
{
    const size_t NameStart = File.rfind('/') == std::string::npos ? 0 : File.rfind('/') + 1;
    const size_t Dot = File.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (Dot == std::string::npos || Dot <= NameStart) return File + "." + PortName;
    return File.substr(0, Dot) + "." + PortName + File.substr(Dot);
}

// What the writer's thread and the loop share; the writer may outlive the loop.
struct TTraceFile::TShared {
    std::FILE* File = nullptr;
    std::string Path;
    uint64_t Limit = 0;
    uint64_t Written = 0;
    bool Stopped = false; // the limit was reached or a write failed
    std::atomic<uint64_t> Queued{0};
    std::mutex Lock; // guards Failure
    std::string Failure;

    ~TShared()
    {
        if (File) std::fclose(File);
    }

    void Write(const std::string& Line)
    {
        Queued -= Line.size();
        if (Stopped) return;
        if (Limit != 0 && Written + Line.size() > Limit) {
            Stopped = true;
            const std::string Note = Line.substr(0, Line.find(' ')) + " ! trace limit of " + std::to_string(Limit) +
                                     " bytes reached: nothing more is traced\n";
            std::fputs(Note.c_str(), File);
            std::fflush(File);
            return;
        }
        // Flushed per chunk: the trace matters most when the run dies.
        if (std::fwrite(Line.data(), 1, Line.size(), File) != Line.size() || std::fflush(File) != 0) {
            Stopped = true;
            std::lock_guard Hold(Lock);
            Failure = "Cannot write the trace " + Path + ": " + std::strerror(errno) + "; the update goes on untraced";
            return;
        }
        Written += Line.size();
    }
};

namespace {

// Chunks waiting for a stuck writer are kept to this much; later ones are dropped.
constexpr uint64_t MaxQueued = 8u << 20;

std::FILE* OpenForTrace(const std::string& Path, std::string& Error)
{
#ifdef _WIN32
    std::FILE* File = std::fopen(Path.c_str(), "wbN"); // binary and not inherited, as "e" is on Linux
    if (!File) Error = "Cannot open the trace " + Path + ": " + std::strerror(errno);
    return File;
#else
    // Non-blocking open: a FIFO without a reader must not hang the start.
    const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (Fd < 0) {
        Error = "Cannot open the trace " + Path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat Info {};
    if (fstat(Fd, &Info) != 0 || S_ISFIFO(Info.st_mode) || S_ISSOCK(Info.st_mode)) {
        close(Fd);
        Error = "Cannot use " + Path + " as the trace: it is a FIFO or a socket, not a file";
        return nullptr;
    }
    fcntl(Fd, F_SETFL, fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* File = fdopen(Fd, "w");
    if (!File) {
        Error = "Cannot open the trace " + Path + ": " + std::strerror(errno);
        close(Fd);
    }
    return File;
#endif
}

} // namespace

TTraceFile::TTraceFile() : Shared(std::make_shared<TShared>()) {}

TTraceFile::~TTraceFile() = default;

bool TTraceFile::Open(const std::string& Path, uint64_t Limit, std::string& Error)
{
    Shared->File = OpenForTrace(Path, Error);
    Shared->Path = Path;
    Shared->Limit = Limit;
    Started = std::chrono::steady_clock::now();
    return Shared->File != nullptr;
}

void TTraceFile::Post(char Mark, const std::string& Text)
{
    if (!Shared->File) return;
    const auto Micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - Started).count();
    std::string Line = std::to_string(static_cast<int64_t>(Micros)) + " " + Mark + " " + Text + "\n";
    if (Shared->Queued + Line.size() > MaxQueued) return;
    Shared->Queued += Line.size();
    Worker.Post([Shared = Shared, Line = std::move(Line)] { Shared->Write(Line); });
}

void TTraceFile::Chunk(char Direction, std::string_view Bytes)
{
    if (!Bytes.empty()) Post(Direction, EscapeBytes(Bytes));
}

void TTraceFile::Note(const std::string& Text) { Post('!', Text); }

std::string TTraceFile::TakeFailure()
{
    std::lock_guard Hold(Shared->Lock);
    return std::exchange(Shared->Failure, {});
}

} // namespace vardex
