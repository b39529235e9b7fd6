#include "WaylandSizing.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

namespace {

// Gives a fixed-size window its own size back whenever the compositor sizes it in the normal
// state (a drag on an edge of Qt's title bar, a tiling layout); maximised and full screen, the
// window keeps the size it was given.
class NormalSizeKeeper : public QObject {
public:
    explicit NormalSizeKeeper(QWidget* window) : QObject(window), m_window(window) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Resize) {
            const QSize fixed = m_window->minimumSize();
            const QWindow* handle = m_window->windowHandle();
            const bool normal =
                handle != nullptr &&
                (handle->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen)) == 0;
            if (normal && fixed == m_window->maximumSize() && m_window->size() != fixed) {
                // After the compositor's size has been taken, as the protocol asks.
                QMetaObject::invokeMethod(
                    m_window, [window = m_window, fixed] { window->resize(fixed); },
                    Qt::QueuedConnection);
            }
        }
        return false;
    }

private:
    QWidget* m_window;
};

// For a window that shows, whose frame is settled by then.
void LetShownWindowBeSized(QWidget* window) {
    QWindow* handle = window->windowHandle();
    // Without a frame of Qt's own, the compositor draws it (xdg-decoration) and hears that the
    // window is fixed: it offers no maximise then and sizes the window no other way.
    if (handle == nullptr || !handle->isVisible() || handle->frameMargins().isNull()) {
        return;
    }
    // Only the platform window's upper limit goes: the widget's own limits stay fixed, and the
    // compositor still learns the least size the window takes.
    handle->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    KeepNormalSizeFixed(window);
}

} // namespace

void LetCompositorSizeWindow(QWidget* window) {
    if (window == nullptr || !window->isWindow() ||
        QGuiApplication::platformName() != QLatin1String("wayland")) {
        return;
    }
    const QWindow* handle = window->windowHandle();
    if (handle != nullptr && handle->isVisible()) {
        LetShownWindowBeSized(window);
        return;
    }
    // About to be shown: the platform window gets its frame as it shows.
    QMetaObject::invokeMethod(
        window,
        [shown = QPointer<QWidget>(window)] {
            if (shown != nullptr) {
                LetShownWindowBeSized(shown);
            }
        },
        Qt::QueuedConnection);
}

void KeepNormalSizeFixed(QWidget* window) {
    const char* const kept = "vantrelNormalSizeKept";
    if (window != nullptr && !window->property(kept).toBool()) {
        new NormalSizeKeeper(window);
        window->setProperty(kept, true);
    }
}
