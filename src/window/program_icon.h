#pragma once
#include <QPixmap>

namespace vardex {

// The program's 32 x 32 icon: a device with a download arrow, in a few flat colours.
QPixmap ProgramIcon();

} // namespace vardex
