#pragma once
#include <string>
#include <vector>

namespace vardex {

// Reads the whole file and splits it into lines (CR, LF or CR LF end a line;
// the text ends at the first NUL; a final line end adds no empty line).
// Returns false, leaving Lines untouched, when the file cannot be opened or read.
bool LoadTextLines(const std::string& Path, std::vector<std::string>& Lines);

} // namespace vardex
