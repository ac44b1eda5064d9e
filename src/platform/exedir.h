#pragma once
#include <string>

namespace vardex {

// Directory of the running executable, with its trailing separator.
std::string ExecutableDir();

// A folder given by the user, ending in one separator, so that file names
// can be appended to it.
inline std::string WithTrailingSeparator(const std::string& Folder)
{
    if (Folder.empty() || Folder.back() == '/' || Folder.back() == '\\') return Folder;
    return Folder + '/';
}

} // namespace vardex
