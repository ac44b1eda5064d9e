#include "serial/comm_thread.h"

#include "platform/handover.h"

namespace vardex {

void TCommThread::Start()
{
    AskLinesWanted();
    Thread = std::thread([this] { Execute(); });
}

void TCommThread::WaitFor()
{
    MainThread().WaitWhileServing([this] { return Done.load(); });
    if (Thread.joinable()) Thread.join();
}

void TCommThread::HandOver(const std::function<void()>& Routine)
{
    try {
        MainThread().Synchronize(Routine);
    } catch (...) {
        // An event handler failed on the UI thread; the port keeps serving.
    }
}

} // namespace vardex
