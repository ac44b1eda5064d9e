#include "serial/low_latency.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vardex {

TLowLatencySeam& LowLatencySeam()
{
    static TLowLatencySeam Seam{[](int Fd, unsigned long Request, void* Argument) {
                                    int Result;
                                    do Result = ::ioctl(Fd, Request, Argument);
                                    while (Result < 0 && errno == EINTR);
                                    return Result;
                                },
                                "/sys/bus/usb-serial/devices"};
    return Seam;
}

const char* const LowLatencyAdviceText =
    "The USB serial adapter's latency timer could not be lowered to 1 ms, so each reply from the device "
    "may wait up to 16 ms in the adapter and the upload takes longer. To let members of the dialout group "
    "lower it, copy contrib/99-vardex-low-latency.rules to /etc/udev/rules.d/, run "
    "\"sudo udevadm control --reload-rules\" and plug the adapter in again "
    "(or give --no-low-latency to leave the adapter as it is).";

namespace {

// The tty's name as the kernel knows it, through any symbolic links.
std::string KernelName(const std::string& DevicePath)
{
    char Resolved[PATH_MAX];
    const std::string Path = ::realpath(DevicePath.c_str(), Resolved) ? std::string(Resolved) : DevicePath;
    const std::string::size_type Slash = Path.rfind('/');
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

bool ReadTimer(const std::string& Path, std::string& Text, long& Ms)
{
    std::ifstream In(Path);
    if (!In) return false;
    std::getline(In, Text);
    char* End = nullptr;
    Ms = std::strtol(Text.c_str(), &End, 10);
    return End != Text.c_str();
}

// Never creates the file: a timer that went away with its adapter stays gone.
bool WriteTimer(const std::string& Path, const std::string& Text)
{
    const int File = ::open(Path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (File < 0) return false;
    const bool Written = ::write(File, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
    return ::close(File) == 0 && Written;
}

} // namespace

void TLowLatency::Enter(int PortFd, const std::string& DevicePath)
{
    Fd = PortFd;
    const TLowLatencySeam& Seam = LowLatencySeam();
    // Pseudo-terminals and some drivers have no such ioctl, others refuse it: either way the port works as is.
    struct serial_struct Serial {};
    if (Seam.Ioctl(Fd, TIOCGSERIAL, &Serial) == 0 && !(Serial.flags & ASYNC_LOW_LATENCY)) {
        Serial.flags |= ASYNC_LOW_LATENCY;
        FlagSet = Seam.Ioctl(Fd, TIOCSSERIAL, &Serial) == 0;
    }
    const std::string Path = Seam.SysfsRoot + "/" + KernelName(DevicePath) + "/latency_timer";
    std::string Text;
    long Ms = 0;
    if (!ReadTimer(Path, Text, Ms) || Ms <= 1) return;
    if (WriteTimer(Path, "1")) {
        TimerPath = Path;
        TimerOriginal = Text;
    } else {
        Refused = true;
    }
}

void TLowLatency::Restore()
{
    const TLowLatencySeam& Seam = LowLatencySeam();
    if (FlagSet) {
        FlagSet = false;
        // Read again: only our flag goes back, whatever else the driver changed meanwhile.
        struct serial_struct Serial {};
        if (Seam.Ioctl(Fd, TIOCGSERIAL, &Serial) == 0) {
            Serial.flags &= ~ASYNC_LOW_LATENCY;
            Seam.Ioctl(Fd, TIOCSSERIAL, &Serial);
        }
    }
    if (!TimerPath.empty()) {
        // Gone with the adapter when it was unplugged: nothing to put back then.
        WriteTimer(TimerPath, TimerOriginal);
        TimerPath.clear();
    }
}

} // namespace vardex
