/*
 * Builds the lines shown for a failed open, from the general to the particular: what the port name
 * stands for, the system's own text, then the platform's hint if it has one. The port list is a
 * text of its own, which the platform hints use when the device is missing.
 */
#include "serial/open_diagnosis.h"

#include "platform/error_text.h"

namespace vardex {

std::string PortsOnThisMachine(const TSystemRoots& Roots)
{
    const auto Ports = ListSerialPorts(false, Roots);
    if (Ports.empty()) return "No serial port found on this machine";
    std::string Text = "Serial ports on this machine:";
    for (const auto& Found : Ports) Text += " " + Found.Device;
    return Text;
}

std::vector<std::string> DescribeOpenFailure(const std::string& Port, const std::string& DevicePath, int SystemError,
                                             const TSystemRoots& Roots)
{
    std::vector<std::string> Lines;
    if (Port != DevicePath) Lines.push_back(Port + " is " + DevicePath);
    // Without an error code only the name line can remain, so the result may be empty.
    if (SystemError == 0) return Lines;
    Lines.push_back(DevicePath + ": " + SystemErrorText(SystemError));
    if (std::string Hint = OpenFailureHint(Port, DevicePath, SystemError, Roots); !Hint.empty())
        Lines.push_back(std::move(Hint));
    return Lines;
}

} // namespace vardex
