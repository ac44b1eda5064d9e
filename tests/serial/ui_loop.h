#pragma once
// The test thread plays the UI thread: it serves hand-overs while it waits.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace vardex::test {

using namespace std::chrono_literals;

class TUiLoop {
public:
    TUiLoop();  // installs the wake hook
    ~TUiLoop(); // removes it

    // Serves hand-overs until Done() holds; false when Limit passed first.
    bool RunUntil(const std::function<bool()>& Done, std::chrono::milliseconds Limit = 5s);

    // Wake-ups so far; with WaitForWake, tells that a worker is blocked in a
    // hand-over that has not run yet.
    uint64_t Wakes();
    bool WaitForWake(uint64_t After, std::chrono::milliseconds Limit = 5s);

private:
    std::mutex Lock;
    std::condition_variable Woken;
    uint64_t WakeCount = 0;
};

// CPU time the whole process used while Idle ran.
std::chrono::microseconds ProcessCpuDuring(const std::function<void()>& Idle);

} // namespace vardex::test
