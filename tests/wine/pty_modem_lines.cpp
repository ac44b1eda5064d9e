// LD_PRELOAD library for Wine driving a pseudo-terminal as a COM port. Wine's
// WaitCommEvent reads the modem lines (TIOCMGET) when it starts and at each of
// its polls, and gives up when that fails, as it always does on a pty slave.
// For pty slaves only: TIOCMGET reports DTR, RTS, CTS, DSR and CD up; TIOCMSET,
// TIOCMBIS and TIOCMBIC succeed and change nothing; TIOCGICOUNT answers as a
// UART that has seen no line error. Other calls go to the real ones. Received
// bytes need nothing here: Wine tells them by TIOCINQ, which a pty answers.
#include <cstdarg>
#include <dlfcn.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

constexpr unsigned PtySlaveMajor = 136; // to 143
constexpr int ModemLines = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;

bool IsPtySlave(int Fd)
{
    struct stat Info {};
    if (::fstat(Fd, &Info) != 0 || !S_ISCHR(Info.st_mode)) return false;
    return major(Info.st_rdev) >= PtySlaveMajor && major(Info.st_rdev) < PtySlaveMajor + 8;
}

} // namespace

extern "C" int ioctl(int Fd, unsigned long Request, ...)
{
    va_list Arguments;
    va_start(Arguments, Request);
    void* Argument = va_arg(Arguments, void*);
    va_end(Arguments);
    using TIoctl = int (*)(int, unsigned long, ...);
    static const auto Next = reinterpret_cast<TIoctl>(::dlsym(RTLD_NEXT, "ioctl"));
    const bool Faked = Request == TIOCMGET || Request == TIOCMSET || Request == TIOCMBIS || Request == TIOCMBIC ||
                       Request == TIOCGICOUNT;
    if (!Faked || !IsPtySlave(Fd)) return Next(Fd, Request, Argument);
    if (Request == TIOCMGET) *static_cast<int*>(Argument) = ModemLines;
    if (Request == TIOCGICOUNT) *static_cast<serial_icounter_struct*>(Argument) = serial_icounter_struct{};
    return 0;
}
