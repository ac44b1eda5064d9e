#pragma once
// The serial ports of this machine, as the kernel's sysfs shows them.
#include <string>
#include <vector>

namespace vardex {

// Where the system's trees are; tests point them at a fake tree.
struct TSystemRoots {
    std::string Sys = "/sys";
    std::string Dev = "/dev";
    std::string Proc = "/proc";
};

struct TSerialPortInfo {
    std::string Device;               // /dev/ttyUSB0
    std::string StableName;           // /dev/serial/by-id/..., empty when there is none
    std::string Driver;               // ftdi_sio, serial8250...
    std::string UsbId;                // vendor:product of a USB adapter, empty otherwise
    std::string UsbSerial;            // the adapter's serial number, empty when unknown
    bool HasHardware = true;          // false for the legacy ttyS nodes that answer nothing
    std::vector<std::string> Holders; // "1234 (minicom)" for every process that has it open
};

// Every serial port, sorted by device file; the legacy nodes without hardware
// only when All is set.
std::vector<TSerialPortInfo> ListSerialPorts(bool All, const TSystemRoots& Roots = {});

// The processes that hold DevicePath open, as "pid (program)".
std::vector<std::string> ProcessesHolding(const std::string& DevicePath, const TSystemRoots& Roots = {});

// One line for --list-ports.
std::string DescribeSerialPort(const TSerialPortInfo& Port);

// A menu port ("COM2") that $VARDEX_COMn sends to another device file.
struct TPortMapping {
    std::string Name;   // COM2
    std::string Device; // the file the variable names
    bool DeviceExists = true;
};

// The menu ports remapped by the environment, COM1 first; none on Windows.
std::vector<TPortMapping> RemappedMenuPorts();

// One line for --list-ports: "COM2 -> /dev/pts/5 (VARDEX_COM2)".
std::string DescribePortMapping(const TPortMapping& Mapping);

} // namespace vardex
