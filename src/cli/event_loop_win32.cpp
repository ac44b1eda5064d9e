// The command line's event loop on Windows: one wait on an event for the
// hand-over and one for the console's Ctrl-C, Ctrl-Break and close.
#include <atomic>
#include <csignal>

#include "cli/event_loop.h"
#include "platform/handover.h"

#include <windows.h>

namespace vardex {

namespace {

HANDLE SignalEvent = nullptr;
std::atomic<int> Interrupts{0}; // Ctrl-C and Ctrl-Break not yet served
std::atomic<int> Closes{0};     // console closes not yet served
std::atomic<bool> LoopAlive{false};

BOOL WINAPI OnConsoleEvent(DWORD Event)
{
    if (Event == CTRL_C_EVENT || Event == CTRL_BREAK_EVENT) {
        ++Interrupts;
    } else {
        ++Closes;
    }
    SetEvent(SignalEvent);
    if (Event == CTRL_CLOSE_EVENT || Event == CTRL_LOGOFF_EVENT || Event == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process when this returns: give the run the
        // few seconds it allows to stop the device and close the port.
        for (int Waited = 0; LoopAlive && Waited < 4500; Waited += 50) Sleep(50);
    }
    return TRUE;
}

} // namespace

TEventLoop::TEventLoop()
{
    WakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    void* Event = WakeEvent;
    MainThread().SetWakeHook([Event] { SetEvent(static_cast<HANDLE>(Event)); });
    if (!SignalEvent) SignalEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    LoopAlive = true;
}

TEventLoop::~TEventLoop()
{
    LoopAlive = false;
    MainThread().SetWakeHook(nullptr);
    if (WakeEvent) CloseHandle(static_cast<HANDLE>(WakeEvent));
}

void TEventLoop::WaitAndServe(int TimeoutMs)
{
    HANDLE Handles[2] = {static_cast<HANDLE>(WakeEvent), SignalEvent};
    const DWORD Woke = WaitForMultipleObjects(2, Handles, FALSE, TimeoutMs < 0 ? INFINITE : DWORD(TimeoutMs));
    if (Woke == WAIT_OBJECT_0) MainThread().RunPending();
    // The signal event may have been raised together with the wake.
    for (; Running && Interrupts.load() > 0; --Interrupts)
        if (OnInterrupt) OnInterrupt(SIGINT);
    for (; Running && Closes.load() > 0; --Closes)
        if (OnInterrupt) OnInterrupt(SIGTERM);
}

} // namespace vardex
