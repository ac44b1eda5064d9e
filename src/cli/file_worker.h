#pragma once
// Writes files on a thread of its own: a write stuck in the kernel (a full
// pipe, a hung network share, a slow sync) never holds up the ports or a
// stop signal.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace vardex {

class TFileWorker {
public:
    TFileWorker();
    // Waits for the jobs left when they finish at once, and for the thread;
    // a worker still stuck after that is left behind, its state kept alive
    // by itself.
    ~TFileWorker();
    TFileWorker(const TFileWorker&) = delete;
    TFileWorker& operator=(const TFileWorker&) = delete;

    // Jobs run one after another, in the order given.
    void Post(std::function<void()> Job);
    // Until every job posted so far has run, or Limit has passed; true when idle.
    bool WaitIdle(std::chrono::milliseconds Limit);

private:
    struct TState;
    std::shared_ptr<TState> State;
    std::thread Thread;
};

} // namespace vardex
