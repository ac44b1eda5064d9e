#pragma once
// Dialog geometry is designed in pixels for a given font height and grows with the font.
#include <QRect>
#include <QSize>

#include <cmath>

namespace vardex {

inline int ScaledLength(int Length, double Scale) { return static_cast<int>(std::lround(Length * Scale)); }

inline QRect ScaledRect(const QRect& Rect, double Scale)
{
    return {ScaledLength(Rect.x(), Scale), ScaledLength(Rect.y(), Scale), ScaledLength(Rect.width(), Scale),
            ScaledLength(Rect.height(), Scale)};
}

inline QSize ScaledSize(const QSize& Size, double Scale)
{
    return {ScaledLength(Size.width(), Scale), ScaledLength(Size.height(), Scale)};
}

} // namespace vardex
