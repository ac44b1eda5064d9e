// The serial ports as the kernel's sysfs shows them.
#include "serial/port_list.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace vardex {

namespace fs = std::filesystem;

namespace {

std::string FirstLineOf(const fs::path& File)
{
    std::ifstream In(File);
    std::string Line;
    std::getline(In, Line);
    while (!Line.empty() && std::isspace(static_cast<unsigned char>(Line.back()))) Line.pop_back();
    return Line;
}

// The last component of the path a sysfs link points to ("ftdi_sio").
std::string LinkName(const fs::path& Link)
{
    std::error_code Error;
    const fs::path Target = fs::read_symlink(Link, Error);
    return Error ? std::string() : Target.filename().string();
}

// Device file -> /dev/serial/by-id name, for every stable name there is.
std::vector<std::pair<std::string, std::string>> StableNames(const TSystemRoots& Roots)
{
    std::vector<std::pair<std::string, std::string>> Names;
    std::error_code Error;
    const fs::path ById = fs::path(Roots.Dev) / "serial" / "by-id";
    for (const auto& Entry : fs::directory_iterator(ById, Error)) {
        std::error_code LinkError;
        const fs::path Target = fs::read_symlink(Entry.path(), LinkError);
        if (LinkError) continue;
        const std::string Device = (fs::path(Roots.Dev) / Target.filename()).string();
        Names.emplace_back(Device, Entry.path().string());
    }
    return Names;
}

// The driver that serves the port: newer kernels put a generic "port" device
// of their own between the tty and the hardware's driver.
std::string DriverOf(const fs::path& DeviceDir)
{
    std::error_code Error;
    for (fs::path Dir = fs::canonical(DeviceDir, Error); !Error && !Dir.empty() && Dir != Dir.root_path();
         Dir = Dir.parent_path()) {
        const std::string Name = LinkName(Dir / "driver");
        if (!Name.empty() && Name != "port" && Name != "ctrl") return Name;
    }
    return {};
}

// The legacy 8250 nodes that no hardware claimed sit under the platform's
// serial8250 device.
bool IsUnclaimedLegacyPort(const fs::path& DeviceDir)
{
    std::error_code Error;
    const std::string Path = fs::canonical(DeviceDir, Error).string();
    return !Error && Path.find("/platform/serial8250") != std::string::npos;
}

void ReadUsbIdentity(const fs::path& DeviceDir, TSerialPortInfo& Port)
{
    std::error_code Error;
    fs::path Dir = fs::canonical(DeviceDir, Error);
    if (Error) return;
    // The USB device that carries the interface is the nearest parent with a vendor id.
    for (; !Dir.empty() && Dir != Dir.root_path(); Dir = Dir.parent_path()) {
        if (fs::exists(Dir / "idVendor", Error)) {
            Port.UsbId = FirstLineOf(Dir / "idVendor") + ":" + FirstLineOf(Dir / "idProduct");
            Port.UsbSerial = FirstLineOf(Dir / "serial");
            return;
        }
    }
}

} // namespace

std::vector<std::string> ProcessesHolding(const std::string& DevicePath, const TSystemRoots& Roots)
{
    std::vector<std::string> Holders;
    std::error_code Error;
    for (const auto& Process : fs::directory_iterator(Roots.Proc, Error)) {
        const std::string Pid = Process.path().filename().string();
        if (Pid.empty() || !std::all_of(Pid.begin(), Pid.end(), [](unsigned char C) { return std::isdigit(C); }))
            continue;
        std::error_code FdError;
        for (const auto& Fd : fs::directory_iterator(Process.path() / "fd", FdError)) {
            std::error_code LinkError;
            if (fs::read_symlink(Fd.path(), LinkError).string() != DevicePath || LinkError) continue;
            Holders.push_back(Pid + " (" + FirstLineOf(Process.path() / "comm") + ")");
            break;
        }
    }
    return Holders;
}

std::vector<TSerialPortInfo> ListSerialPorts(bool All, const TSystemRoots& Roots)
{
    std::vector<TSerialPortInfo> Ports;
    const auto Stable = StableNames(Roots);
    std::error_code Error;
    for (const auto& Entry : fs::directory_iterator(fs::path(Roots.Sys) / "class" / "tty", Error)) {
        const fs::path DeviceDir = Entry.path() / "device";
        std::error_code Missing;
        // Consoles and pseudo-terminals have no device behind them.
        if (!fs::exists(DeviceDir, Missing)) continue;
        TSerialPortInfo Port;
        Port.Device = (fs::path(Roots.Dev) / Entry.path().filename()).string();
        Port.Driver = DriverOf(DeviceDir);
        Port.HasHardware = !IsUnclaimedLegacyPort(DeviceDir);
        if (!Port.HasHardware && !All) continue;
        for (const auto& [Device, Name] : Stable)
            if (Device == Port.Device) Port.StableName = Name;
        ReadUsbIdentity(DeviceDir, Port);
        Port.Holders = ProcessesHolding(Port.Device, Roots);
        Ports.push_back(std::move(Port));
    }
    std::sort(Ports.begin(), Ports.end(),
              [](const TSerialPortInfo& A, const TSerialPortInfo& B) { return A.Device < B.Device; });
    return Ports;
}

} // namespace vardex
