#include "serial/port_list.h"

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

} // namespace vardex
