// The call for the user's attention to a window: the window system's urgency hint, which task
// bars show as a flashing entry. One seam, so that tests can see when it is asked for.
#pragma once

class QWidget;

// Asks for attention to `window` (platform::AlertWindow), sent to the window system at once; the
// window system ignores it for the active window.
void RequestAttention(QWidget* window);

// Tests: called with the window on every request, before it goes to the window system; null
// stops it.
using AttentionObserver = void (*)(QWidget* window);
void SetAttentionObserverForTesting(AttentionObserver observer);
