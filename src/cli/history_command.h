#pragma once
#include <string>
#include <vector>

namespace vardex {

// `vardex-cli history ARGS...`: prints or imports units; returns the exit status.
int RunHistoryCommand(const std::vector<std::string>& Args);

} // namespace vardex
