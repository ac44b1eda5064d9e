#include "platform/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vardex {

namespace {

bool ReadWholeFile(const std::string& Path, std::string& Content)
{
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    char chunk[65536];
    while (ok) {
        const ssize_t count = read(fd, chunk, sizeof chunk);
        if (count > 0)
            Content.append(chunk, static_cast<std::size_t>(count));
        else if (count == 0)
            break;
        else if (errno != EINTR)
            ok = false;
    }
    close(fd);
    return ok;
}

std::vector<std::string> SplitLines(const std::string& Text)
{
    std::vector<std::string> lines;
    const std::size_t end = Text.find('\0'); // the text ends at the first NUL
    const std::size_t length = end == std::string::npos ? Text.size() : end;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < length) {
        const char c = Text[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        lines.push_back(Text.substr(start, i - start));
        ++i;
        if (c == '\r' && i < length && Text[i] == '\n') ++i;
        start = i;
    }
    if (start < length) lines.push_back(Text.substr(start, length - start));
    return lines;
}

} // namespace

bool LoadTextLines(const std::string& Path, std::vector<std::string>& Lines)
{
    std::string content;
    if (!ReadWholeFile(Path, content)) return false;
    Lines = SplitLines(content);
    return true;
}

} // namespace vardex
