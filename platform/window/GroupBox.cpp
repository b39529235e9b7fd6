/*
 * Paints an etched frame whose top line breaks where the caption sits. paintEvent asks CaptionBox
 * for the caption's rectangle, cuts it out of the clip while the frame is drawn, then draws the
 * text into that same rectangle, so the gap and the text stay together.
 */
#include "GroupBox.h"

#include "DevicePixels.h"

#include <QPainter>
#include <QStyle>
#include <qdrawutil.h>

#include <algorithm>

GroupBox::GroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

QRect GroupBox::CaptionBox() const {
    const QString caption = title();
    if (caption.isEmpty()) {
        return {};
    }
    // One character in from the left edge, with a little room on each side.
    const QFontMetrics metrics = fontMetrics();
    // An average character width of 9 gives 3 pixels on each side; the floor of 1 keeps some room
    // with very narrow fonts.
    const int room = std::max(1, metrics.averageCharWidth() / 3);
    return {metrics.averageCharWidth(), 0, metrics.horizontalAdvance(caption) + 2 * room,
            metrics.height()};
}

void GroupBox::paintEvent(QPaintEvent* event) {
    (void)event;
    QPainter painter(this);
    const QString caption = title();
    const QFontMetrics metrics = fontMetrics();
    const qreal ratio = devicePixelRatioF();

    // The top line runs through the middle of the caption.
    const int line = caption.isEmpty() ? 0 : AlignToDevicePixels(metrics.height() / 2, ratio);
    const QRect captionBox = CaptionBox();

    painter.save();
    if (!caption.isEmpty()) {
        painter.setClipRegion(QRegion(rect()).subtracted(captionBox));
    }
    qDrawShadeRect(&painter, QRect(0, line, width(), height() - line), palette(), true, 1, 0);
    // Ends the clip, which would otherwise cut away the caption drawn next.
    painter.restore();
    if (!caption.isEmpty()) {
        style()->drawItemText(&painter, captionBox, Qt::AlignCenter | Qt::TextHideMnemonic,
                              palette(), isEnabled(), caption, QPalette::WindowText);
    }
}
