#pragma once
#include <string>

namespace vardex {

// Directory of the running executable, with its trailing separator.
std::string ExecutableDir();

} // namespace vardex
