#include "serial/comm_thread.h"

#include "platform/handover.h"

// Last: <windows.h> defines the EV_, MS_ and CE_ names of comm_events.h as
// macros of the same values, which must not reach that header's declarations.
#include <windows.h>

namespace vardex {

namespace {

// After the stop signal, queued output still goes out for at most this long.
constexpr DWORD DrainLimitMs = 2000;
// A write is split so that a purge never waits for a long one to finish.
constexpr std::size_t WriteChunk = 4096;

HANDLE AsHandle(void* Handle) { return static_cast<HANDLE>(Handle); }

bool ApplyLine(HANDLE Port, uint32_t Baud, uint8_t DataBits, TParity Parity, TStopBit StopBits)
{
    DCB Dcb{};
    Dcb.DCBlength = sizeof Dcb;
    if (!GetCommState(Port, &Dcb)) return false;
    Dcb.BaudRate = Baud;
    Dcb.ByteSize = DataBits;
    Dcb.Parity = static_cast<BYTE>(Parity); // TParity and TStopBit share the system's ordinals
    Dcb.StopBits = static_cast<BYTE>(StopBits);
    // The flag word 1: fBinary alone. No parity checking of received bytes,
    // no flow control of any kind, DTR and RTS off, NUL bytes kept, and
    // errors never stop the I/O.
    Dcb.fBinary = TRUE;
    Dcb.fParity = FALSE;
    Dcb.fOutxCtsFlow = FALSE;
    Dcb.fOutxDsrFlow = FALSE;
    Dcb.fDtrControl = DTR_CONTROL_DISABLE;
    Dcb.fDsrSensitivity = FALSE;
    Dcb.fTXContinueOnXoff = FALSE;
    Dcb.fOutX = FALSE;
    Dcb.fInX = FALSE;
    Dcb.fErrorChar = FALSE;
    Dcb.fNull = FALSE;
    Dcb.fRtsControl = RTS_CONTROL_DISABLE;
    Dcb.fAbortOnError = FALSE;
    return SetCommState(Port, &Dcb) != 0;
}

} // namespace

// The worker's two overlapped operations, each with its own event.
struct TCommThread::TPendingIo {
    OVERLAPPED Wait{};
    DWORD WaitMask = 0;
    bool WaitArmed = false;
    OVERLAPPED Write{};
    bool Writing = false;
    uint32_t WritePurges = 0; // Purges when the write started

