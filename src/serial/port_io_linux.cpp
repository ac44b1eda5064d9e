// Linux only: termios2 (TCGETS2/TCSETS2) sets any speed, standard or not.
// <termios.h> must not be included next to <asm/termbits.h>.
#include "serial/port_io_linux.h"

#include <asm/termbits.h>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vardex::posix {

namespace {

// One table row serves both directions, from rate to termios code and back.
struct TSpeed {
    uint32_t Baud;
    tcflag_t Code;
};

constexpr TSpeed StandardSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Standard speeds keep their code (what older drivers understand);
// any other speed goes to the driver as BOTHER with the exact rate.
tcflag_t SpeedCode(uint32_t Baud)
{
    for (const TSpeed& Speed : StandardSpeeds)
        if (Speed.Baud == Baud) return Speed.Code;
    return BOTHER;
}

// Exact counts only under BOTHER; 0 means a code that the table does not hold, B0 among them.
uint32_t BaudFromCode(tcflag_t Code, speed_t Exact)
{
    if (Code == BOTHER) return Exact;
    for (const TSpeed& Speed : StandardSpeeds)
        if (Speed.Code == Code) return Speed.Baud;
    return 0;
}

bool SizeFlag(uint8_t ByteSize, tcflag_t& Flag)
{
    switch (ByteSize) {
    case 5: Flag = CS5; return true;
    case 6: Flag = CS6; return true;
    case 7: Flag = CS7; return true;
    case 8: Flag = CS8; return true;
    default: return false;
    }
}

// Ordinals: none, odd, even, mark, space.
bool ParityFlags(uint8_t Parity, tcflag_t& Flags)
{
    // With CMSPAR the parity bit is fixed, and PARODD chooses its value: set for mark (1), clear
    // for space (0).
    switch (Parity) {
    case 0: Flags = 0; return true;
    case 1: Flags = PARENB | PARODD; return true;
    case 2: Flags = PARENB; return true;
    case 3: Flags = PARENB | CMSPAR | PARODD; return true;
    case 4: Flags = PARENB | CMSPAR; return true;
    default: return false;
    }
}

// Ordinals: one, one and a half, two. Linux has no 1.5 stop bits; CSTOPB is
// the nearest, and a 16550-class UART sends 1.5 for it with 5 data bits.
bool StopFlags(uint8_t StopBits, tcflag_t& Flags)
{
    switch (StopBits) {
    case 0: Flags = 0; return true;
    case 1:
    case 2: Flags = CSTOPB; return true;
    default: return false;
    }
}

// Starts the call again when a signal interrupts it. After any other failure errno is left for the
// caller to read.
int Ioctl(int Fd, unsigned long Request, void* Argument)
{
    int Result;
    do Result = ::ioctl(Fd, Request, Argument);
    while (Result < 0 && errno == EINTR);
    return Result;
}

void ClearModemBit(int Fd, int Bit)
{
    // Pseudo-terminals have no modem lines: the failure is expected there.
    Ioctl(Fd, TIOCMBIC, &Bit);
}

} // namespace

// Returns the descriptor, or -1 with errno telling the reason. The three checks run in order and
// stop at the first failure, so a port locked elsewhere is reported as EBUSY before its settings
// are asked for, and a file that is no terminal fails at TCGETS2.
int OpenExclusive(const std::string& Path)
{
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming the controlling terminal of the process.
    const int Fd = ::open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) return -1;
    int Failure = 0;
    struct termios2 Probe {};
    // TIOCEXCL does not stop a privileged process; the lock stops everyone
    // who asks for it, this program included.
    if (::flock(Fd, LOCK_EX | LOCK_NB) < 0)
        Failure = (errno == EWOULDBLOCK) ? EBUSY : errno;
    else if (Ioctl(Fd, TCGETS2, &Probe) < 0)
        Failure = errno;
    else if (Ioctl(Fd, TIOCEXCL, nullptr) < 0)
        Failure = errno;
    // The reason is kept in a variable because close may overwrite errno.
    if (Failure != 0) {
        ::close(Fd);
        errno = Failure;
        return -1;
    }
    return Fd;
}

// The exclusive mark belongs to the terminal and not to the descriptor, so it is taken back while
// the descriptor can still reach it. A negative descriptor is ignored.
void CloseExclusive(int Fd)
{
    if (Fd < 0) return;
    Ioctl(Fd, TIOCNXCL, nullptr);
    ::close(Fd);
}

