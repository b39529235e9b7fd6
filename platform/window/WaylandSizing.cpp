#include "WaylandSizing.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

void LetCompositorSizeWindow(QWidget* window) {
    if (window == nullptr || !window->isWindow() ||
        QGuiApplication::platformName() != QLatin1String("wayland")) {
        return;
    }
    QWindow* handle = window->windowHandle();
    if (handle == nullptr) {
        return;
    }
    // Only the platform window's upper limit goes: the widget's own limits stay fixed, and the
    // compositor still learns the least size the window takes.
    handle->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}
