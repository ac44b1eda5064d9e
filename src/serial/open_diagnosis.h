#pragma once
// Why a port would not open, and what to do about it, in a few lines.
#include <string>
#include <vector>

#include "serial/port_list.h"

namespace vardex {

// Lines for an operator: the device file behind the port name, the system's
// reason, and a hint for the usual causes (access rights, a port held by
// another program, a missing device, a file that is no terminal).
std::vector<std::string> DescribeOpenFailure(const std::string& Port, const std::string& DevicePath, int SystemError,
                                             const TSystemRoots& Roots = {});

// The hint for an open that failed with SystemError, empty when there is
// none: one implementation per platform.
std::string OpenFailureHint(const std::string& Port, const std::string& DevicePath, int SystemError,
                            const TSystemRoots& Roots);

// "Serial ports on this machine: ..." or that there is none.
std::string PortsOnThisMachine(const TSystemRoots& Roots);

} // namespace vardex
