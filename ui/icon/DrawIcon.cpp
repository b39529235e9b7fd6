// Draws the program's icon (IDI_MAIN) and writes it as a PNG of one size, or as a scalable SVG
// from the same drawing: a blue tile with a white arrow pointing down into a tray. Run by the
// build for each size that the program and its desktop entry carry.
//   vantrel_draw_icon <size> <output.png>
//   vantrel_draw_icon scalable <output.svg>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QSvgGenerator>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The drawing, on a 48-unit grid.
constexpr int kGrid = 48;

void Draw(QPainter& painter) {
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
}

bool WriteSvg(const QString& path) {
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(QSize(kGrid, kGrid));
    svg.setViewBox(QRect(0, 0, kGrid, kGrid));
    svg.setResolution(96); // so that its size, which it gives in millimetres, is 48 pixels
    svg.setTitle(QStringLiteral("Vantrel"));
    QPainter painter;
    if (!painter.begin(&svg)) {
        return false;
    }
    // The drawing holds no text, but each group of the SVG names the painter's font; one with a
    // size keeps readers from warning about a size of -1.
    QFont font;
    font.setPointSize(12);
    painter.setFont(font);
    Draw(painter);
    return painter.end();
}

bool WritePng(int size, const QString& path) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(static_cast<double>(size) / kGrid, static_cast<double>(size) / kGrid);
    Draw(painter);
    painter.end();
    return image.save(path, "PNG");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <size>|scalable <output>\n", argv[0]);
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[2]);
    bool written = false;
    if (std::strcmp(argv[1], "scalable") == 0) {
        written = WriteSvg(output);
    } else {
        const int size = std::atoi(argv[1]);
        if (size < 8 || size > 1024) {
            std::fprintf(stderr, "size out of range: %s\n", argv[1]);
            return 2;
        }
        written = WritePng(size, output);
    }
    if (!written) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