// Checks the whole setting before touching the device: a bad value gives EINVAL and changes
// nothing. False after that means the driver refused, with its errno.
bool ApplyLineSetting(int Fd, const TLineSetting& Setting)
{
    tcflag_t Size, Parity, Stop;
    if (Setting.BaudRate == 0 || !SizeFlag(Setting.ByteSize, Size) || !ParityFlags(Setting.Parity, Parity) ||
        !StopFlags(Setting.StopBits, Stop)) {
        errno = EINVAL;
        return false;
    }
    struct termios2 Line {};
    // Starting from the current state keeps the control flags that are not named below.
    if (Ioctl(Fd, TCGETS2, &Line) < 0) return false;
    Line.c_iflag = 0; // no parity check, no marks, no break handling, no XON/XOFF, no CR/LF mapping
    Line.c_oflag = 0;
    Line.c_lflag = 0;
    // Size and speed are codes of several bits, so the old ones must go first: CS7 added to a
    // leftover CS8 would still read as CS8. With CIBAUD zero the input speed follows the output
    // speed.
    Line.c_cflag &= ~(CBAUD | CIBAUD | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CLOCAL makes the driver ignore the carrier line, and CREAD turns the receiver on.
    Line.c_cflag |= SpeedCode(Setting.BaudRate) | Size | Parity | Stop | CLOCAL | CREAD;
    // The driver needs these numbers for BOTHER, where the code itself carries no rate.
    Line.c_ispeed = Setting.BaudRate;
    Line.c_ospeed = Setting.BaudRate;
    // At least one byte per read: on a non-blocking descriptor an empty queue then gives EAGAIN,
    // distinct from the 0 of a hang-up.
    Line.c_cc[VMIN] = 1;
    Line.c_cc[VTIME] = 0;
    if (Ioctl(Fd, TCSETS2, &Line) < 0) return false;
    // Opening a terminal commonly raises both lines, so they are lowered once the setting is in
    // place. A failure here does not change the result.
    ClearDtr(Fd);
    ClearRts(Fd);
    return true;
}

// The reverse of ApplyLineSetting, read from the driver, so it shows what was accepted and not
// what was asked for.
bool ReadLineSetting(int Fd, TLineReport& Report)
{
    struct termios2 Line {};
    if (Ioctl(Fd, TCGETS2, &Line) < 0) return false;
    TLineSetting& S = Report.Setting;
    S.BaudRate = BaudFromCode(Line.c_cflag & CBAUD, Line.c_ospeed);
    switch (Line.c_cflag & CSIZE) {
    case CS5: S.ByteSize = 5; break;
    case CS6: S.ByteSize = 6; break;
    case CS7: S.ByteSize = 7; break;
    default: S.ByteSize = 8; break;
    }
    const tcflag_t P = Line.c_cflag & (PARENB | PARODD | CMSPAR);
    // The ordinals of ParityFlags backwards: PARENB and CMSPAR without PARODD give 4, space.
    // Without PARENB the other two bits mean nothing.
    S.Parity = !(P & PARENB) ? 0 : (P & CMSPAR) ? ((P & PARODD) ? 3 : 4) : ((P & PARODD) ? 1 : 2);
    // One and a half stop bits were set as CSTOPB too, so ordinal 1 comes back as 2.
    S.StopBits = (Line.c_cflag & CSTOPB) ? 2 : 0;
    Report.Raw = Line.c_iflag == 0 && Line.c_oflag == 0 && Line.c_lflag == 0;
    Report.FlowControl = (Line.c_cflag & CRTSCTS) || (Line.c_iflag & (IXON | IXOFF));
    Report.LocalAndRead = (Line.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD);
    return true;
}

// TCFLSH takes the queue selector as the argument's value and not through a pointer, hence the
// casts.
bool FlushBoth(int Fd) { return Ioctl(Fd, TCFLSH, reinterpret_cast<void*>(static_cast<long>(TCIOFLUSH))) == 0; }

void ClearDtr(int Fd) { ClearModemBit(Fd, TIOCM_DTR); }
void ClearRts(int Fd) { ClearModemBit(Fd, TIOCM_RTS); }

// Changes the one given line and leaves the others alone. Returns 0 or the errno value, not -1.
int SetModemBit(int Fd, int Bit, bool Raise) { return Ioctl(Fd, Raise ? TIOCMBIS : TIOCMBIC, &Bit) == 0 ? 0 : errno; }

// The two halves are independent: either can be left out or refused by the driver, and its Has
// flag is set only when the values were really read.
TLineSample SampleLine(int Fd, bool Modem, bool Counters)
{
    TLineSample Sample;
    int Bits = 0;
    if (Modem && Ioctl(Fd, TIOCMGET, &Bits) == 0) {
        Sample.HasModem = true;
        if (Bits & TIOCM_CTS) Sample.ModemStatus |= MS_CTS_ON;
        if (Bits & TIOCM_DSR) Sample.ModemStatus |= MS_DSR_ON;
        if (Bits & TIOCM_RI) Sample.ModemStatus |= MS_RING_ON;
        if (Bits & TIOCM_CD) Sample.ModemStatus |= MS_RLSD_ON;
    }
    struct serial_icounter_struct Count {};
    if (Counters && Ioctl(Fd, TIOCGICOUNT, &Count) == 0) {
        Sample.HasCounters = true;
        TLineCounters& C = Sample.Counters;
        // As unsigned values the counters can wrap and still be compared by difference: from
        // 4294967295 to 1 is a step of 2.
        C.Cts = static_cast<uint32_t>(Count.cts);
        C.Dsr = static_cast<uint32_t>(Count.dsr);
        C.Ring = static_cast<uint32_t>(Count.rng);
        C.Rlsd = static_cast<uint32_t>(Count.dcd);
        C.Frame = static_cast<uint32_t>(Count.frame);
        C.Overrun = static_cast<uint32_t>(Count.overrun);
        C.Parity = static_cast<uint32_t>(Count.parity);
        C.BufferOverrun = static_cast<uint32_t>(Count.buf_overrun);
    }
    return Sample;
}

ssize_t ReadSome(int Fd, char* Buffer, size_t Count)
{
    ssize_t Result;
    do Result = ::read(Fd, Buffer, Count);
    while (Result < 0 && errno == EINTR);
    return Result;
}

// The driver may take fewer bytes than offered, so the caller has to keep the rest and offer it
// again.
ssize_t WriteSome(int Fd, const char* Buffer, size_t Count)
{
    ssize_t Result;
    do Result = ::write(Fd, Buffer, Count);
    while (Result < 0 && errno == EINTR);
    return Result;
}

// An eventfd adds up its raises, so several before a clear count as one signal.
int MakeSignal() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void RaiseSignal(int Fd)
{
    const uint64_t One = 1;
    // EAGAIN only when the counter is near overflow: it is raised anyway.
    [[maybe_unused]] ssize_t Ignored = ::write(Fd, &One, sizeof One);
}

// One read resets the counter to zero; with nothing raised it returns at once, because the
// descriptor is non-blocking.
void ClearSignal(int Fd)
{
    uint64_t Value;
    [[maybe_unused]] ssize_t Ignored = ::read(Fd, &Value, sizeof Value);
}

void CloseSignal(int Fd)
{
    if (Fd >= 0) ::close(Fd);
}

// Sleeps until the port, the stop signal or the kick has something, or the time is up; a negative
// timeout has no limit. Output is watched only on request, since a port with room to write would
// end each wait immediately.
TWaitResult WaitForPort(int PortFd, bool WantOutput, int StopFd, int KickFd, int TimeoutMs)
{
    pollfd Fds[3] = {
        {PortFd, static_cast<short>(POLLIN | (WantOutput ? POLLOUT : 0)), 0},
        {StopFd, POLLIN, 0},
        {KickFd, POLLIN, 0},
    };
    TWaitResult Result;
    const int Ready = ::poll(Fds, std::size(Fds), TimeoutMs);
    if (Ready < 0) {
        // An interrupted wait is not a failure, so the caller can simply wait again.
        Result.Failed = (errno != EINTR);
        return Result;
    }
    const short Port = Fds[0].revents;
    // These conditions are reported by poll without being asked for, and can come together with
    // POLLIN while bytes are still unread.
    Result.HangUp = (Port & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    Result.Input = (Port & POLLIN) != 0;
    Result.Output = (Port & POLLOUT) != 0;
    Result.Stop = (Fds[1].revents & POLLIN) != 0;
    Result.Kick = (Fds[2].revents & POLLIN) != 0;
    return Result;
}

bool WaitWritable(int PortFd, int TimeoutMs)
{
    pollfd Fd{PortFd, POLLOUT, 0};
    int Ready;
    // A wait interrupted by a signal starts over with the full timeout, so the total can exceed
    // TimeoutMs.
    do Ready = ::poll(&Fd, 1, TimeoutMs);
    while (Ready < 0 && errno == EINTR);
    return Ready > 0 && (Fd.revents & POLLOUT) && !(Fd.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// On Linux the nice value belongs to the thread, so passing the thread id changes the calling
// thread alone.
void SetThreadNice(int Nice)
{
    // Raising needs privileges; without them the thread keeps its nice value.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), Nice);
}

} // namespace vardex::posix
