#pragma once
// Low-latency mode for USB serial adapters: ASYNC_LOW_LATENCY through
// TIOCGSERIAL/TIOCSSERIAL, and the latency timer in sysfs where there is one.
// Whatever was changed on open goes back as it was.
#include <functional>
#include <string>

namespace vardex {

// What the low-latency handling touches of the system; tests swap it.
struct TLowLatencySeam {
    // Only TIOCGSERIAL and TIOCSSERIAL go through here.
    std::function<int(int Fd, unsigned long Request, void* Argument)> Ioctl;
    // Holds <tty>/latency_timer for the adapters that have one.
    std::string SysfsRoot = "/sys/bus/usb-serial/devices";
};

TLowLatencySeam& LowLatencySeam();

// How to let a user write the latency timer; shown once when writing it was refused.
extern const char* const LowLatencyAdviceText;

class TLowLatency {
public:
    // Puts the device in low-latency mode as far as the driver and sysfs let it.
    void Enter(int Fd, const std::string& DevicePath);
    // Puts back what Enter changed; once only, later calls do nothing.
    void Restore();

    // The latency timer stayed above 1 ms because writing it was not permitted.
    bool TimerRefused() const { return Refused; }

private:
    int Fd = -1;
    bool FlagSet = false;      // ASYNC_LOW_LATENCY was off and was turned on
    std::string TimerPath;     // the timer we lowered; empty when untouched
    std::string TimerOriginal; // its value before, as read
    bool Refused = false;
};

} // namespace vardex
