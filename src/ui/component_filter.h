#pragma once
#include <string>
#include <vector>

namespace vardex {

// Replaces by "NP" every line that, trimmed, begins with "P", "V" or "F"
// followed by Digit: the lines that program, version or command that component.
void SkipComponentLines(std::vector<std::string>& Script, char Digit);

// The keyboard group is the components 0 to 7.
void SkipKeybGroup(std::vector<std::string>& Script);

} // namespace vardex
