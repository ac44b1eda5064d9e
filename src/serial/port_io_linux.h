#pragma once
// The few POSIX/Linux calls the serial port needs, and nothing above them.
// Every function reports failure through its result and errno; none throws.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "serial/comm_events.h"

namespace vardex::posix {

// The line as the port is told to run it; Parity and StopBits carry the
// ordinals of TParity and TStopBit.
struct TLineSetting {
    uint32_t BaudRate = 9600;
    uint8_t ByteSize = 8;
    uint8_t Parity = 0;
    uint8_t StopBits = 0;
};

// The line as the device reports it (for checks and diagnostics).
struct TLineReport {
    TLineSetting Setting;
    bool Raw = false;          // no input, output or local processing at all
    bool FlowControl = false;  // CRTSCTS, IXON or IXOFF on
    bool LocalAndRead = false; // CLOCAL and CREAD on
};

// Opens a terminal device read/write, non-blocking, close-on-exec, and
// claims it exclusively (advisory lock plus TIOCEXCL). -1 and errno on failure;
// a lock held elsewhere reads as EBUSY.
int OpenExclusive(const std::string& Path);
void CloseExclusive(int Fd);

// Read-modify-write of the line setting: raw 8-bit, no flow control,
// CLOCAL|CREAD, then DTR and RTS off. A setting the device cannot take
// (no speed, unknown size/parity/stop bits) leaves the line as it was.
bool ApplyLineSetting(int Fd, const TLineSetting& Setting);
bool ReadLineSetting(int Fd, TLineReport& Report);

bool FlushBoth(int Fd);
void ClearDtr(int Fd);
void ClearRts(int Fd);
// Raises or drops DTR (TIOCM_DTR) or RTS (TIOCM_RTS): 0, or the system's error
// (a pseudo-terminal has no modem lines).
int SetModemBit(int Fd, int Bit, bool Raise);
// Samples what the device offers of its modem lines (TIOCMGET, a USB
// transfer on many adapters) and of its counters (TIOCGICOUNT, a copy).
TLineSample SampleLine(int Fd, bool Modem = true, bool Counters = true);

// Read and write that never wait: the count moved, or -1 with errno
// (EAGAIN when nothing can move now).
ssize_t ReadSome(int Fd, char* Buffer, size_t Count);
ssize_t WriteSome(int Fd, const char* Buffer, size_t Count);

// A level signal on an eventfd: raised stays raised until cleared.
int MakeSignal();
void RaiseSignal(int Fd);
void ClearSignal(int Fd);
void CloseSignal(int Fd);

struct TWaitResult {
    bool Stop = false;   // the stop signal is raised
    bool Kick = false;   // the kick signal is raised
    bool Input = false;  // bytes to read
    bool Output = false; // room to write (only asked for with WantOutput)
    bool HangUp = false; // the device is gone
    bool Failed = false; // the wait itself failed
};

// Waits on the port and two signals; TimeoutMs < 0 waits without limit.
TWaitResult WaitForPort(int PortFd, bool WantOutput, int StopFd, int KickFd, int TimeoutMs);
// Waits up to TimeoutMs for room to write; false on time-out or hang-up.
bool WaitWritable(int PortFd, int TimeoutMs);

// Best-effort nice value of the calling thread.
void SetThreadNice(int Nice);

} // namespace vardex::posix
