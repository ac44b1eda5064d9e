/*
 * Builds the text of a port listing and finds the menu ports that the environment redirects.
 * RemappedMenuPorts puts each menu number through the functions of port_names and keeps the
 * redirected ones; DescribePortMapping then words one such entry, while DescribeSerialPort words
 * one record of the kind ListSerialPorts returns.
 */
#include "serial/port_list.h"

#include <filesystem>

#include "serial/port_names.h"

namespace vardex {

std::string DescribeSerialPort(const TSerialPortInfo& Port)
{
    std::string Line = Port.Device;
    if (!Port.StableName.empty()) Line += "  " + Port.StableName;
    Line += "  driver " + (Port.Driver.empty() ? std::string("unknown") : Port.Driver);
    if (!Port.UsbId.empty()) Line += "  usb " + Port.UsbId;
    if (!Port.UsbSerial.empty()) Line += "  serial " + Port.UsbSerial;
    if (!Port.HasHardware) Line += "  (no hardware)";
    if (!Port.Holders.empty()) {
        Line += "  in use by";
        for (const std::string& Holder : Port.Holders) Line += " " + Holder;
    }
    return Line;
}

std::vector<TPortMapping> RemappedMenuPorts()
{
    std::vector<TPortMapping> Mappings;
    for (int Number = 1; Number <= MenuPortCount; ++Number) {
        const std::string Name = MenuPortName(Number);
        if (!PortIsRemapped(Name)) continue;
        TPortMapping Mapping{Name, DevicePathForPort(Name)};
        // Given an error_code, exists() answers false on a failed check instead of throwing, so a
        // path that cannot be examined is listed as "no such file".
        std::error_code Error;
        Mapping.DeviceExists = std::filesystem::exists(Mapping.Device, Error);
        Mappings.push_back(std::move(Mapping));
    }
    return Mappings;
}

std::string DescribePortMapping(const TPortMapping& Mapping)
{
    // A variable left over from another setup is the usual cause of "No such file" on COMn.
    return Mapping.Name + " -> " + Mapping.Device + " (VARDEX_" + Mapping.Name +
           (Mapping.DeviceExists ? ")" : "; no such file)");
}

} // namespace vardex
