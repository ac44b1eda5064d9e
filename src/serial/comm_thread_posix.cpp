#include "serial/comm_thread.h"

#include <cerrno>
#include <chrono>
#include <sys/ioctl.h>

#include "platform/handover.h"
#include "serial/port_io_linux.h"

namespace vardex {

namespace {

// Real UARTs cannot wake poll() on a modem-line change; TIOCMIWAIT would block
// the worker beyond the reach of the stop signal. Such devices are looked at
// this often; a device without modem lines (a pseudo-terminal) waits without limit.
constexpr int LinePollMs = 100;
// After the stop signal, queued output still goes out for at most this long.
constexpr auto DrainLimit = std::chrono::seconds(2);
constexpr int NiceHigher = -1;
constexpr int NiceLowest = 19;

} // namespace

TCommThread::TCommThread(const std::string& DevicePath, bool LowLatency, const TPortLine& Line)
{
    PortHandle = posix::OpenExclusive(DevicePath);
    if (PortHandle < 0) {
        OpenErrorCode = errno;
        return;
    }
    StopEvent = posix::MakeSignal();
    OutputKick = posix::MakeSignal();
    if (StopEvent < 0 || OutputKick < 0) {
        OpenErrorCode = errno;
        posix::CloseExclusive(PortHandle);
        PortHandle = -1;
        return;
    }
    // Set up once: the line setting also clears DTR and RTS, so the purge on opening only flushes.
    if (!posix::ApplyLineSetting(PortHandle, {Line.Baud, Line.DataBits, static_cast<uint8_t>(Line.Parity),
                                              static_cast<uint8_t>(Line.StopBits)}))
        posix::ApplyLineSetting(PortHandle, {9600, 8, ptEVEN, sbONE});
    RequestQueueSizes(512, 512);
    posix::FlushBoth(PortHandle);
    if (LowLatency) Latency.Enter(PortHandle, DevicePath);
    // The modem lines are asked for only once someone listens (AskLinesWanted).
    Offered = posix::SampleLine(PortHandle, false, true);
    SamplesLine = Offered.HasCounters;
    ErrorBaseline = Offered.Counters;
}

bool TCommThread::IsOpen() const { return PortHandle >= 0; }

std::string TCommThread::LatencyAdvice() const { return Latency.TimerRefused() ? LowLatencyAdviceText : std::string(); }

TCommThread::~TCommThread()
{
    if (Thread.joinable()) {
        SignalStop();
        WaitFor();
    }
    Latency.Restore();
    posix::CloseExclusive(PortHandle);
    posix::CloseSignal(StopEvent);
    posix::CloseSignal(OutputKick);
}

void TCommThread::Configure(uint32_t Baud, uint8_t DataBits, TParity Parity, TStopBit StopBits)
{
    posix::ApplyLineSetting(PortHandle, {Baud, DataBits, static_cast<uint8_t>(Parity), static_cast<uint8_t>(StopBits)});
}

void TCommThread::RequestQueueSizes(uint32_t InputSize, uint32_t OutputSize)
{
    QueueSizeIn = InputSize;
    QueueSizeOut = OutputSize;
}

void TCommThread::Purge()
{
    {
        std::lock_guard<std::mutex> Guard(OutgoingLock);
        Outgoing.Clear();
        posix::FlushBoth(PortHandle);
    }
    posix::ClearDtr(PortHandle);
    posix::ClearRts(PortHandle);
}

int TCommThread::SetModemLine(TModemLine Line, bool Raise)
{
    return posix::SetModemBit(PortHandle, Line == TModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS, Raise);
}

void TCommThread::SignalStop() { posix::RaiseSignal(StopEvent); }

uint32_t TCommThread::ReadData(char* Buffer, uint32_t Count)
{
    if (Count == 0) return 0;
    // One read: a terminal gives all it holds, so a short read leaves nothing
    // behind and a second would only meet EAGAIN.
    const ssize_t Got = posix::ReadSome(PortHandle, Buffer, Count);
    if (Got > 0) return static_cast<uint32_t>(Got);
    // End of file or a hard error on a terminal: the device has gone away.
    if (Got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) DeviceFailed = true;
    return 0;
}

std::size_t TCommThread::WriteData(const char* Buffer, std::size_t Count)
{
    std::size_t Sent = 0;
    {
        std::lock_guard<std::mutex> Guard(OutgoingLock);
        if (Outgoing.Empty()) {
            // Nothing queued ahead: what the driver takes now keeps the order.
            while (Sent < Count) {
                const ssize_t Put = posix::WriteSome(PortHandle, Buffer + Sent, Count - Sent);
                if (Put > 0) {
                    Sent += static_cast<std::size_t>(Put);
                    continue;
                }
                if (Put < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                    return Sent; // the device is gone; the worker reports it
                break;
            }
        }
        if (Sent == Count) return Sent;
        Outgoing.Append(Buffer + Sent, Count - Sent);
    }
    posix::RaiseSignal(OutputKick);
    return Sent;
}

void TCommThread::AskLinesWanted()
{
    const bool Wanted = LinesWanted && LinesWanted();
    if (Wanted && !ModemProbed) {
        // The worker is not running yet or is blocked in this hand-over.
        ModemProbed = true;
        Offered.HasModem = posix::SampleLine(PortHandle, true, false).HasModem;
        SamplesLine = Offered.HasModem || Offered.HasCounters;
    }
    // A worker asleep without a time limit must start looking at once.
    if (Wanted && !Watching.exchange(true) && SamplesLine) posix::RaiseSignal(OutputKick);
    if (!Wanted) Watching = false;
}

TLineSample TCommThread::LookAtLine()
{
    TLineSample Now = posix::SampleLine(PortHandle, false, Offered.HasCounters);
    const TLineCounters& Was = Known.Counters;
    const TLineCounters& Is = Now.Counters;
    const bool Moved = !KnownValid || !Now.HasCounters || Was.Cts != Is.Cts || Was.Dsr != Is.Dsr ||
                       Was.Ring != Is.Ring || Was.Rlsd != Is.Rlsd;
    if (Offered.HasModem && Moved) {
        // Lines first, counters after: a change in between shows as a moved counter next time.
        Now = posix::SampleLine(PortHandle, true, Offered.HasCounters);
    } else {
        Now.HasModem = Known.HasModem;
        Now.ModemStatus = Known.ModemStatus;
    }
    Known = Now;
    KnownValid = true;
    return Now;
}

void TCommThread::ProcessEvent()
{
    // Not counted first: the reader takes what waits until the driver has no more.
    const uint32_t Count = AllWaiting;
    // The worker's last look, taken after the wake: no second look from here.
    if (KnownValid && Known.HasCounters) {
        ErrorFlags = LineErrors(ErrorBaseline, Known.Counters);
        ErrorBaseline = Known.Counters;
    }
    if (EventMask & EV_RXCHAR) {
        if (OnData) OnData(Count);
        EventMask &= ~EV_RXCHAR;
    }
    if (EventMask != 0 && OnLineStatus) OnLineStatus(EventMask, ModemStatus);
    AskLinesWanted();
}

bool TCommThread::SendQueued()
{
    std::lock_guard<std::mutex> Guard(OutgoingLock);
    while (!Outgoing.Empty()) {
        const ssize_t Put = posix::WriteSome(PortHandle, Outgoing.Front(), Outgoing.Size());
        if (Put > 0) {
            Outgoing.Consume(static_cast<std::size_t>(Put));
            continue;
        }
        if (Put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        break;
    }
    return true;
}

TCommThread::TWake TCommThread::WaitForEvent()
{
    for (;;) {
        bool WantOutput;
        {
            std::lock_guard<std::mutex> Guard(OutgoingLock);
            WantOutput = !Outgoing.Empty();
        }
        const posix::TWaitResult Woke =
            posix::WaitForPort(PortHandle, WantOutput, StopEvent, OutputKick, WatchesLines() ? LinePollMs : -1);
        if (Woke.Stop) return TWake::Stop;
        if (Woke.Failed) {
            // Not expected of poll(); pause so that a repeating failure cannot spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(LinePollMs));
            continue;
        }
        if (Woke.Kick) posix::ClearSignal(OutputKick);
        if (Woke.HangUp) return TWake::Lost;
        if (Woke.Output && !SendQueued()) return TWake::Lost;
        uint32_t Mask = Woke.Input ? EV_RXCHAR : 0;
        if (WatchesLines()) {
            const TLineSample Now = LookAtLine();
            if (Armed.HasModem || Armed.HasCounters) {
                Mask |= LineChanges(Armed, Now);
            } else {
                // Someone started listening while the wait was armed unwatched.
                Armed = Now;
                ModemStatus = Now.ModemStatus;
            }
        }
        if (Mask != 0) {
            EventMask = Mask & SelectedEvents;
            return TWake::Event;
        }
    }
}

void TCommThread::DrainOnStop()
{
    const auto Deadline = std::chrono::steady_clock::now() + DrainLimit;
    for (;;) {
        if (!SendQueued()) return;
        {
            std::lock_guard<std::mutex> Guard(OutgoingLock);
            if (Outgoing.Empty()) return;
        }
        const auto Left =
            std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
        if (Left.count() <= 0 || !posix::WaitWritable(PortHandle, static_cast<int>(Left.count()))) return;
    }
}

void TCommThread::Execute()
{
    posix::SetThreadNice(NiceHigher);
    bool Lost = false;
    for (;;) {
        if (WatchesLines()) {
            Armed = LookAtLine();
            ModemStatus = Armed.ModemStatus;
        } else {
            Armed = TLineSample{};
        }
        const TWake Wake = WaitForEvent();
        if (Wake == TWake::Stop) break;
        if (Wake == TWake::Event) HandOver([this] { ProcessEvent(); });
        if (Wake == TWake::Lost || DeviceFailed) {
            Lost = true;
            // Put the adapter back now: the front end may never close a port it has given up on.
            Latency.Restore();
            HandOver([this] {
                if (OnConnectionLost) OnConnectionLost();
            });
            break;
        }
    }
    posix::SetThreadNice(NiceLowest);
    if (!Lost) DrainOnStop();
    Done = true;
    MainThread().Notify();
}

} // namespace vardex
