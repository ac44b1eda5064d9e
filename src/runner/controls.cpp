#include "runner/controls.h"

#include <algorithm>

namespace vardex {

void TButton::SetCaption(const std::string& Value)
{
    Caption = Value;
    Changed();
}

void TButton::SetEnabled(bool Value)
{
    Enabled = Value;
    Changed();
}

void TButton::SetVisible(bool Value)
{
    Visible = Value;
    Changed();
}

void TMenuItem::SetChecked(bool Value)
{
    Checked = Value;
    Changed();
}

void TProgressBar::SetMax(int32_t Value)
{
    Max = Value;
    Changed();
}

void TProgressBar::SetPosition(int32_t Value)
{
    Position = Value;
    Changed();
}

void TProgressBar::StepIt()
{
    Position = std::min(Position + 1, std::max(Max, Min));
    Changed();
}

void TMemo::SetMaxLines(std::size_t Value)
{
    MaxLines = Value;
    DropOldest();
    Changed();
}

void TMemo::Append(const std::string& Line)
{
    Lines.push_back(Line);
    ++Appended;
    DropOldest();
    Changed();
}

// Numbering starts again, so a front end sees the count fall below what it
// has shown and empties its copy, as it does when the list shrinks.
void TMemo::Clear()
{
    Lines.clear();
    Appended = 0;
    Changed();
}

void TMemo::DropOldest()
{
    if (MaxLines == 0 || Lines.size() <= MaxLines) return;
    Lines.erase(Lines.begin(), Lines.begin() + static_cast<std::ptrdiff_t>(Lines.size() - MaxLines));
}

void TTimer::SetInterval(uint32_t Value)
{
    Interval = Value;
    Changed();
}

void TTimer::SetEnabled(bool Value)
{
    Enabled = Value;
    Changed();
}

} // namespace vardex
