// The window system's call for the user's attention to a window (QApplication::alert): on X11
// the urgency state _NET_WM_STATE_DEMANDS_ATTENTION, which task bars show as a flashing entry;
// Qt's Wayland platform has no such call and does nothing. UI thread only.
#pragma once

class QWidget;

namespace platform {

// Asks for attention to the top-level `window` and hands the request to the window system at
// once; the window system ignores it for the active window.
void AlertWindow(QWidget* window);

} // namespace platform
