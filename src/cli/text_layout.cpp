/*
 * Builds plain strings and prints nothing. Lengths are counted in bytes, so a character of several
 * bytes takes up more than one column.
 */
#include "cli/text_layout.h"

#include <algorithm>

namespace vardex {

std::string Wrapped(std::string_view Text, size_t Indent, size_t Width)
{
    std::string Lines;
    std::string Line;
    while (!Text.empty()) {
        const size_t Space = Text.find(' ');
        const std::string_view Word = Text.substr(0, Space);
        Text.remove_prefix(Space == std::string_view::npos ? Text.size() : Space + 1);
        // Indent is not counted in Width, and a word longer than Width gets a line of its own,
        // uncut.
        if (!Line.empty() && Line.size() + 1 + Word.size() > Width) {
            Lines += std::string(Indent, ' ') + Line + '\n';
            Line.clear();
        }
        if (!Line.empty()) Line += ' ';
        Line += Word;
    }
    return Lines + std::string(Indent, ' ') + Line + '\n';
}

std::string TableText(const std::vector<std::vector<std::string>>& Rows)
{
    if (Rows.empty()) return {};
    // Sized by the heading, so no later row may have more cells than it.
    std::vector<size_t> Widths(Rows[0].size(), 0);
    for (const auto& Row : Rows)
        for (size_t I = 0; I < Row.size(); ++I) Widths[I] = std::max(Widths[I], Row[I].size());
    std::string Text;
    for (const auto& Row : Rows) {
        for (size_t I = 0; I < Row.size(); ++I)
            Text += I + 1 < Row.size() ? Row[I] + std::string(Widths[I] - Row[I].size() + 2, ' ') : Row[I];
        Text += '\n';
    }
    return Text;
}

} // namespace vardex
