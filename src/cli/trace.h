#pragma once
// The bytes on the line, one chunk per line of text: microseconds since the
// trace started, ">" to the device or "<" from it, and the bytes escaped.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace vardex {

// "trace.log" and "ttyUSB2" -> "trace.ttyUSB2.log"; a name without extension gets ".ttyUSB2".
std::string TracePathForPort(const std::string& File, const std::string& PortName);

class TTraceFile {
public:
    TTraceFile() = default;
    ~TTraceFile();
    TTraceFile(const TTraceFile&) = delete;
    TTraceFile& operator=(const TTraceFile&) = delete;

    bool Open(const std::string& Path, std::string& Error);
    void Chunk(char Direction, std::string_view Bytes);
    // A line about the line itself, marked "!" where a chunk has its direction.
    void Note(const std::string& Text);

private:
    std::FILE* File = nullptr;
    std::chrono::steady_clock::time_point Started{};
};

} // namespace vardex
