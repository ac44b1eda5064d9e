#include "cli/trace.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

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

TTraceFile::~TTraceFile()
{
    if (File) std::fclose(File);
}

bool TTraceFile::Open(const std::string& Path, std::string& Error)
{
#ifdef _WIN32
    File = std::fopen(Path.c_str(), "wbN"); // binary and not inherited, as "e" is on Linux
#else
    File = std::fopen(Path.c_str(), "we");
#endif
    if (!File) Error = "Cannot open the trace " + Path + ": " + std::strerror(errno);
    Started = std::chrono::steady_clock::now();
    return File != nullptr;
}

void TTraceFile::Chunk(char Direction, std::string_view Bytes)
{
    if (!File || Bytes.empty()) return;
    const auto Micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - Started).count();
    std::fprintf(File, "%" PRId64 " %c %s\n", static_cast<int64_t>(Micros), Direction, EscapeBytes(Bytes).c_str());
    // Flushed per chunk: the trace matters most when the run dies.
    std::fflush(File);
}

void TTraceFile::Note(const std::string& Text)
{
    if (!File) return;
    const auto Micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - Started).count();
    std::fprintf(File, "%" PRId64 " ! %s\n", static_cast<int64_t>(Micros), Text.c_str());
    std::fflush(File);
}

} // namespace vardex
