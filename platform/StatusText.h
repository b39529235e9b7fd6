// The status line of a dialog: a static text with a sunken client edge that a download worker
// rewrites once per chunk. Setting the text only stores it and schedules a repaint (coalesced by
// Qt); it never asks the window for a new layout. Screen readers read the current text through
// its accessibility interface and hear of changes at most once per short interval.
#pragma once

#include <QBasicTimer>
#include <QFrame>
#include <QString>

class StatusText : public QFrame {
    Q_OBJECT
public:
    explicit StatusText(QWidget* parent = nullptr);

    // Cheap enough to be called for every chunk: compares, stores and schedules a repaint.
    void setText(const QString& text);
    const QString& text() const { return m_text; }

    QSize sizeHint() const override { return size(); }
    QSize minimumSizeHint() const override { return size(); }

    // How long changes are gathered before listeners are told.
    static constexpr int kAccessibleNotifyMs = 50;

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QString m_text;
    QBasicTimer m_accessibleNotify;
};
