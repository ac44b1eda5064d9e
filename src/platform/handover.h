#pragma once
// Synchronous hand-over of routines from worker threads to the UI thread.
#include <functional>

namespace vardex {

class THandOver {
public:
    // Installed by the front end: called from any thread when routines are
    // pending; it must make the UI loop call RunPending() soon.
    void SetWakeHook(std::function<void()> Hook);

    // Worker side: runs Routine on the UI thread and blocks until it has run.
    void Synchronize(const std::function<void()>& Routine);

    // UI side: runs every pending routine, in order.
    void RunPending();

    // UI side: blocks until Done() is true, running hand-overs meanwhile.
    // Done is re-evaluated after each batch and whenever Notify() is called.
    void WaitWhileServing(const std::function<bool()>& Done);

    // Wakes WaitWhileServing (a worker calls it when it ends).
    void Notify();
};

// The process's one UI thread queue.
THandOver& MainThread();

} // namespace vardex
