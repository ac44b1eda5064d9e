// The serial ports as Windows lists them in its device map.
#include "serial/port_list.h"

#include <algorithm>

#include <windows.h>

namespace vardex {

std::vector<std::string> ProcessesHolding(const std::string&, const TSystemRoots&)
{
    return {}; // Windows does not tell who holds a port
}

std::vector<TSerialPortInfo> ListSerialPorts(bool, const TSystemRoots&)
{
    std::vector<TSerialPortInfo> Ports;
    HKEY Key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &Key) != ERROR_SUCCESS)
        return Ports;
    for (DWORD Index = 0;; ++Index) {
        char Name[256];
        DWORD NameSize = sizeof Name;
        BYTE Data[256];
        DWORD DataSize = sizeof Data - 1;
        DWORD Type = 0;
        if (RegEnumValueA(Key, Index, Name, &NameSize, nullptr, &Type, Data, &DataSize) != ERROR_SUCCESS) break;
        if (Type != REG_SZ) continue;
        Data[DataSize] = 0;
        TSerialPortInfo Port;
        Port.Device = reinterpret_cast<const char*>(Data); // COM3
        Port.Driver = std::string(Name, NameSize);         // \Device\Serial0, \Device\VCP0...
        Ports.push_back(std::move(Port));
    }
    RegCloseKey(Key);
    // COM2 before COM10.
    std::sort(Ports.begin(), Ports.end(), [](const TSerialPortInfo& A, const TSerialPortInfo& B) {
        return A.Device.size() != B.Device.size() ? A.Device.size() < B.Device.size() : A.Device < B.Device;
    });
    return Ports;
}

} // namespace vardex
