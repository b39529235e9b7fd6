// Message boxes of the application, with a seam through which tests answer them.
// Safe from any thread; from a worker the box is shown on the UI thread while the worker waits.
#pragma once

#include "Types.h"

#include <functional>
#include <string>

inline constexpr UINT MB_OK = 0x0000;
inline constexpr UINT MB_OKCANCEL = 0x0001;
inline constexpr UINT MB_YESNOCANCEL = 0x0003;
inline constexpr UINT MB_YESNO = 0x0004;
inline constexpr UINT MB_TYPEMASK = 0x000F;
inline constexpr UINT MB_ICONHAND = 0x0010;
inline constexpr UINT MB_ICONQUESTION = 0x0020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x0030;
inline constexpr UINT MB_ICONASTERISK = 0x0040;
inline constexpr UINT MB_ICONMASK = 0x00F0;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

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
