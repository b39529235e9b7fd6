#include "GroupBox.h"

#include "DevicePixels.h"

#include <QPainter>
#include <QStyle>
#include <qdrawutil.h>

GroupBox::GroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

void GroupBox::paintEvent(QPaintEvent* event) {
    (void)event;
    QPainter painter(this);
    const QString caption = title();
    const QFontMetrics metrics = fontMetrics();
    const qreal ratio = devicePixelRatioF();

    // The top line runs through the middle of the caption, which begins one character in from
    // the left edge, with a little room on each side.
    const int line = caption.isEmpty() ? 0 : AlignToDevicePixels(metrics.height() / 2, ratio);
    const int room = std::max(1, metrics.averageCharWidth() / 3);
    const QRect captionBox(metrics.averageCharWidth(), 0,
                           metrics.horizontalAdvance(caption) + 2 * room, metrics.height());

    painter.save();
    if (!caption.isEmpty()) {
        painter.setClipRegion(QRegion(rect()).subtracted(captionBox));
    }
    qDrawShadeRect(&painter, QRect(0, line, width(), height() - line), palette(), true, 1, 0);
    painter.restore();
    if (!caption.isEmpty()) {
        style()->drawItemText(&painter, captionBox, Qt::AlignCenter | Qt::TextHideMnemonic,
                              palette(), isEnabled(), caption, QPalette::WindowText);
    }
}
