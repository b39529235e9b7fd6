#include "WindowAlert.h"

#include <QApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

namespace platform {

void AlertWindow(QWidget* window) {
    QApplication::alert(window);
    // Qt's X11 platform writes the request into its connection's output buffer and sends that
    // only when it next handles events from the X server. Called from a timer while the user
    // works in another window, the request would wait there until something woke the program.
    // (The offscreen platform names an X11 display too, without a connection.)
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 != nullptr && x11->connection() != nullptr) {
        xcb_flush(x11->connection());
    }
}

} // namespace platform
