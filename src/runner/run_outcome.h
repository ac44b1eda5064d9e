#pragma once
#include <cstdint>

namespace vardex {

// How the last run ended; front ends turn it into exit statuses and notices.
enum class TRunOutcome : uint8_t {
    None,           // no run has ended yet
    Completed,      // "Program operation completed"
    CheckFailed,    // the script or its files were found bad before the port opened
    PortFailed,     // the port could not be opened
    RunFailed,      // the device refused or failed, or a line failed during the run
    NoAnswer,       // "No answer from device"
    ConnectionLost, // "Connection lost on ..."
    Stopped,        // STOP, or a signal in the command line
};

} // namespace vardex