    TPendingIo()
    {
        Wait.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        Write.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~TPendingIo()
    {
        CloseHandle(Wait.hEvent);
        CloseHandle(Write.hEvent);
    }
};

TCommThread::TCommThread(const std::string& DevicePath, bool /*LowLatency: no such mode on Windows*/,
                         const TPortLine& Line)
{
    // No sharing: the port is ours alone while open.
    const HANDLE Handle = CreateFileA(DevicePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (Handle == INVALID_HANDLE_VALUE) {
        OpenErrorCode = static_cast<int>(GetLastError());
        return;
    }
    Port = Handle;
    StopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OutputKick = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ReadDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Pending = std::make_unique<TPendingIo>();
    if (!StopEvent || !OutputKick || !ReadDone || !Pending->Wait.hEvent || !Pending->Write.hEvent) {
        OpenErrorCode = static_cast<int>(GetLastError());
        CloseHandle(Handle);
        Port = nullptr;
        return;
    }
    // Reads return at once with whatever is waiting; writes have no time limit.
    COMMTIMEOUTS Timeouts{};
    Timeouts.ReadIntervalTimeout = MAXDWORD;
    SetCommTimeouts(Handle, &Timeouts);
    if (!ApplyLine(Handle, Line.Baud, Line.DataBits, Line.Parity, Line.StopBits))
        ApplyLine(Handle, 9600, 8, ptEVEN, sbONE);
    RequestQueueSizes(512, 512);
    SetCommMask(Handle, SelectedEvents);
    Purge();
}

TCommThread::~TCommThread()
{
    if (Thread.joinable()) {
        SignalStop();
        WaitFor();
    }
    Pending.reset();
    for (void* Handle : {Port, StopEvent, OutputKick, ReadDone})
        if (Handle) CloseHandle(AsHandle(Handle));
}

bool TCommThread::IsOpen() const { return Port != nullptr; }

std::string TCommThread::LatencyAdvice() const { return {}; }

void TCommThread::Configure(uint32_t Baud, uint8_t DataBits, TParity Parity, TStopBit StopBits)
{
    ApplyLine(AsHandle(Port), Baud, DataBits, Parity, StopBits);
}

void TCommThread::RequestQueueSizes(uint32_t InputSize, uint32_t OutputSize)
{
    QueueSizeIn = InputSize;
    QueueSizeOut = OutputSize;
    SetupComm(AsHandle(Port), InputSize, OutputSize);
}

void TCommThread::Purge()
{
    {
        std::lock_guard<std::mutex> Guard(OutgoingLock);
        Outgoing.Clear();
        ++Purges;
        // Also ends a write under way; the worker then drops what it held.
        PurgeComm(AsHandle(Port), PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    }
    EscapeCommFunction(AsHandle(Port), CLRDTR);
    EscapeCommFunction(AsHandle(Port), CLRRTS);
}

int TCommThread::SetModemLine(TModemLine Line, bool Raise)
{
    const DWORD Function = Line == TModemLine::Dtr ? (Raise ? SETDTR : CLRDTR) : (Raise ? SETRTS : CLRRTS);
    return EscapeCommFunction(AsHandle(Port), Function) ? 0 : static_cast<int>(GetLastError());
}

void TCommThread::SignalStop() { SetEvent(AsHandle(StopEvent)); }

uint32_t TCommThread::ReadData(char* Buffer, uint32_t Count)
{
    // The timeouts make the read return at once; it is overlapped only
    // because the port was opened so.
    OVERLAPPED Read{};
    Read.hEvent = AsHandle(ReadDone);
    ResetEvent(Read.hEvent);
    DWORD Got = 0;
    if (!ReadFile(AsHandle(Port), Buffer, Count, &Got, &Read)) {
        if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(AsHandle(Port), &Read, &Got, TRUE)) {
            DeviceFailed = true;
            return 0;
        }
    }
    return Got;
}

std::size_t TCommThread::WriteData(const char* Buffer, std::size_t Count)
{
    // Every byte goes through the worker, which keeps the one write under
    // way: the UI thread never waits for the line.
    {
        std::lock_guard<std::mutex> Guard(OutgoingLock);
        Outgoing.Append(Buffer, Count);
    }
    SetEvent(AsHandle(OutputKick));
    return 0;
}

void TCommThread::AskLinesWanted()
{
    // The driver watches the lines itself; the mask already holds them.
    Watching = LinesWanted && LinesWanted();
}

void TCommThread::ProcessEvent()
{
    DWORD Errors = 0;
    COMSTAT Status{};
    if (!ClearCommError(AsHandle(Port), &Errors, &Status)) DeviceFailed = true;
    ErrorFlags = Errors;
    if (EventMask & EV_RXCHAR) {
        if (OnData) OnData(Status.cbInQue);
        EventMask &= ~EV_RXCHAR;
    }
    if (EventMask != 0 && OnLineStatus && Watching) OnLineStatus(EventMask, ModemStatus);
    AskLinesWanted();
    // What stays unread does not wake the worker again by itself.
    DWORD Unused = 0;
    COMSTAT After{};
    InputLeft = ClearCommError(AsHandle(Port), &Unused, &After) ? After.cbInQue : 0;
}

bool TCommThread::StartWrite()
{
    TPendingIo& Io = *Pending;
    if (Io.Writing) return true;
    // Under the lock until the write is issued: a purge comes wholly before
    // it or wholly after, and then aborts it.
    std::lock_guard<std::mutex> Guard(OutgoingLock);
    if (Io.WritePurges != Purges) InFlight.clear(); // what remained of a write from before a purge
    if (InFlight.empty()) {
        const std::size_t Take = std::min(Outgoing.Size(), WriteChunk);
        if (Take == 0) return true;
        InFlight.assign(Outgoing.Front(), Take);
        Outgoing.Consume(Take);
        Io.WritePurges = Purges;
    }
    ResetEvent(Io.Write.hEvent);
    if (!WriteFile(AsHandle(Port), InFlight.data(), static_cast<DWORD>(InFlight.size()), nullptr, &Io.Write) &&
        GetLastError() != ERROR_IO_PENDING)
        return false;
    Io.Writing = true; // done or pending, the event tells
    return true;
}

bool TCommThread::FinishWrite(bool Wait)
{
    TPendingIo& Io = *Pending;
    DWORD Put = 0;
    const bool Ok = GetOverlappedResult(AsHandle(Port), &Io.Write, &Put, Wait ? TRUE : FALSE);
    if (!Ok && GetLastError() == ERROR_IO_INCOMPLETE) return true;
    Io.Writing = false;
    if (Io.WritePurges != Purges) {
        InFlight.clear(); // purged while under way: nothing of it is wanted
        return true;
    }
    if (!Ok) return GetLastError() == ERROR_OPERATION_ABORTED;
    InFlight.erase(0, Put);
    return true;
}

bool TCommThread::ArmWait()
{
    TPendingIo& Io = *Pending;
    if (Io.WaitArmed) return true;
    Io.WaitMask = 0;
    ResetEvent(Io.Wait.hEvent);
    if (WaitCommEvent(AsHandle(Port), &Io.WaitMask, &Io.Wait))
        SetEvent(Io.Wait.hEvent); // done at once: the event tells the loop
    else if (GetLastError() != ERROR_IO_PENDING)
        return false; // a port that cannot report its events cannot be served
    Io.WaitArmed = true;
    // Right after arming: while no event is pending, the lines as they were
    // before the change that will end the wait.
    DWORD Status = 0;
    if (GetCommModemStatus(AsHandle(Port), &Status)) ModemStatus = Status;
    return true;
}

TCommThread::TWake TCommThread::WaitForEvent()
{
    TPendingIo& Io = *Pending;
    for (;;) {
        if (!ArmWait() || !StartWrite()) return TWake::Lost;
        // Bytes that came while no wait was armed raise no event.
        DWORD Errors = 0;
        COMSTAT Status{};
        if (!ClearCommError(AsHandle(Port), &Errors, &Status)) return TWake::Lost;
        if (Status.cbInQue > 0 && Status.cbInQue != InputLeft) {
            EventMask = EV_RXCHAR;
            return TWake::Event;
        }
        HANDLE Handles[4] = {AsHandle(StopEvent), AsHandle(OutputKick), Io.Wait.hEvent};
        DWORD Count = 3;
        if (Io.Writing) Handles[Count++] = Io.Write.hEvent;
        const DWORD Woke = WaitForMultipleObjects(Count, Handles, FALSE, INFINITE);
        if (Woke == WAIT_OBJECT_0) return TWake::Stop;
        if (Woke == WAIT_FAILED) return TWake::Lost;
        if (Io.Writing && !FinishWrite(false)) return TWake::Lost;
        if (WaitForSingleObject(Io.Wait.hEvent, 0) == WAIT_OBJECT_0) {
            Io.WaitArmed = false;
            DWORD Unused = 0;
            if (!GetOverlappedResult(AsHandle(Port), &Io.Wait, &Unused, FALSE)) {
                const DWORD Error = GetLastError();
                // Cancelled by a purge or a mask change: arm again.
                if (Error == ERROR_OPERATION_ABORTED) continue;
                return TWake::Lost;
            }
            const uint32_t Mask = Io.WaitMask & SelectedEvents;
            if (Mask != 0) {
                EventMask = Mask;
                InputLeft = 0;
                return TWake::Event;
            }
        }
    }
}

void TCommThread::DrainOnStop()
{
    TPendingIo& Io = *Pending;
    const ULONGLONG Deadline = GetTickCount64() + DrainLimitMs;
    for (;;) {
        if (!StartWrite() || !Io.Writing) return;
        const ULONGLONG Now = GetTickCount64();
        if (Now >= Deadline ||
            WaitForSingleObject(Io.Write.hEvent, static_cast<DWORD>(Deadline - Now)) != WAIT_OBJECT_0) {
            CancelIoEx(AsHandle(Port), &Io.Write);
            FinishWrite(true);
            return;
        }
        if (!FinishWrite(true)) return;
    }
}

void TCommThread::Execute()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
    bool Lost = false;
    for (;;) {
        const TWake Wake = WaitForEvent();
        if (Wake == TWake::Stop) break;
        if (Wake == TWake::Event) HandOver([this] { ProcessEvent(); });
        if (Wake == TWake::Lost || DeviceFailed) {
            Lost = true;
            HandOver([this] {
                if (OnConnectionLost) OnConnectionLost();
            });
            break;
        }
    }
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
    TPendingIo& Io = *Pending;
    if (Io.WaitArmed) {
        // A zero mask ends the wait under way; cancelling it makes sure.
        SetCommMask(AsHandle(Port), 0);
        CancelIoEx(AsHandle(Port), &Io.Wait);
        DWORD Unused = 0;
        GetOverlappedResult(AsHandle(Port), &Io.Wait, &Unused, TRUE);
        Io.WaitArmed = false;
    }
    if (Lost) {
        if (Io.Writing) {
            CancelIoEx(AsHandle(Port), &Io.Write);
            FinishWrite(true);
        }
    } else {
        DrainOnStop();
    }
    Done = true;
    MainThread().Notify();
}

} // namespace vardex
