#include "platform/exedir.h"

#include <unistd.h>

#include <vector>

namespace vardex {

std::string ExecutableDir()
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return {}; // unknown: names are then taken relative to the working directory
        if (static_cast<std::size_t>(length) < buffer.size()) {
            const std::string path(buffer.data(), static_cast<std::size_t>(length));
            return path.substr(0, path.rfind('/') + 1);
        }
        buffer.resize(buffer.size() * 2); // possibly truncated: try a larger buffer
    }
}

} // namespace vardex
