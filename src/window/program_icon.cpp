#include "window/program_icon.h"

#include <QPainter>
#include <QPolygon>

namespace vardex {

QPixmap ProgramIcon()
{
    QPixmap Icon(32, 32);
    Icon.fill(Qt::transparent);
    QPainter Painter(&Icon);

    // The device: a dark chip with pins on both sides.
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(QColor(0x80, 0x80, 0x80));
    for (int Y = 14; Y <= 26; Y += 4) {
        Painter.drawRect(4, Y, 4, 2);
        Painter.drawRect(24, Y, 4, 2);
    }
    Painter.setPen(Qt::black);
    Painter.setBrush(QColor(0x00, 0x00, 0x80));
    Painter.drawRect(8, 12, 16, 18);
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(Qt::yellow);
    Painter.drawEllipse(10, 26, 2, 2);

    // The update: a green arrow coming down into the chip.
    Painter.setBrush(Qt::green);
    Painter.setPen(Qt::black);
    Painter.drawPolygon(QPolygon(
        {QPoint(13, 1), QPoint(19, 1), QPoint(19, 10), QPoint(24, 10), QPoint(16, 20), QPoint(8, 10), QPoint(13, 10)}));
    return Icon;
}

} // namespace vardex
