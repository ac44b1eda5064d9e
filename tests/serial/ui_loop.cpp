/*
 * Lets a test thread serve hand-overs from workers and sleep in between. The wake hook counts
 * wake-ups under Lock and signals Woken; the waits compare that count with an earlier reading, so
 * a wake-up that comes before the wait begins still counts.
 */
#include "ui_loop.h"

#include <ctime>

#include "platform/handover.h"

namespace vardex::test {

TUiLoop::TUiLoop()
{
    MainThread().SetWakeHook([this] {
        {
            std::lock_guard<std::mutex> Guard(Lock);
            ++WakeCount;
        }
        Woken.notify_all();
    });
}

TUiLoop::~TUiLoop() { MainThread().SetWakeHook(nullptr); }

uint64_t TUiLoop::Wakes()
{
    std::lock_guard<std::mutex> Guard(Lock);
    return WakeCount;
}

bool TUiLoop::WaitForWake(uint64_t After, std::chrono::milliseconds Limit)
{
    std::unique_lock<std::mutex> Guard(Lock);
    return Woken.wait_for(Guard, Limit, [&] { return WakeCount > After; });
}

bool TUiLoop::RunUntil(const std::function<bool()>& Done, std::chrono::milliseconds Limit)
{
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    for (;;) {
        // Read before RunPending: a hand-over queued while it runs then changes the count and ends
        // the wait below at once.
        const uint64_t Seen = Wakes();
        MainThread().RunPending();
        if (Done()) return true;
        std::unique_lock<std::mutex> Guard(Lock);
        if (!Woken.wait_until(Guard, Deadline, [&] { return WakeCount != Seen; })) {
            // Released first, because the wake hook takes Lock and a hand-over that triggers it
            // here would deadlock.
            Guard.unlock();
            MainThread().RunPending();
            return Done();
        }
    }
}

std::chrono::microseconds ProcessCpuDuring(const std::function<void()>& Idle)
{
    auto Now = [] {
        timespec T{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
        return std::chrono::seconds(T.tv_sec) + std::chrono::nanoseconds(T.tv_nsec);
    };
    const auto Before = Now();
    Idle();
    return std::chrono::duration_cast<std::chrono::microseconds>(Now() - Before);
}

} // namespace vardex::test
