#pragma once
// The port menu's names ("COM1".."COM9") and the device files behind them.
// COMn names are taken in any case ("com2", "Com2"), as Windows takes them.
#include <string>

namespace vardex {

inline constexpr int MenuPortCount = 9;

// "COM1".."COM9", in any case -> 1..9; any other name -> 0.
int MenuPortNumber(const std::string& Name);

// 1..9 -> "COM1".."COM9".
std::string MenuPortName(int Number);

// A COMn name in upper case ("com2" -> "COM2"; on Windows up to COM255);
// any other name as it is.
std::string CanonicalPortName(const std::string& Name);

// Linux: "COM1".."COM9" -> $VARDEX_COMn or /dev/ttyS0../dev/ttyS8; a name
// holding "/" is a path; other names are under /dev.
// Windows: "COMn" -> \\.\COMn (COM10 and above need that form); a name
// starting with \\.\ is kept.
std::string DevicePathForPort(const std::string& Port);

// Whether a menu port leads elsewhere than its usual device ($VARDEX_COMn on
// Linux; never on Windows, where COMn is always \\.\COMn).
bool PortIsRemapped(const std::string& Port);

// Whether the command line takes Name as a port, and the rule in words for
// its complaint.
bool PortNameAccepted(const std::string& Name);
extern const char* const PortNameRule;

} // namespace vardex
