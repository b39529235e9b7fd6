// How a fixed-size window of ours meets a Wayland compositor. The compositor may ask any top-level
// window to be maximised, made full screen or tiled, even one whose size cannot change, and the
// xdg-shell protocol ends the connection of a client whose next frame does not have the size it
// was told to take. Qt's Wayland platform holds a window to its minimum and maximum size even
// then, so a fixed window's frame keeps its own size and the compositor ends the program. On
// Wayland the window therefore takes whatever size the compositor gives it when maximised or
// full screen: its controls stay where the dialog template puts them. In the normal state it
// takes its own size again whenever the compositor gives it another (a drag on an edge of Qt's
// title bar, a tiling layout), which the protocol allows there. All this holds where Qt draws
// the window's title bar (its maximise button always shows there, whatever the window's flags);
// where the compositor draws it (xdg-decoration), the window says it is fixed, and the
// compositor offers no maximise and sizes it no other way. Other platforms keep the fixed size
// as set.
#pragma once

class QWidget;

// Lets the platform window of the top-level `window` take any size a Wayland compositor gives
// it, while the widget keeps its own fixed size for everything the program does, once the
// window shows with a title bar of Qt's own. Call it each time the window is about to be shown,
// or has fixed its size anew while it shows; it does nothing on other platforms.
void LetCompositorSizeWindow(QWidget* window);

// The part of it that holds in the normal state, on any platform: whenever the fixed-size
// top-level `window` is given another size while neither maximised nor full screen, it takes
// its own size again once that event is over. Once per window; later calls do nothing.
void KeepNormalSizeFixed(QWidget* window);
