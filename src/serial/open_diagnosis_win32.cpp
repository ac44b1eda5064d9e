/*
 * Picks a hint by the Windows error code of the failed open, falling back to an empty string for
 * other codes; the device path is not needed, since the texts name the port itself.
 */
#include "serial/open_diagnosis.h"

#include <windows.h>

namespace vardex {

std::string OpenFailureHint(const std::string& Port, const std::string&, int SystemError, const TSystemRoots& Roots)
{
    switch (SystemError) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        // Windows opens a port for one program at a time.
        return Port + " is in use by another program: close it there first";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return PortsOnThisMachine(Roots);
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED: return "No hardware answers behind " + Port;
    default: return {};
    }
}

} // namespace vardex
