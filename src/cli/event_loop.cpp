/*
 * Waits until the nearest timer deadline or until other work arrives, then ticks the timers that
 * are due, in the order they were added. Once Quit has cleared Running, no further timer is
 * ticked.
 */
#include "cli/event_loop.h"

namespace vardex {

void TEventLoop::WatchTimer(TTimer& WatchedTimer, std::function<void()> Tick)
{
    auto Entry = std::make_unique<TWatched>();
    Entry->Timer = &WatchedTimer;
    Entry->OnTick = std::move(Tick);
    TWatched* Watched = Entry.get();
    auto Restart = [Watched] {
        if (Watched->Timer->IsEnabled())
            Watched->Deadline = TClock::now() + std::chrono::milliseconds(Watched->Timer->GetInterval());
    };
    WatchedTimer.Subscribe(Restart);
    // A timer that is already enabled gets its deadline here; the default one would make it due at
    // once.
    Restart();
    Timers.push_back(std::move(Entry));
}

void TEventLoop::Run()
{
    Running = true;
    while (Running) {
        // With no timer enabled this stays -1 and the wait has no limit.
        int TimeoutMs = -1;
        const auto Now = TClock::now();
        for (const auto& Watched : Timers) {
            if (!Watched->Timer->IsEnabled()) continue;
            // Rounded up: rounded down, the last fraction of each tick would poll with 0 again and again.
            const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Watched->Deadline - Now).count();
            const int Ms = Left > 0 ? static_cast<int>(Left) : 0;
            if (TimeoutMs < 0 || Ms < TimeoutMs) TimeoutMs = Ms;
        }
        WaitAndServe(TimeoutMs);
        // By index: a tick may watch another timer.
        for (size_t I = 0; I < Timers.size() && Running; ++I) {
            TWatched& Watched = *Timers[I];
            if (!Watched.Timer->IsEnabled() || TClock::now() < Watched.Deadline) continue;
            // Counted from now, not from the old deadline, so a late tick is not followed by a
            // burst to catch up.
            Watched.Deadline = TClock::now() + std::chrono::milliseconds(Watched.Timer->GetInterval());
            if (Watched.OnTick) Watched.OnTick();
        }
    }
}

} // namespace vardex
