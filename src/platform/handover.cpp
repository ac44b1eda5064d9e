#include "platform/handover.h"

#include <cstdint>

#include "platform/address_wait.h"

namespace vardex {

THandOver& MainThread()
{
    static THandOver Instance;
    return Instance;
}

void THandOver::SetWakeHook(std::function<void()> Hook)
{
    std::lock_guard<std::mutex> Guard(Lock);
    WakeHook = std::move(Hook);
}

void THandOver::MarkUIThread() { UIThread.store(std::this_thread::get_id(), std::memory_order_relaxed); }

void THandOver::Synchronize(const std::function<void()>& Routine)
{
    // A routine handed over by the UI thread to itself would wait forever.
    if (UIThread.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        Routine();
        return;
    }
    TPending Item;
    Item.Routine = &Routine;
    std::function<void()> Wake;
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Queue.push_back(&Item);
        // A UI thread inside RunPending looks at the queue again before it leaves.
        if (Draining)
            WakeSkipped = true;
        else
            Wake = WakeHook;
    }
    // A front end with a wake hook does not sleep on Arrived: no need to knock there.
    if (Serving.load() != 0) Arrived.notify_all();
    if (Wake) Wake();
    WaitWhileZero(Item.Ran);
    if (Item.Failure) std::rethrow_exception(Item.Failure);
}

std::size_t THandOver::RunQueued(std::size_t Limit)
{
    std::size_t Ran = 0;
    while (Ran < Limit) {
        TPending* Item;
        {
            std::lock_guard<std::mutex> Guard(Lock);
            if (Queue.empty()) break;
            Item = Queue.front();
            Queue.pop_front();
        }
        std::exception_ptr Failure;
        try {
            (*Item->Routine)();
        } catch (...) {
            Failure = std::current_exception();
        }
        Item->Failure = std::move(Failure); // published by the release in SetAndWake
        SetAndWake(Item->Ran);              // the UI side keeps no reference after this
        ++Ran;
    }
    return Ran;
}

void THandOver::RunPending()
{
    MarkUIThread();
    std::size_t Waiting;
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Waiting = Queue.size();
        Draining = true;
        WakeSkipped = false;
    }
    // Only what is queued now: a busy worker must not keep the UI loop here.
    RunQueued(Waiting);
    std::function<void()> Wake;
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Draining = false;
        // What came meanwhile was not knocked for: the loop must come back for it.
        if (WakeSkipped && !Queue.empty()) Wake = WakeHook;
    }
    if (Wake) Wake();
}

void THandOver::WaitWhileServing(const std::function<bool()>& Done)
{
    MarkUIThread();
    for (;;) {
        std::uint64_t Seen;
        {
            std::lock_guard<std::mutex> Guard(Lock);
            Seen = Notifications;
        }
        RunQueued(SIZE_MAX);
        if (Done()) return;
        std::unique_lock<std::mutex> Guard(Lock);
        ++Serving;
        Arrived.wait(Guard, [&] { return !Queue.empty() || Notifications != Seen; });
        --Serving;
    }
}

void THandOver::Notify()
{
    {
        std::lock_guard<std::mutex> Guard(Lock);
        ++Notifications;
    }
    Arrived.notify_all();
}

} // namespace vardex
