// Draws the program's icon (IDI_MAIN) at one size and writes it as a PNG: a blue tile with a
// white arrow pointing down into a tray. Run by the build for 16, 32 and 48 pixels.
//   vantrel_draw_icon <size> <output.png>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <size> <output.png>\n", argv[0]);
        return 2;
    }
    const int size = std::atoi(argv[1]);
    if (size < 8 || size > 1024) {
        std::fprintf(stderr, "size out of range: %s\n", argv[1]);
        return 2;
    }

    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 48.0, size / 48.0); // drawn on a 48-unit grid

    QPainterPath tile;
    tile.addRoundedRect(QRectF(2, 2, 44, 44), 8, 8);
    QLinearGradient fill(0, 2, 0, 46);
    fill.setColorAt(0, QColor(0x3d, 0x8b, 0xe0));
    fill.setColorAt(1, QColor(0x1b, 0x4f, 0x9c));
    painter.fillPath(tile, fill);
    painter.setPen(QPen(QColor(0x12, 0x36, 0x6b), 1.5));
    painter.drawPath(tile);

    // The arrow: a shaft and a head.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(19, 8, 10, 15));
    const QPolygonF head({QPointF(10, 21), QPointF(38, 21), QPointF(24, 34)});
    painter.drawPolygon(head);

    // The tray it lands in.
    painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(
        QPolygonF({QPointF(10, 32), QPointF(10, 39), QPointF(38, 39), QPointF(38, 32)}));
    painter.end();

    if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
