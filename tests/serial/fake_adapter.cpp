// LD_PRELOAD library: pseudo-terminal slaves answer the serial ioctls as an
// FTDI-type USB adapter does. TIOCGSERIAL/TIOCSSERIAL keep a flag word;
// TIOCMGET costs a USB control transfer (VARDEX_FAKE_ADAPTER_TIOCMGET_US,
// default 1000 microseconds); TIOCGICOUNT gives counters that never move.
// VARDEX_FAKE_ADAPTER_LOG names a file that gets one line per change of the
// low-latency flag ("low_latency 1", "low_latency 0") and, at exit, the
// number of TIOCMGET calls ("tiocmget N"). VARDEX_FAKE_ADAPTER_REFUSE=1
// makes TIOCSSERIAL fail with EPERM, as some drivers do. Once the far end
// has hung up, TIOCMGET and TIOCGICOUNT fail with EIO, as they do on an
// adapter that was unplugged. Preloaded into Wine, it lets WaitCommEvent work
// on a COM port that is a pseudo-terminal, and end when the device goes.
// DTR and RTS are kept as TIOCMBIS, TIOCMBIC and TIOCMSET leave them and
// read back by TIOCMGET; VARDEX_FAKE_ADAPTER_LINES names a file that gets a
// line per such call, "<microseconds, monotonic clock> dtr <0|1> rts <0|1>",
// which a simulated device can follow as its power and boot button.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

constexpr unsigned PtySlaveMajor = 136;

std::atomic<int> Flags{0};
std::atomic<long> ModemReads{0};
constexpr int ControlLines = TIOCM_DTR | TIOCM_RTS;
std::atomic<int> Controlled{0};

bool HungUp(int Fd)
{
    pollfd Probe{Fd, POLLIN, 0};
    return ::poll(&Probe, 1, 0) == 1 && (Probe.revents & POLLHUP) != 0;
}

bool IsPtySlave(int Fd)
{
    struct stat Info {};
    return ::fstat(Fd, &Info) == 0 && S_ISCHR(Info.st_mode) && major(Info.st_rdev) >= PtySlaveMajor &&
           major(Info.st_rdev) < PtySlaveMajor + 8;
}

void Record(const char* Format, long Value)
{
    const char* Path = std::getenv("VARDEX_FAKE_ADAPTER_LOG");
    if (!Path) return;
    if (FILE* Log = std::fopen(Path, "a")) {
        std::fprintf(Log, Format, Value);
        std::fclose(Log);
    }
}

void UsbTransfer()
{
    const char* Cost = std::getenv("VARDEX_FAKE_ADAPTER_TIOCMGET_US");
    const long Us = Cost ? std::atol(Cost) : 1000;
    if (Us <= 0) return;
    const timespec Pause{Us / 1000000, (Us % 1000000) * 1000};
    ::nanosleep(&Pause, nullptr);
}

void RecordLines(int Bits)
{
    const char* Path = std::getenv("VARDEX_FAKE_ADAPTER_LINES");
    if (!Path) return;
    timespec Now{};
    ::clock_gettime(CLOCK_MONOTONIC, &Now);
    if (FILE* Log = std::fopen(Path, "a")) {
        std::fprintf(Log, "%lld dtr %d rts %d\n", static_cast<long long>(Now.tv_sec) * 1000000 + Now.tv_nsec / 1000,
                     (Bits & TIOCM_DTR) ? 1 : 0, (Bits & TIOCM_RTS) ? 1 : 0);
        std::fclose(Log);
    }
}

struct TReport {
    ~TReport() { Record("tiocmget %ld\n", ModemReads.load()); }
} Report;

} // namespace

extern "C" int ioctl(int Fd, unsigned long Request, ...)
{
    va_list Arguments;
    va_start(Arguments, Request);
    void* Argument = va_arg(Arguments, void*);
    va_end(Arguments);
    using TIoctl = int (*)(int, unsigned long, ...);
    static const auto Real = reinterpret_cast<TIoctl>(::dlsym(RTLD_NEXT, "ioctl"));
    if (!IsPtySlave(Fd)) return Real(Fd, Request, Argument);
    switch (Request) {
    case TIOCGSERIAL: {
        auto* Serial = static_cast<serial_struct*>(Argument);
        *Serial = serial_struct{};
        Serial->type = PORT_16550A;
        Serial->flags = Flags.load();
        return 0;
    }
    case TIOCSSERIAL: {
        if (const char* Refuse = std::getenv("VARDEX_FAKE_ADAPTER_REFUSE"); Refuse && Refuse[0] == '1') {
            errno = EPERM;
            return -1;
        }
        const int New = static_cast<serial_struct*>(Argument)->flags;
        const int Old = Flags.exchange(New);
        if ((Old ^ New) & ASYNC_LOW_LATENCY) Record("low_latency %ld\n", (New & ASYNC_LOW_LATENCY) ? 1 : 0);
        return 0;
    }
    case TIOCMGET:
        ++ModemReads;
        if (HungUp(Fd)) {
            errno = EIO;
            return -1;
        }
        UsbTransfer();
        *static_cast<int*>(Argument) = TIOCM_CTS | TIOCM_DSR | TIOCM_CD | Controlled.load();
        return 0;
    case TIOCMBIS: {
        const int Bits = *static_cast<int*>(Argument) & ControlLines;
        RecordLines(Controlled.fetch_or(Bits) | Bits);
        return 0;
    }
    case TIOCMBIC: {
        const int Bits = *static_cast<int*>(Argument) & ControlLines;
        RecordLines(Controlled.fetch_and(~Bits) & ~Bits);
        return 0;
    }
    case TIOCMSET: {
        const int Bits = *static_cast<int*>(Argument) & ControlLines;
        Controlled = Bits;
        RecordLines(Bits);
        return 0;
    }
    case TIOCGICOUNT:
        if (HungUp(Fd)) {
            errno = EIO;
            return -1;
        }
        *static_cast<serial_icounter_struct*>(Argument) = serial_icounter_struct{};
        return 0;
    default: return Real(Fd, Request, Argument);
    }
}
