// A dialog's group box: a frame around a group of controls with its caption set into the top
// line, the way the dialog templates lay groups out (the first row of controls sits just below
// the caption). Styles that draw the caption above the line push the line into that row, and
// some styles draw no frame at all; this box draws an etched frame itself, in every style, with
// its lines on whole device pixels. It keeps QGroupBox's title, role and name for screen readers.
#pragma once

#include <QGroupBox>

class GroupBox : public QGroupBox {
    Q_OBJECT
public:
    explicit GroupBox(const QString& title, QWidget* parent = nullptr);

    // Where the caption is drawn, in the box's pixels: from the box's top down by its font's
    // height, so that the controls of the group lie below it. Empty without a caption.
    QRect CaptionBox() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
