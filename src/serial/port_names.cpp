#include <cstdlib>

#include "serial/ComPort.h"

namespace vardex {

std::string DevicePathForPort(const std::string& Port)
{
    if (Port.find('/') != std::string::npos)
        return Port;
    if (Port.size() == 4 && Port.compare(0, 3, "COM") == 0 && Port[3] >= '1' && Port[3] <= '9') {
        const std::string Variable = "VARDEX_" + Port;
        if (const char* Device = std::getenv(Variable.c_str()); Device != nullptr && *Device != '\0')
            return Device;
        return "/dev/ttyS" + std::string(1, static_cast<char>(Port[3] - 1));
    }
    // Other names are device names under /dev (ttyUSB0); an empty name opens nothing.
    return Port.empty() ? Port : "/dev/" + Port;
}

} // namespace vardex
