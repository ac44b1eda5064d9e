/*
 * Turns a text file into lines and a load failure into a message for the operator. ReadRegularFile
 * supplies the bytes and the status, which is handed on unchanged.
 */
#include "platform/textfile.h"

#include <algorithm>

namespace vardex {

namespace {

std::vector<std::string> SplitLines(const std::string& Text, bool EndAtNul)
{
    std::vector<std::string> lines;
    // With EndAtNul, "AB\0CD" has a length of 2, so nothing after the NUL is counted for the
    // reserve or reaches a line.
    const std::size_t end = EndAtNul ? Text.find('\0') : std::string::npos;
    const std::size_t length = end == std::string::npos ? Text.size() : end;
    // Grown once: a script of a million lines would otherwise be moved about again and again.
    lines.reserve(
        static_cast<std::size_t>(std::count(Text.begin(), Text.begin() + static_cast<std::ptrdiff_t>(length), '\n')) +
        1);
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
        // CR LF is one line end: "A\r\nB" gives two lines, while "A\n\rB" gives three, the middle
        // one empty.
        if (c == '\r' && i < length && Text[i] == '\n') ++i;
        start = i;
    }
    // Keeps a last line that has no line end.
    if (start < length) lines.push_back(Text.substr(start, length - start));
    return lines;
}

} // namespace

TFileStatus ReadTextLines(const std::string& Path, std::vector<std::string>& Lines, bool EndAtNul)
{
    std::string content;
    const TFileStatus status = ReadRegularFile(Path, content);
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
    // Loaded ends up here: no complaint, so an empty text.
    return {};
}

} // namespace vardex
