#pragma once
#include <string>
#include <vector>

namespace vardex {

// Replaces by "NP" every line that, trimmed, begins with "P", "V" or "F"
// followed by Digit: the lines that program, version or command that component.
void SkipComponentLines(std::vector<std::string>& Script, char Digit);

} // namespace vardex
