// The status line of a dialog: a static text with a sunken client edge that a download worker
// rewrites once per chunk. A change from the worker arrives as UTF-8 bytes, which are copied into
// a byte buffer that the line keeps reserved, so that a change allocates nothing; the text is
// turned into a QString only when the line is painted or read (text(), a screen reader). Setting
// the text schedules a repaint, at most one per short interval however often the text changes;
// it never asks the window for a new layout. Screen readers see a status bar with the current
// text (StatusTextAccessible.h) and hear of changes at most twice a second, the last one always
// (Qt passes the notice on only while an assistive technology listens).
#pragma once

#include <QBasicTimer>
#include <QFrame>
#include <QString>

#include <string>
#include <string_view>

class StatusText : public QFrame {
    Q_OBJECT
public:
    explicit StatusText(QWidget* parent = nullptr);

    // Cheap enough to be called for every chunk: compares the bytes, copies them into the
    // reserved buffer and schedules a repaint. Allocates only for a text longer than any before
    // it beyond the reserve.
    void setUtf8(std::string_view utf8);
    void setText(const QString& text);
    // The current text, converted from the stored bytes when they changed since the last read.
    QString text() const;

    QSize sizeHint() const override { return size(); }
    QSize minimumSizeHint() const override { return size(); }

    // Tests: called on the UI thread with every text that any status line is given.
    using Observer = void (*)(const StatusText* line, const QString& text);
    static void SetObserverForTesting(Observer observer) { s_observer = observer; }

    // How long changes are gathered before listeners are told: a screen reader hears at most
    // two texts a second, the last of a burst always.
    static constexpr int kAccessibleNotifyMs = 500;
    // While the text keeps changing, the line is repainted at most once per this interval: a
    // change after a quiet spell at once, the latest one at the end of the interval.
    static constexpr int kRepaintMs = 20;
    // Bytes kept reserved for the text: more than any progress text needs.
    static constexpr std::size_t kReservedBytes = 256;

Q_SIGNALS:
    // Sent with each accessibility notice of a changed text: at most once per interval,
    // however often the text changed in it.
    void accessibleTextChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // Stores `utf8` unless it equals the current text; `converted` is its QString if the caller
    // has one.
    void store(std::string_view utf8, const QString* converted);

    static inline Observer s_observer = nullptr;

    std::string m_utf8;             // the current text
    mutable QString m_text;         // m_utf8 as last converted
    mutable bool m_textDue = false; // m_utf8 changed since
    QBasicTimer m_accessibleNotify; // runs while changes keep coming, one notice per interval
    bool m_noticeDue = false;       // the text changed since the last notice
    QBasicTimer m_repaintInterval;  // runs for an interval after each repaint asked for
    bool m_repaintDue = false;      // the text changed within that interval
};
