#pragma once
// What a healthy run of examples/script.ini against the simulated device's
// defaults shows in the status list, from the handshake to completion.
#include <string>
#include <vector>

namespace vardex::test {

inline const std::vector<std::string> ExampleRunStatusLines = {
    "Start the device while pushing the ENTER button",
    "Verify Device Type",
    "Boot Checksum : E000",
    "Device ID : 1A2B",
    "Updating the example device",
    "Erase Extended Boot",
    "Upload Extended Boot",
    "Verify Checksum",
    "Erase Bank0",
    "Upload Bank0",
    "Verify Bank0",
    "Erase Bank3",
    "Upload Bank3",
    "Verify Bank3",
    "Extract ID Keyb",
    "ID Number : 03",
    "Reset",
    "Program operation completed",
};

} // namespace vardex::test
