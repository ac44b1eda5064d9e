/*
 * Gives the ports of one run short names that differ, and finds ports that lead to the same
 * device. PortLabels takes trailing path components from LastComponents and lengthens the ones
 * that clash, while SameDeviceTwice compares what ResolvedDevice makes of each port. No state is
 * shared, and the file system is consulted only to follow links.
 */
#include "cli/port_labels.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "serial/port_names.h"

namespace vardex {

namespace {

// The last Count components of Port, or the whole of it.
std::string LastComponents(const std::string& Port, size_t Count)
{
    // Start moves left from slash to slash. For "/dev/pts/0" and a Count of 2 it goes 10, 8, 4,
    // and the result is "pts/0".
    size_t Start = Port.size();
    for (size_t I = 0; I < Count; ++I) {
        // At 0 nothing is left to search, and Start - 1 would wrap round and search the whole
        // string again.
        const size_t Slash = Start == 0 ? std::string::npos : Port.rfind('/', Start - 1);
        if (Slash == std::string::npos) return Port;
        Start = Slash;
    }
    return Port.substr(Start + 1);
}

bool IsNumber(const std::string& Text)
{
    return !Text.empty() &&
           std::all_of(Text.begin(), Text.end(), [](char C) { return std::isdigit(static_cast<unsigned char>(C)); });
}

} // namespace

std::vector<std::string> PortLabels(const std::vector<std::string>& Ports)
{
    std::vector<size_t> Depth(Ports.size(), 1);
    std::vector<std::string> Labels(Ports.size());
    for (size_t I = 0; I < Ports.size(); ++I)
        if (IsNumber(LastComponents(Ports[I], 1))) Depth[I] = 2;
    // Labels are rebuilt after each change of depth, since a longer label can clash anew.
    // "/dev/a/x" and "/dev/b/x" both begin as "x" and end as "a/x" and "b/x".
    for (bool Clash = true; Clash;) {
        for (size_t I = 0; I < Ports.size(); ++I)
            Labels[I] = Ports[I].empty() ? "COM1" : LastComponents(Ports[I], Depth[I]);
        Clash = false;
        for (size_t I = 0; I < Ports.size(); ++I)
            for (size_t J = I + 1; J < Ports.size(); ++J) {
                if (Labels[I] != Labels[J]) continue;
                // A label that is already the whole path cannot grow; the other one does.
                for (const size_t K : {I, J})
                    if (Labels[K] != Ports[K]) {
                        ++Depth[K];
                        Clash = true;
                    }
            }
    }
    return Labels;
}

std::string FileSafeLabel(const std::string& Label)
{
    std::string Safe = Label;
    std::replace(Safe.begin(), Safe.end(), '/', '_');
    return Safe;
}

std::string ResolvedDevice(const std::string& Port)
{
    const std::string Device = DevicePathForPort(Port.empty() ? "COM1" : Port);
    std::error_code Failed;
    // With an error code, canonical does not throw for a missing device; the unresolved path is
    // then used.
    const std::filesystem::path Real = std::filesystem::canonical(Device, Failed);
    return Failed ? Device : Real.string();
}

std::string SameDeviceTwice(const std::vector<std::string>& Ports)
{
    std::vector<std::string> Devices;
    // Resolved once per port, so that comparing the pairs needs no further file system calls.
    for (const std::string& Port : Ports) Devices.push_back(ResolvedDevice(Port));
    for (size_t I = 0; I < Ports.size(); ++I)
        for (size_t J = I + 1; J < Ports.size(); ++J)
            if (Devices[I] == Devices[J])
                return "--port " + Ports[I] + " and --port " + Ports[J] + " are the same device, " + Devices[I];
    return {};
}

} // namespace vardex
