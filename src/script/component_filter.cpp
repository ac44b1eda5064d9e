/*
 * Takes components out of a script by overwriting their lines in place with "NP", so the number of
 * lines and the position of each stay as they were.
 */
#include "script/component_filter.h"

#include "platform/text.h"

namespace vardex {

void SkipComponentLines(std::vector<std::string>& Script, char Digit)
{
    // For '8' these are "P8", "V8" and "F8": an indented "P8" line is replaced, a "PB" line is
    // kept.
    const std::string Prefixes[] = {std::string("P") + Digit, std::string("V") + Digit, std::string("F") + Digit};
    for (std::string& Line : Script) {
        const std::string Trimmed = Trim(Line);
        for (const std::string& Prefix : Prefixes) {
            if (BeginsWith(Trimmed, Prefix)) {
                Line = "NP";
                break;
            }
        }
    }
}

void SkipKeybGroup(std::vector<std::string>& Script)
{
    for (char Digit = '0'; Digit <= '7'; ++Digit) SkipComponentLines(Script, Digit);
}

void SkipUnselected(std::vector<std::string>& Script, const TComponentSelection& Selection)
{
    if (!Selection.Manual) return;
    if (!Selection.Keyb) SkipKeybGroup(Script);
    if (!Selection.Prom) SkipComponentLines(Script, '8');
    if (!Selection.Cpld) SkipComponentLines(Script, 'A');
}

} // namespace vardex
