/*
 * Builds sans-serif fonts sized in pixels and derives from such a font the factor by which a
 * dialog grows.
 */
#include "window/fonts.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace vardex {

namespace {

QFont PlainSans()
{
    QFont Font(QStringLiteral("Sans Serif"));
    Font.setStyleHint(QFont::SansSerif);
    Font.setWeight(QFont::Normal);
    Font.setItalic(false);
    return Font;
}

} // namespace

QFont SansFontOfPixels(int PixelHeight)
{
    QFont Font = PlainSans();
    Font.setPixelSize(PixelHeight);
    return Font;
}

QFont ScaledSansFont(const QWidget& Widget, int PixelHeight)
{
    // Resolutions below 96 count as 96; at 144, 11 pixels become 16.5, rounded to 17.
    const double Dpi = std::max(96, Widget.logicalDpiY());
    return SansFontOfPixels(static_cast<int>(std::lround(PixelHeight * Dpi / 96.0)));
}

double DialogScale(const QFont& Font, int DesignPixelHeight)
{
    // A font sized in points reports -1 here, which gives 1.0.
    return std::max(1.0, static_cast<double>(Font.pixelSize()) / DesignPixelHeight);
}

} // namespace vardex
