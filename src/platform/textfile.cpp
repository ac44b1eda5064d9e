#include "platform/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vardex {

namespace {

TFileStatus ReadWholeFile(const std::string& Path, std::string& Content)
{
    // stat first: opening a socket fails, and opening a FIFO for reading
    // would wait for a writer.
    struct stat info {};
    if (stat(Path.c_str(), &info) != 0) return TFileStatus::NotFound;
    if (!S_ISREG(info.st_mode)) return TFileStatus::NotRegular;
    if (static_cast<std::size_t>(info.st_size) > MaxTextFileSize) return TFileStatus::TooLarge;

    // The path may have been replaced since stat: O_NONBLOCK keeps a FIFO
    // from blocking the open, and fstat tells what was actually opened.
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return TFileStatus::NotFound;
    TFileStatus status = TFileStatus::Loaded;
    if (fstat(fd, &info) != 0)
        status = TFileStatus::NotFound;
    else if (!S_ISREG(info.st_mode))
        status = TFileStatus::NotRegular;
    char chunk[65536];
    while (status == TFileStatus::Loaded) {
        const ssize_t count = read(fd, chunk, sizeof chunk);
        if (count > 0) {
            Content.append(chunk, static_cast<std::size_t>(count));
            // A file that grows while it is read is held to the same limit.
            if (Content.size() > MaxTextFileSize) status = TFileStatus::TooLarge;
        } else if (count == 0) {
            break;
        } else if (errno != EINTR) {
            status = TFileStatus::NotFound;
        }
    }
    close(fd);
    return status;
}

std::vector<std::string> SplitLines(const std::string& Text, bool EndAtNul)
{
    std::vector<std::string> lines;
    const std::size_t end = EndAtNul ? Text.find('\0') : std::string::npos;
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

TFileStatus ReadTextLines(const std::string& Path, std::vector<std::string>& Lines, bool EndAtNul)
{
    std::string content;
    const TFileStatus status = ReadWholeFile(Path, content);
    if (status == TFileStatus::Loaded) Lines = SplitLines(content, EndAtNul);
    return status;
}

bool LoadTextLines(const std::string& Path, std::vector<std::string>& Lines)
{
    return ReadTextLines(Path, Lines) == TFileStatus::Loaded;
}

std::string FileProblemText(TFileStatus Status, const std::string& Shown, const std::string& Path)
{
    switch (Status) {
    case TFileStatus::Loaded: break;
    case TFileStatus::NotFound: return Shown + " File not found !!!";
    case TFileStatus::NotRegular: return Path + " is not a regular file !!!";
    case TFileStatus::TooLarge: return Path + " is too large !!!";
    }
    return {};
}

} // namespace vardex
