#pragma once
// The serial port component: properties, Open/Close/Write/Purge, and events
// that always run on the UI thread (through the hand-over of platform/handover.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "serial/entry_sequence.h"
#include "serial/port_names.h"
#include "serial/port_settings.h"

namespace vardex {

class TComPort;
class TCommThread;

using TReceiveProc = std::function<void(const std::string& Data)>;
using TStatusChanged = std::function<void(bool Status)>;
using TPortNotifyEvent = std::function<void(TComPort& Sender)>;

class TComPort {
public:
    TComPort();
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    std::string Port;
    uint8_t DataBits = 8;
    TParity Parity = ptNONE;
    TStopBit StopBits = sbONE;
    uint32_t WinQSizeIn = 8192;
    uint32_t WinQSizeOut = 8192;
    TReceiveMode ReceiveMode = rmTERM;
    // USB adapters in low-latency mode while open (ASYNC_LOW_LATENCY and the
    // sysfs latency timer), put back as they were on close; false touches neither.
    bool LowLatency = true;

    TPortNotifyEvent OnPortOpen;
    TPortNotifyEvent OnPortClose;
    TReceiveProc ReceiveCallBack;
    TStatusChanged OnCTSChanged;
    TStatusChanged OnDSRChanged;
    TStatusChanged OnRingChanged;
    TStatusChanged OnRLSDChanged;
    TPortNotifyEvent OnError;
    // The device went away (hang-up, I/O error, far end closed); the worker
    // has stopped waiting. The port stays Opened until Close.
    TPortNotifyEvent OnConnectionLost;
    // Called at most once per process, on the UI thread from Open, when the
    // adapter's latency timer could not be lowered: Text tells how to allow it.
    std::function<void(const std::string& Text)> OnLowLatencyAdvice;

    bool Opened() const;
    uint32_t Baud() const;
    void SetBaud(uint32_t Value);
    std::string Terminator() const;
    void SetTerminator(const std::string& Value);
    const std::string& TerminatorBytes() const;

    // All of these run on the UI thread. Close (and destroying an open port)
    // must not be called from inside one of this port's own events: the worker
    // is then blocked in the hand-over of that event, and Close waits for it.
    void Open();
    void Close();
    // Never waits for the line; every byte goes out, in the order of the calls.
    void Write(const std::string& Text);
    void Purge();
    // Raises or drops DTR or RTS until the next purge or change: 0, or the
    // system's error (a port without modem lines). Nothing on a closed port.
    int SetModemLine(TModemLine Line, bool Raise);

    // Bound to the worker; they run on the UI thread through the hand-over.
    // Reachable from outside so that line events can be checked without a UART.
    void DataArrived(uint32_t Count);
    void LineEvent(uint32_t EventMask, uint32_t ModemStatus);

private:
    void ConnectionLost();
    bool ListensToLines() const;

    std::unique_ptr<TCommThread> Worker; // serves the open port; none while closed
    bool FOpened = false;
    uint32_t FBaud = 9600;
    std::string FTerminatorBytes = "\r\n";
    std::string TermBuffer; // received in rmTERM and not yet delivered
};

} // namespace vardex
