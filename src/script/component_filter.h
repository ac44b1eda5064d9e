#pragma once
#include <string>
#include <vector>

namespace vardex {

// Replaces by "NP" every line that, trimmed, begins with "P", "V" or "F"
// followed by Digit: the lines that program, version or command that component.
void SkipComponentLines(std::vector<std::string>& Script, char Digit);

// The keyboard group is the components 0 to 7.
void SkipKeybGroup(std::vector<std::string>& Script);

// The component dialog's choice and the mode it applies in.
struct TComponentSelection {
    bool Manual = true; // false: automatic mode, skipping by version match
    bool Keyb = true;
    bool Prom = true;
    bool Cpld = true;
};

// In manual mode, turns the lines of every cleared group into "NP".
void SkipUnselected(std::vector<std::string>& Script, const TComponentSelection& Selection);

} // namespace vardex
