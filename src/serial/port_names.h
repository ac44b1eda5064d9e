#pragma once
// The port menu's names ("COM1".."COM9") and the device files behind them.
#include <string>

namespace vardex {

inline constexpr int MenuPortCount = 9;

// "COM1".."COM9" -> 1..9; any other name -> 0.
int MenuPortNumber(const std::string& Name);

// 1..9 -> "COM1".."COM9".
std::string MenuPortName(int Number);

// "COM1".."COM9" -> $VARDEX_COMn or /dev/ttyS0../dev/ttyS8; a name holding "/" is a path.
std::string DevicePathForPort(const std::string& Port);

} // namespace vardex
