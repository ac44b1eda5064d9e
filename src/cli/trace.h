#pragma once
// The bytes on the line, one chunk per line of text: microseconds since the
// trace started, ">" to the device or "<" from it, and the bytes escaped.
// Written off the event loop, up to a size limit.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cli/file_worker.h"

namespace vardex {

// "trace.log" and "ttyUSB2" -> "trace.ttyUSB2.log"; a name without extension gets ".ttyUSB2".
std::string TracePathForPort(const std::string& File, const std::string& PortName);

inline constexpr uint64_t DefaultTraceLimit = 256ull << 20;

class TTraceFile {
public:
    TTraceFile();
    ~TTraceFile();
    TTraceFile(const TTraceFile&) = delete;
    TTraceFile& operator=(const TTraceFile&) = delete;

    // Limit: bytes of trace at most (0: none); a FIFO or a socket is refused.
    bool Open(const std::string& Path, uint64_t Limit, std::string& Error);
    void Chunk(char Direction, std::string_view Bytes);
    // A line about the line itself, marked "!" where a chunk has its direction.
    void Note(const std::string& Text);
    // Why the trace stopped, once: empty before a write failed and after it was taken.
    std::string TakeFailure();

private:
    void Post(char Mark, const std::string& Text);

    struct TShared;
    std::shared_ptr<TShared> Shared;
    std::chrono::steady_clock::time_point Started{};
    TFileWorker Worker;
};

} // namespace vardex
