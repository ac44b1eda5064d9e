#include "cli/file_worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vardex {

struct TFileWorker::TState {
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::function<void()>> Jobs;
    bool Running = false; // a job is under way
    bool Quit = false;
};

TFileWorker::TFileWorker() : State(std::make_shared<TState>())
{
    Thread = std::thread([State = State] {
        std::unique_lock Hold(State->Lock);
        for (;;) {
            State->Changed.wait(Hold, [&] { return State->Quit || !State->Jobs.empty(); });
            if (State->Jobs.empty()) return;
            std::function<void()> Job = std::move(State->Jobs.front());
            State->Jobs.pop_front();
            State->Running = true;
            Hold.unlock();
            Job();
            Hold.lock();
            State->Running = false;
            State->Changed.notify_all();
        }
    });
}

TFileWorker::~TFileWorker()
{
    const bool Idle = WaitIdle(std::chrono::milliseconds(100));
    {
        std::lock_guard Hold(State->Lock);
        State->Quit = true;
        State->Jobs.clear(); // a stuck worker must not go on with them after the program moved on
        State->Changed.notify_all();
    }
    // An idle worker ends at once: no thread outlives the program's own end.
    if (Idle)
        Thread.join();
    else
        Thread.detach();
}

void TFileWorker::Post(std::function<void()> Job)
{
    std::lock_guard Hold(State->Lock);
    State->Jobs.push_back(std::move(Job));
    State->Changed.notify_all();
}

bool TFileWorker::WaitIdle(std::chrono::milliseconds Limit)
{
    std::unique_lock Hold(State->Lock);
    return State->Changed.wait_for(Hold, Limit, [&] { return State->Jobs.empty() && !State->Running; });
}

} // namespace vardex
