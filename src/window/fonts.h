#pragma once
// Fonts of the window and its dialogs: a plain sans-serif of a given character height.
#include <QFont>

class QWidget;

namespace vardex {

// A sans-serif font whose character height is PixelHeight pixels, whatever the screen.
QFont SansFontOfPixels(int PixelHeight);

// A sans-serif font of PixelHeight pixels at 96 dpi, grown with the screen's logical
// resolution, as dialog fonts are.
QFont ScaledSansFont(const QWidget& Widget, int PixelHeight);

// How much larger than designed a dialog laid out for DesignPixelHeight is drawn in Font.
double DialogScale(const QFont& Font, int DesignPixelHeight);

} // namespace vardex
