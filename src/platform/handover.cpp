#include "platform/handover.h"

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
        Wake = WakeHook;
    }
    Arrived.notify_all();
    if (Wake) Wake();
    std::unique_lock<std::mutex> Guard(Lock);
    Finished.wait(Guard, [&] { return Item.Ran; });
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
        {
            std::lock_guard<std::mutex> Guard(Lock);
            Item->Failure = std::move(Failure); // the UI side keeps no reference
            Item->Ran = true;
        }
        Finished.notify_all();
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
    }
    // Only what is queued now: a busy worker must not keep the UI loop here.
    RunQueued(Waiting);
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
        Arrived.wait(Guard, [&] { return !Queue.empty() || Notifications != Seen; });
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
