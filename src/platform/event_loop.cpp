#include "platform/event_loop.h"

namespace vardex {

TEventLoop::TTimerId TEventLoop::AddTimer(std::function<void()> OnTick)
{
    Timers.push_back({std::move(OnTick)});
    return Timers.size() - 1;
}

void TEventLoop::SetTimer(TTimerId Timer, bool Enabled, uint32_t IntervalMs)
{
    TWatched& Watched = Timers.at(Timer);
    Watched.Enabled = Enabled;
    Watched.Interval = std::chrono::milliseconds(IntervalMs);
    Watched.Deadline = TClock::now() + Watched.Interval;
}

void TEventLoop::Run()
{
    Running = true;
    while (Running) {
        int TimeoutMs = -1;
        const auto Now = TClock::now();
        for (const TWatched& Watched : Timers) {
            if (!Watched.Enabled) continue;
            // Rounded up: rounded down, the last fraction of each tick would poll with 0 again and again.
            const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Watched.Deadline - Now).count();
            const int Ms = Left > 0 ? static_cast<int>(Left) : 0;
            if (TimeoutMs < 0 || Ms < TimeoutMs) TimeoutMs = Ms;
        }
        WaitAndServe(TimeoutMs);
        // By index: a tick may add a timer, which moves the others.
        for (size_t I = 0; I < Timers.size() && Running; ++I) {
            if (!Timers[I].Enabled || TClock::now() < Timers[I].Deadline) continue;
            Timers[I].Deadline = TClock::now() + Timers[I].Interval;
            // A copy: the tick may add timers, or set this one again.
            const std::function<void()> OnTick = Timers[I].OnTick;
            if (OnTick) OnTick();
        }
    }
}

} // namespace vardex
