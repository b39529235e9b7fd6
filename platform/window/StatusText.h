// The status line of a dialog: a static text with a sunken client edge that a download worker
// rewrites once per chunk. Setting the text only stores it and schedules a repaint, at most one
// per short interval however often the text changes; it never asks the window for a new
// layout. Screen readers read the current text through its accessibility interface and hear of
// changes at most once per short interval (Qt passes the notice on only while an assistive
// technology listens).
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

    // Tests: called on the UI thread with every text that any status line is given.
    using Observer = void (*)(const StatusText* line, const QString& text);
    static void SetObserverForTesting(Observer observer) { s_observer = observer; }

    // How long changes are gathered before listeners are told.
    static constexpr int kAccessibleNotifyMs = 50;
    // While the text keeps changing, the line is repainted at most once per this interval: a
    // change after a quiet spell at once, the latest one at the end of the interval.
    static constexpr int kRepaintMs = 20;

Q_SIGNALS:
    // Sent with each accessibility notice of a changed text: at most once per interval,
    // however often the text changed in it.
    void accessibleTextChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    static inline Observer s_observer = nullptr;

    QString m_text;
    QBasicTimer m_accessibleNotify;
    QBasicTimer m_repaintInterval; // runs for an interval after each repaint asked for
    bool m_repaintDue = false;     // the text changed within that interval
};
