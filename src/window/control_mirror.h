#pragma once
// Mirrors the runner's control models into Qt widgets. Each function shows the
// model's current state at once and follows every later change; the widget must
// outlive the model's notifications. User input is not handled here.
#include <QString>

#include "runner/controls.h"

class QAbstractButton;
class QAction;
class QCheckBox;
class QPlainTextEdit;
class QProgressBar;
class QTimer;
class QWidget;

namespace vardex {

QString ToQString(const std::string& Text);

void MirrorButton(TButton& Model, QAbstractButton& Widget);
// Suffix follows the model's caption in the item's text.
void MirrorMenuItem(TMenuItem& Model, QAction& Action, const QString& Suffix = {});
void MirrorProgressBar(TProgressBar& Model, QProgressBar& Widget);
void MirrorMemo(TMemo& Model, QPlainTextEdit& Widget);
void MirrorTimer(TTimer& Model, QTimer& Timer);
// Two-way: a click on the box also writes the model.
void BindCheckBox(TCheckBox& Model, QCheckBox& Widget);

} // namespace vardex
