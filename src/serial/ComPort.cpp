/*
 * Runs a serial port for the UI thread: one worker exists while the port is open, and its
 * notifications become the public events. Open binds the worker's callbacks before starting it;
 * received bytes then pass through DataArrived, raw or cut at the terminator, and line changes
 * through LineEvent. The callbacks arrive by the worker's blocking hand-over, so the members need
 * no lock.
 */
#include "serial/ComPort.h"

#include <algorithm>
#include <atomic>

#include "platform/error_text.h"
#include "serial/comm_events.h"
#include "serial/comm_thread.h"
#include "serial/terminator.h"

namespace vardex {

namespace {

// Events are copied before the call: a handler may rebind its own event.
template <typename TEvent, typename... TArgs>
void Fire(const TEvent& Event, TArgs&&... Args)
{
    if (!Event) return;
    const TEvent Copy = Event;
    Copy(std::forward<TArgs>(Args)...);
}

} // namespace

TComPort::TComPort() = default;

TComPort::~TComPort()
{
    if (FOpened) Close();
}

bool TComPort::Opened() const { return FOpened; }

uint32_t TComPort::Baud() const { return FBaud; }

// On an open port, changed DataBits, Parity or StopBits reach the device only through this call,
// which sends all four settings.
void TComPort::SetBaud(uint32_t Value)
{
    FBaud = Value;
    if (FOpened) Worker->Configure(FBaud, DataBits, Parity, StopBits);
}

std::string TComPort::Terminator() const { return RenderTerminator(FTerminatorBytes); }

void TComPort::SetTerminator(const std::string& Value) { ParseTerminator(Value, FTerminatorBytes); }

const std::string& TComPort::TerminatorBytes() const { return FTerminatorBytes; }

void TComPort::Open()
{
    if (FOpened) return;
    const std::string DevicePath = DevicePathForPort(Port);
    auto Thread = std::make_unique<TCommThread>(DevicePath, LowLatency, TPortLine{FBaud, DataBits, Parity, StopBits});
    // Throwing here leaves Worker and FOpened untouched, so the port stays closed and Open can be
    // tried again.
    if (!Thread->IsOpen())
        throw EComError("TCOMPORT : cannot open " + Port + "\r" + SystemErrorText(Thread->OpenError()), DevicePath,
                        Thread->OpenError());
    // Bound before Start, which asks LinesWanted at once and then lets the worker run.
    Thread->OnData = [this](uint32_t Count) { DataArrived(Count); };
    Thread->OnLineStatus = [this](uint32_t Mask, uint32_t Status) { LineEvent(Mask, Status); };
    Thread->OnConnectionLost = [this] { ConnectionLost(); };
    Thread->LinesWanted = [this] { return ListensToLines(); };
    const std::string Advice = Thread->LatencyAdvice();
    Thread->RequestQueueSizes(WinQSizeIn, WinQSizeOut);
    Worker = std::move(Thread);
    FOpened = true;
    Worker->Start();
    Fire(OnPortOpen, *this);
    static std::atomic<bool> Advised{false};
    // The exchange comes last, so an open without advice or without a listener does not use up the
    // single call.
    if (!Advice.empty() && OnLowLatencyAdvice && !Advised.exchange(true)) Fire(OnLowLatencyAdvice, Advice);
}

void TComPort::Close()
{
    if (!FOpened) return;
    Worker->SignalStop();
    // Hand-overs are still served during this wait, so DataArrived may run and needs Worker; it is
    // reset only afterwards.
    Worker->WaitFor();
    Worker.reset();
    FOpened = false;
    Fire(OnPortClose, *this);
}

void TComPort::Write(const std::string& Text)
{
    if (!FOpened || Text.empty()) return;
    Worker->WriteData(Text.data(), Text.size());
}

void TComPort::Purge()
{
    if (FOpened) Worker->Purge();
}

int TComPort::SetModemLine(TModemLine Line, bool Raise) { return FOpened ? Worker->SetModemLine(Line, Raise) : 0; }

void TComPort::DataArrived(uint32_t Count)
{
    if (Count == 0 || !Worker) return;
    std::string Data;
    char Chunk[4096];
    // Count may be AllWaiting, so a short read ends the loop: 5000 waiting bytes come as 4096 and
    // 904.
    while (Data.size() < Count) {
        const auto Want = static_cast<uint32_t>(std::min<std::size_t>(sizeof Chunk, Count - Data.size()));
        const uint32_t Got = Worker->ReadData(Chunk, Want);
        Data.append(Chunk, Got);
        if (Got < Want) break; // nothing more waits
    }
    // Tested after the reading, so input that nobody receives is still taken from the driver and
    // dropped.
    if (Data.empty() || !FOpened || !ReceiveCallBack) return;
    if (ReceiveMode == rmRAW) {
        Fire(ReceiveCallBack, Data);
        return;
    }
    TermBuffer += Data;
    // No terminator yet (a refused Terminator text): text keeps collecting.
    if (FTerminatorBytes.empty()) return;
    const std::string::size_type At = TermBuffer.find(FTerminatorBytes);
    if (At == std::string::npos) return;
    const std::string::size_type Length = At + FTerminatorBytes.size();
    const std::string Message = TermBuffer.substr(0, Length);
    // With "\r\n" as terminator and "OK\r\nA" buffered, At is 2 and Length 4, and "A" stays.
    // Erasing before the call keeps a throwing handler from meeting the same message again.
    TermBuffer.erase(0, Length);
    Fire(ReceiveCallBack, Message);
}

void TComPort::LineEvent(uint32_t EventMask, uint32_t ModemStatus)
{
    // The status was sampled before the change, so its opposite is the new state.
    if (EventMask & EV_CTS) Fire(OnCTSChanged, (ModemStatus & MS_CTS_ON) == 0);
    if (EventMask & EV_DSR) Fire(OnDSRChanged, (ModemStatus & MS_DSR_ON) == 0);
    if (EventMask & EV_RLSD) Fire(OnRLSDChanged, (ModemStatus & MS_RLSD_ON) == 0);
    if (EventMask & EV_RING) Fire(OnRingChanged, (ModemStatus & MS_RING_ON) == 0);
    if (EventMask & EV_ERR) Fire(OnError, *this);
}

void TComPort::ConnectionLost() { Fire(OnConnectionLost, *this); }

bool TComPort::ListensToLines() const
{
    return OnCTSChanged || OnDSRChanged || OnRingChanged || OnRLSDChanged || OnError;
}

} // namespace vardex
