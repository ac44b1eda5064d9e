#pragma once
// What tells the ports of one run apart: their labels in lines, summary,
// report and trace file names, and the device each one really is.
#include <string>
#include <vector>

namespace vardex {

// One label per port, unique within the run: a path's last component, or
// as many of its last components as tell it from the others ("pts/0" for a
// pseudo-terminal, whose last component is a bare number); "COM1" for none.
std::vector<std::string> PortLabels(const std::vector<std::string>& Ports);

// A label as part of a file name: "pts/0" -> "pts_0".
std::string FileSafeLabel(const std::string& Label);

// The device file a port name leads to, with links followed where it exists.
std::string ResolvedDevice(const std::string& Port);

// The first two ports that lead to one device, as an error; empty when none do.
std::string SameDeviceTwice(const std::vector<std::string>& Ports);

} // namespace vardex
