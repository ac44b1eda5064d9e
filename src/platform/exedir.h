#pragma once
#include <string>

namespace vardex {

// Directory of the running executable, with its trailing separator.
std::string ExecutableDir();

// A folder given by the user, ending in one separator, so that file names
// can be appended to it: the one the folder is written with, so that a
// Windows path does not end up with both.
inline std::string WithTrailingSeparator(const std::string& Folder)
{
    if (Folder.empty() || Folder.back() == '/' || Folder.back() == '\\') return Folder;
#ifdef _WIN32
    if (Folder.find('\\') != std::string::npos && Folder.find('/') == std::string::npos) return Folder + '\\';
#endif
    return Folder + '/';
}

} // namespace vardex
