// Message boxes of the application, with a seam through which tests answer them.
// Safe from any thread; from a worker the box is shown on the UI thread while the worker waits.
#pragma once

#include "MessageBoxTypes.h"

#include <functional>
#include <string>

class CDialog;

// One box as it is about to be shown.
struct MessageBoxRequest {
    std::string caption;        // the application's name
    std::string text;
    UINT type = MB_OK;          // buttons and icon, the icon already completed as the box shows it
    CDialog* owner = nullptr;   // the application's main window, if any
};

// Shows a box captioned with the application's name, owned by the main window; returns the
// button pressed (IDOK, IDCANCEL, ...). A box with no icon in `type` and buttons OK, OK/Cancel,
// Yes/No or Yes/No/Cancel gets the exclamation mark.
int AfxMessageBox(const std::string& text, UINT type = MB_OK);

// Tests install a handler that answers every box instead of showing it; an empty handler
// restores the real boxes. Called on the UI thread.
using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;
void SetMessageBoxHandler(MessageBoxHandler handler);
