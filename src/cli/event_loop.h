#pragma once
// The command line's UI thread: serves the serial hand-over, the runners'
// timers (one per port) and Ctrl-C.
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "ui/controls.h"

namespace vardex {

class TEventLoop {
public:
    TEventLoop();
    ~TEventLoop();
    TEventLoop(const TEventLoop&) = delete;
    TEventLoop& operator=(const TEventLoop&) = delete;

    // Ticks OnTick at Timer's interval while it is enabled; any number of
    // timers, each on its own deadline.
    void WatchTimer(TTimer& Timer, std::function<void()> OnTick);
    // Called once per SIGINT, SIGTERM or SIGHUP, with the signal's number; on
    // Windows once per Ctrl-C or Ctrl-Break (SIGINT) and console close (SIGTERM).
    std::function<void(int Signal)> OnInterrupt;

    // Runs until Quit() is called.
    void Run();
    void Quit() { Running = false; }

private:
    using TClock = std::chrono::steady_clock;
    struct TWatched {
        TTimer* Timer = nullptr;
        std::function<void()> OnTick;
        TClock::time_point Deadline{};
    };
    // One implementation per platform: blocks up to TimeoutMs (< 0: no
    // limit) for a hand-over or a signal, and serves what came.
    void WaitAndServe(int TimeoutMs);
#ifdef _WIN32
    void* WakeEvent = nullptr;
#else
    int WakeFd = -1;
#endif
    // Held by pointer: a timer's subscription keeps its entry's address.
    std::vector<std::unique_ptr<TWatched>> Timers;
    bool Running = false;
};

} // namespace vardex
