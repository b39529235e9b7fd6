#include "StatusText.h"

#include "StatusTextAccessible.h"

#include <QPainter>
#include <QStyle>
#include <QTimerEvent>

StatusText::StatusText(QWidget* parent) : QFrame(parent) {
    InstallStatusTextAccessibility();
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_utf8.reserve(kReservedBytes);
}

void StatusText::setUtf8(std::string_view utf8) {
    if (s_observer != nullptr) {
        s_observer(this, QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
    }
    store(utf8, nullptr);
}

void StatusText::setText(const QString& text) {
    if (s_observer != nullptr) {
        s_observer(this, text);
    }
    const QByteArray utf8 = text.toUtf8();
    store(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), &text);
}

QString StatusText::text() const {
    if (m_textDue) {
        m_text = QString::fromUtf8(m_utf8.data(), static_cast<qsizetype>(m_utf8.size()));
        m_textDue = false;
    }
    return m_text;
}

void StatusText::store(std::string_view utf8, const QString* converted) {
    if (utf8 == m_utf8) {
        return;
    }
    m_utf8.assign(utf8.data(), utf8.size()); // within the reserve: no allocation
    if (converted != nullptr) {
        m_text = *converted;
        m_textDue = false;
    } else {
        m_textDue = true;
    }
    // A repaint per change would cost the UI thread more than the change itself when a
    // download changes the text for every chunk.
    if (m_repaintInterval.isActive()) {
        m_repaintDue = true;
    } else {
        update();
        m_repaintInterval.start(kRepaintMs, this);
    }
    m_noticeDue = true;
    if (!m_accessibleNotify.isActive()) {
        m_accessibleNotify.start(kAccessibleNotifyMs, this);
    }
}

void StatusText::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(2, 0, -2, 0);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

void StatusText::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_repaintInterval.timerId()) {
        if (m_repaintDue) {
            m_repaintDue = false;
            update(); // and the interval starts anew
        } else {
            m_repaintInterval.stop();
        }
        return;
    }
    if (event->timerId() != m_accessibleNotify.timerId()) {
        QFrame::timerEvent(event);
        return;
    }
    // The timer keeps running while changes keep coming, so that a long burst of changes does
    // not start a timer for every notice.
    if (!m_noticeDue) {
        m_accessibleNotify.stop();
        return;
    }
    m_noticeDue = false;
    AnnounceStatusText(this);
    Q_EMIT accessibleTextChanged();
}
