#pragma once
#include <string>

namespace vardex {

// This machine's name, as records name the station; empty when it cannot be told.
std::string HostName();

} // namespace vardex
