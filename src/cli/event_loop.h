#pragma once
// The command line's UI thread: serves the serial hand-over, Timer1 and Ctrl-C.
#include <chrono>
#include <functional>

#include "ui/controls.h"

namespace vardex {

class TEventLoop {
public:
    TEventLoop();
    ~TEventLoop();
    TEventLoop(const TEventLoop&) = delete;
    TEventLoop& operator=(const TEventLoop&) = delete;

    // Ticks OnTick at Timer's interval while it is enabled.
    void WatchTimer(TTimer& Timer, std::function<void()> OnTick);
    // Called once per SIGINT, SIGTERM or SIGHUP, with the signal's number.
    std::function<void(int Signal)> OnInterrupt;

    // Runs until Quit() is called.
    void Run();
    void Quit() { Running = false; }

private:
    using TClock = std::chrono::steady_clock;
    int WakeFd = -1;
    TTimer* Timer = nullptr;
    std::function<void()> OnTick;
    TClock::time_point Deadline{};
    bool Running = false;
};

} // namespace vardex
