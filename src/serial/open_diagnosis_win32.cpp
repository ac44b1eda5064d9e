#include "serial/open_diagnosis.h"

#include "platform/error_text.h"

#include <windows.h>

namespace vardex {

std::vector<std::string> DescribeOpenFailure(const std::string& Port, const std::string& DevicePath, int SystemError,
                                             const TSystemRoots& Roots)
{
    std::vector<std::string> Lines;
    if (Port != DevicePath) Lines.push_back(Port + " is " + DevicePath);
    if (SystemError == 0) return Lines;
    Lines.push_back(DevicePath + ": " + SystemErrorText(SystemError));
    switch (SystemError) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        // Windows opens a port for one program at a time.
        Lines.push_back(Port + " is in use by another program: close it there first");
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: {
        const auto Ports = ListSerialPorts(false, Roots);
        std::string Text = Ports.empty() ? "No serial port found on this machine" : "Serial ports on this machine:";
        for (const auto& Found : Ports) Text += " " + Found.Device;
        Lines.push_back(Text);
        break;
    }
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED: Lines.push_back("No hardware answers behind " + Port); break;
    default: break;
    }
    return Lines;
}

} // namespace vardex
