/*
 * Disables the script lines of components that are to be left out, by overwriting them in the
 * script itself. ApplyComponentSelection does so in manual mode for the boxes left unchecked,
 * HandleVersionSame in automatic mode for the component it is given.
 */
#include "ui/ComponentFilter.h"

#include "hex/hex.h"
#include "platform/text.h"
#include "ui/main_fich.h"

namespace vardex {

void SkipComponentLines(std::vector<std::string>& Script, char Digit)
{
    const std::string Prefixes[] = {std::string("P") + Digit, std::string("V") + Digit, std::string("F") + Digit};
    for (std::string& Line : Script) {
        const std::string Trimmed = Trim(Line);
        for (const std::string& Prefix : Prefixes) {
            if (BeginsWith(Trimmed, Prefix)) {
                // Overwriting instead of erasing keeps the index of the other lines.
                Line = "NP";
                break;
            }
        }
    }
}

namespace {

void SkipKeybGroup(std::vector<std::string>& Script)
{
    for (char Digit = '0'; Digit <= '7'; ++Digit) SkipComponentLines(Script, Digit);
}

} // namespace

void TMainFich::ApplyComponentSelection()
{
    if (!MManual.IsChecked()) return;
    if (!CompSel.CBKeyb.IsChecked()) SkipKeybGroup(Script);
    if (!CompSel.CBProm1.IsChecked()) SkipComponentLines(Script, '8');
    if (!CompSel.CBCpld.IsChecked()) SkipComponentLines(Script, 'A');
}

void TMainFich::HandleVersionSame(TGestionnaire&, int32_t component)
{
    if (!MAuto.IsChecked()) return;
    // The cast makes a negative number huge, so it takes the other branch.
    if (static_cast<uint32_t>(component) < 8)
        SkipKeybGroup(Script);
    else
        SkipComponentLines(Script, NibbleToHex(component));
}

} // namespace vardex
