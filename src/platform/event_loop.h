#pragma once
// A UI thread without a toolkit: serves the serial hand-over, repeating
// timers and the stop signals.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vardex {

class TEventLoop {
public:
    TEventLoop();
    ~TEventLoop();
    TEventLoop(const TEventLoop&) = delete;
    TEventLoop& operator=(const TEventLoop&) = delete;

    using TTimerId = std::size_t;
    // A repeating timer calling OnTick, off until SetTimer enables it; any
    // number of timers, each on its own deadline.
    TTimerId AddTimer(std::function<void()> OnTick);
    // Each call restarts the interval, as re-enabling a timer does.
    void SetTimer(TTimerId Timer, bool Enabled, uint32_t IntervalMs);
    // Called once per signal whose default would end the process (HUP, INT,
    // QUIT, TERM, USR2, ALRM, VTALRM, XCPU, PWR), with its number; on Windows
    // once per Ctrl-C or Ctrl-Break (SIGINT) and console close (SIGTERM).
    std::function<void(int Signal)> OnInterrupt;
    // SIGUSR1: asks what is going on (Linux only).
    std::function<void()> OnStatusRequest;

    // Runs until Quit() is called.
    void Run();
    void Quit() { Running = false; }

private:
    using TClock = std::chrono::steady_clock;
    struct TWatched {
        std::function<void()> OnTick;
        bool Enabled = false;
        std::chrono::milliseconds Interval{0};
        TClock::time_point Deadline{};
    };
    // One implementation per platform: blocks up to TimeoutMs (< 0: no
    // limit) for a hand-over or a signal, and serves what came.
    void WaitAndServe(int TimeoutMs);
#ifdef _WIN32
    void* WakeEvent = nullptr;
#else
    int WakeFd = -1;
    int PollFd = -1;
    uint64_t Wakes = 0;
#endif
    std::vector<TWatched> Timers;
    bool Running = false;
};

} // namespace vardex
