#pragma once
// Text laid out for a terminal: help paragraphs and tables of columns.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vardex {

// Words filled into lines of at most Width characters, each line indented by Indent.
std::string Wrapped(std::string_view Text, size_t Indent, size_t Width);

// Rows as lines of left-aligned columns two spaces apart; the first row is the heading.
std::string TableText(const std::vector<std::vector<std::string>>& Rows);

} // namespace vardex
