/*
 * Translates the names a user gives a port into one canonical form and into the device path to
 * open, with one set of rules for Windows and another for other systems. Outside Windows the
 * canonical form, the acceptance test, the path and the remap test all rest on MenuPortNumber; on
 * Windows the first two rest on the wider WindowsComNumber. Nothing is cached: outside Windows the
 * path of a menu port is looked up in the environment each time.
 */
#include "serial/port_names.h"

#include <cstdlib>

namespace vardex {

namespace {

bool StartsWithCom(const std::string& Name)
{
    const auto Upper = [](char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C; };
    return Name.size() >= 3 && Upper(Name[0]) == 'C' && Upper(Name[1]) == 'O' && Upper(Name[2]) == 'M';
}

#ifdef _WIN32
constexpr const char* DevicePrefix = "\\\\.\\";

// "COM1".."COM255", in any case -> 1..255, the names Windows gives serial
// ports; else 0.
int WindowsComNumber(const std::string& Name)
{
    // At most three digits get past this test, so Number cannot overflow; refusing a leading zero
    // keeps "COM01" from passing as COM1.
    if (Name.size() < 4 || Name.size() > 6 || !StartsWithCom(Name) || Name[3] == '0') return 0;
    int Number = 0;
    for (std::size_t I = 3; I < Name.size(); ++I) {
        if (Name[I] < '0' || Name[I] > '9') return 0;
        Number = Number * 10 + (Name[I] - '0');
    }
    return Number <= 255 ? Number : 0;
}
#endif

} // namespace

int MenuPortNumber(const std::string& Name)
{
    // The length test comes first so that Name[3] exists; "COM0" and "COM10" both give 0.
    if (Name.size() == 4 && StartsWithCom(Name) && Name[3] >= '1' && Name[3] <= '9') return Name[3] - '0';
    return 0;
}

std::string MenuPortName(int Number) { return "COM" + std::to_string(Number); }

#ifdef _WIN32

const char* const PortNameRule = "COM1 to COM255, or \\\\.\\ and a device name";

std::string CanonicalPortName(const std::string& Name)
{
    const int Number = WindowsComNumber(Name);
    return Number != 0 ? "COM" + std::to_string(Number) : Name;
}

bool PortNameAccepted(const std::string& Name)
{
    return WindowsComNumber(Name) != 0 || (Name.size() > 4 && Name.compare(0, 4, DevicePrefix) == 0);
}

std::string DevicePathForPort(const std::string& Port)
{
    if (Port.empty() || Port.compare(0, 4, DevicePrefix) == 0) return Port;
    return DevicePrefix + CanonicalPortName(Port);
}

bool PortIsRemapped(const std::string&) { return false; }

#else

const char* const PortNameRule = "COM1 to COM9, or a device path";

std::string CanonicalPortName(const std::string& Name)
{
    const int Number = MenuPortNumber(Name);
    return Number != 0 ? MenuPortName(Number) : Name;
}

bool PortNameAccepted(const std::string& Name)
{
    return MenuPortNumber(Name) != 0 || Name.find('/') != std::string::npos;
}

std::string DevicePathForPort(const std::string& Port)
{
    if (Port.find('/') != std::string::npos) return Port;
    if (const int Number = MenuPortNumber(Port); Number != 0) {
        // The variable's name is always upper case, whatever case the port was given in.
        const std::string Variable = "VARDEX_" + MenuPortName(Number);
        // A variable set to nothing counts as unset: COM3 then gives /dev/ttyS2.
        if (const char* Device = std::getenv(Variable.c_str()); Device != nullptr && *Device != '\0') return Device;
        return "/dev/ttyS" + std::to_string(Number - 1);
    }
    // Other names are device names under /dev (ttyUSB0); an empty name opens nothing.
    return Port.empty() ? Port : "/dev/" + Port;
}

bool PortIsRemapped(const std::string& Port)
{
    const int Number = MenuPortNumber(Port);
    // The paths are compared as text: a variable that names the usual device is no remap, but one
    // that names a link to it is.
    return Number != 0 && DevicePathForPort(Port) != "/dev/ttyS" + std::to_string(Number - 1);
}

#endif

} // namespace vardex
