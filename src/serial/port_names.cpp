#include "serial/port_names.h"

#include <cstdlib>

namespace vardex {

int MenuPortNumber(const std::string& Name)
{
    if (Name.size() == 4 && Name.compare(0, 3, "COM") == 0 && Name[3] >= '1' && Name[3] <= '9') return Name[3] - '0';
    return 0;
}

std::string MenuPortName(int Number) { return "COM" + std::to_string(Number); }

std::string DevicePathForPort(const std::string& Port)
{
    if (Port.find('/') != std::string::npos) return Port;
    if (const int Number = MenuPortNumber(Port); Number != 0) {
        const std::string Variable = "VARDEX_" + Port;
        if (const char* Device = std::getenv(Variable.c_str()); Device != nullptr && *Device != '\0') return Device;
        return "/dev/ttyS" + std::to_string(Number - 1);
    }
    // Other names are device names under /dev (ttyUSB0); an empty name opens nothing.
    return Port.empty() ? Port : "/dev/" + Port;
}

} // namespace vardex
