// The command line's event loop on Windows: one wait on an event for the
// hand-over and one for the console's Ctrl-C, Ctrl-Break and close.
#include <atomic>
#include <csignal>

#include "platform/event_loop.h"
#include "platform/handover.h"

#include <windows.h>

namespace vardex {

namespace {

HANDLE SignalEvent = nullptr;
std::atomic<int> Interrupts{0}; // Ctrl-C and Ctrl-Break not yet served
std::atomic<int> Closes{0};     // console closes not yet served

BOOL WINAPI OnConsoleEvent(DWORD Event)
{
    if (Event == CTRL_C_EVENT || Event == CTRL_BREAK_EVENT) {
        ++Interrupts;
    } else {
        ++Closes;
    }
    SetEvent(SignalEvent);
    // The system ends the process as soon as this returns from a close:
    // held here, the run has the few seconds Windows allows to stop the
    // device, close the port and return its own exit status.
    if (Event == CTRL_CLOSE_EVENT || Event == CTRL_LOGOFF_EVENT || Event == CTRL_SHUTDOWN_EVENT) Sleep(4500);
    return TRUE;
}

// The progress lines move the cursor with ANSI sequences, which a Windows
// console only follows once asked to.
void FollowAnsiSequences(DWORD Stream)
{
    const HANDLE Console = GetStdHandle(Stream);
    DWORD Mode = 0;
    if (GetConsoleMode(Console, &Mode)) SetConsoleMode(Console, Mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

} // namespace

TEventLoop::TEventLoop()
{
    FollowAnsiSequences(STD_ERROR_HANDLE);
    WakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    void* Event = WakeEvent;
    MainThread().SetWakeHook([Event] { SetEvent(static_cast<HANDLE>(Event)); });
    if (!SignalEvent) SignalEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

TEventLoop::~TEventLoop()
{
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
