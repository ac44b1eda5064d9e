#pragma once
// Synchronous hand-over of routines from worker threads to the UI thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace vardex {

class THandOver {
public:
    // Installed by the front end: called from any thread when routines are
    // pending; it must make the UI loop call RunPending() soon.
    void SetWakeHook(std::function<void()> Hook);

    // Worker side: runs Routine on the UI thread and blocks until it has run.
    // An exception thrown by Routine is rethrown here, in the caller.
    // Called on the UI thread itself, it runs Routine at once.
    void Synchronize(const std::function<void()>& Routine);

    // UI side: runs every pending routine, in order.
    void RunPending();

    // UI side: blocks until Done() is true, running hand-overs meanwhile.
    // Done is re-evaluated after each batch and whenever Notify() is called.
    void WaitWhileServing(const std::function<bool()>& Done);

    // Wakes WaitWhileServing (a worker calls it when it ends).
    void Notify();

private:
    struct TPending {
        const std::function<void()>* Routine = nullptr;
        // 0 until the routine has run; the worker sleeps on it (an address wait), so
        // the UI side wakes exactly the one worker with one call.
        std::atomic<std::uint32_t> Ran{0};
        std::exception_ptr Failure;
    };

    // Runs at most Limit routines that are queued now; gives how many ran.
    std::size_t RunQueued(std::size_t Limit);
    void MarkUIThread();

    std::mutex Lock;
    std::condition_variable Arrived;     // UI side: a routine was queued or Notify() was called
    std::atomic<std::size_t> Serving{0}; // UI threads asleep in WaitWhileServing
    std::deque<TPending*> Queue;
    std::uint64_t Notifications = 0;
    std::function<void()> WakeHook;
    // The UI thread is in RunPending: workers queue without waking it, and
    // it wakes itself on leaving if they did.
    bool Draining = false;
    bool WakeSkipped = false;
    std::atomic<std::thread::id> UIThread{};
};

// The process's one UI thread queue.
THandOver& MainThread();

} // namespace vardex
