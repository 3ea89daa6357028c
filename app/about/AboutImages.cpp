/*
 * Draws the about window's two pictures with QPainter into transparent, premultiplied ARGB images,
 * so no image files are loaded. appLogo draws in a fixed 128-unit space and scales the painter to
 * the requested side. logoButton draws directly at 24 pixels.
 */
#include "about/AboutImages.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace AboutImages {
QImage appLogo(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Every coordinate below is in a 128 x 128 space. For side 96 the scale is 0.75, so the tile
    // spanning 4..124 lands at 3..93 pixels.
    painter.scale(side / 128.0, side / 128.0);

    QLinearGradient tile(0, 0, 0, 128);
    tile.setColorAt(0, QColor(0x5e, 0x81, 0xac));
    tile.setColorAt(1, QColor(0x3b, 0x4f, 0x6e));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile);
    painter.drawRoundedRect(QRectF(4, 4, 120, 120), 28, 28);

    // The board and its clip.
    painter.setBrush(QColor(0xec, 0xef, 0xf4));
    painter.drawRoundedRect(QRectF(34, 28, 60, 76), 8, 8);
    painter.setBrush(QColor(0xd0, 0x87, 0x70));
    painter.drawRoundedRect(QRectF(48, 20, 32, 16), 5, 5);
    // Lines of text on it.
    painter.setBrush(QColor(0x81, 0xa1, 0xc1));
    for (int line = 0; line < 4; ++line) {
        // Four bars sit 13 units apart, at y 46, 59, 72 and 85. The last one is 24 wide instead of
        // 40.
        painter.drawRoundedRect(QRectF(44, 46 + line * 13, line == 3 ? 24 : 40, 6), 3, 3);
    }
    return image;
}

QImage logoButton()
{
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // A feed mark: a dot and two arcs.
    painter.drawEllipse(QRectF(3, 17, 5, 5));
    QPen arc(Qt::black, 3, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    painter.setBrush(Qt::NoBrush);
    // Qt arc angles are in sixteenths of a degree, so 90 * 16 is a quarter turn counterclockwise
    // from three o'clock. Both arcs share the centre (4, 18), with radii 11 and 19.
    painter.drawArc(QRectF(-7, 7, 22, 22), 0, 90 * 16);
    painter.drawArc(QRectF(-15, -1, 38, 38), 0, 90 * 16);
    return image;
}
} // namespace AboutImages
