#pragma once
// JSON Lines events for a program that follows the station (a dashboard, a
// test executive), written to a file or a FIFO without ever waiting: a
// reader that is slow, missing or gone loses events, never holds up a port.
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/event_loop.h"

namespace vardex {

class TEventStream {
public:
    using json = nlohmann::ordered_json;

    // Warn says, once, that events are being lost.
    TEventStream(TEventLoop& Loop, std::function<void(const std::string&)> Warn);
    ~TEventStream();
    TEventStream(const TEventStream&) = delete;
    TEventStream& operator=(const TEventStream&) = delete;

    // A regular file (appended to) or a FIFO, which may have no reader yet;
    // false with Error for anything else.
    bool Open(const std::string& Path, std::string& Error);
    bool IsOn() const { return !Path.empty(); }
    // Writes Event as one line, "event" and "time" first.
    void Emit(const std::string& Kind, const json& Fields);

private:
    bool Reopen();
    void Flush();
    void Drop(const std::string& Why);
    void CloseFd();

    TEventLoop& Loop;
    std::function<void(const std::string&)> Warn;
    TEventLoop::TTimerId Retry;
    std::string Path;
    bool IsFifo = false;
    int Fd = -1;
    std::string Unsent; // the rest of a line the reader took only part of
    std::chrono::steady_clock::time_point LastOpenTry{};
    bool Warned = false;
};

} // namespace vardex
