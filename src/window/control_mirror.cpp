#include "window/control_mirror.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace vardex {

// Texts are single-byte strings in the Windows ANSI code page; Latin-1 is its
// nearest fixed match and never fails.
QString ToQString(const std::string& Text)
{
    return QString::fromLatin1(Text.data(), static_cast<qsizetype>(Text.size()));
}

namespace {

template <typename Model, typename Show>
void Follow(Model& Control, Show&& ShowState)
{
    ShowState();
    Control.Subscribe(std::forward<Show>(ShowState));
}

} // namespace

void MirrorButton(TButton& Model, QAbstractButton& Widget)
{
    Follow(Model, [&Model, &Widget] {
        Widget.setText(ToQString(Model.GetCaption()));
        Widget.setEnabled(Model.IsEnabled());
        Widget.setVisible(Model.IsVisible());
    });
}

void MirrorMenuItem(TMenuItem& Model, QAction& Action, const QString& Suffix)
{
    Follow(Model, [&Model, &Action, Suffix] {
        Action.setText(ToQString(Model.GetCaption()) + Suffix);
        Action.setEnabled(Model.IsEnabled());
        Action.setVisible(Model.IsVisible());
        if (Action.isCheckable()) Action.setChecked(Model.IsChecked());
    });
}

void MirrorProgressBar(TProgressBar& Model, QProgressBar& Widget)
{
    Follow(Model, [&Model, &Widget] {
        // An empty range would turn the bar into a busy indicator, and a value
        // outside the range would be ignored: keep the range real, clamp the value.
        const int Min = Model.GetMin();
        const int Top = std::max(Model.GetMax(), Min);
        Widget.setRange(Min, std::max(Top, Min + 1));
        Widget.setValue(std::clamp(Model.GetPosition(), Min, Top));
    });
}

void MirrorMemo(TMemo& Model, QPlainTextEdit& Widget)
{
    // The widget keeps no more lines than the model.
    if (Model.GetMaxLines() != 0) Widget.setMaximumBlockCount(static_cast<int>(Model.GetMaxLines()));
    // Lines are counted as appended since the last Clear, so a model that
    // drops its oldest lines keeps being followed.
    auto Shown = std::make_shared<std::size_t>(0);
    Follow(Model, [&Model, &Widget, Shown] {
        const std::size_t Appended = Model.GetAppendedCount();
        if (Appended < *Shown) {
            Widget.clear();
            *Shown = 0;
        }
        const std::size_t First = Model.GetFirstKept();
        *Shown = std::max(*Shown, First);
        const auto& Lines = Model.GetLines();
        for (; *Shown < Appended; ++*Shown) Widget.appendPlainText(ToQString(Lines[*Shown - First]));
        Widget.verticalScrollBar()->setValue(Widget.verticalScrollBar()->maximum());
    });
}

void MirrorTimer(TTimer& Model, QTimer& Timer)
{
    Follow(Model, [&Model, &Timer] {
        if (Model.IsEnabled())
            Timer.start(static_cast<int>(Model.GetInterval()));
        else
            Timer.stop();
    });
}

void BindCheckBox(TCheckBox& Model, QCheckBox& Widget)
{
    MirrorButton(Model, Widget);
    Follow(Model, [&Model, &Widget] { Widget.setChecked(Model.IsChecked()); });
    QObject::connect(&Widget, &QCheckBox::toggled, [&Model](bool Checked) {
        if (Model.IsChecked() != Checked) Model.SetChecked(Checked);
    });
}

} // namespace vardex
