// A dialog described as data, the way a resource template describes it: the window's caption,
// size and style, and its controls in creation order, each with id, class, caption, position
// and size in dialog units, and style flags. ui/ writes its windows as such templates; CDialog
// builds the widgets from them.
#pragma once

#include "Types.h"

#include <vector>

// Window styles of the dialog itself.
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD DS_MODALFRAME = 0x0080;
inline constexpr DWORD DS_SETFONT = 0x0040;
inline constexpr DWORD DS_FIXEDSYS = 0x0008;

// Styles that every control may carry.
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;

// Edit fields.
inline constexpr DWORD ES_LEFT = 0x0000;
inline constexpr DWORD ES_PASSWORD = 0x0020;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;

// Static controls: the kind is the low bits, the rest are flags.
inline constexpr DWORD SS_LEFT = 0x0000;
inline constexpr DWORD SS_ICON = 0x0003;
inline constexpr DWORD SS_LEFTNOWORDWRAP = 0x000C;
inline constexpr DWORD SS_TYPEMASK = 0x001F;
inline constexpr DWORD SS_CENTERIMAGE = 0x0200;

// Buttons: the kind is the low bits, the rest are flags.
inline constexpr DWORD BS_PUSHBUTTON = 0x0000;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
inline constexpr DWORD BS_GROUPBOX = 0x0007;
inline constexpr DWORD BS_TYPEMASK = 0x000F;
inline constexpr DWORD BS_VCENTER = 0x0C00;

// Combo boxes.
inline constexpr DWORD CBS_DROPDOWN = 0x0002;

// Extended styles.
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x0200;

// The id of a control that the program never addresses.
inline constexpr int IDC_STATIC = -1;

// The window class of a control; together with the style it gives the widget.
enum class ControlClass { Button, Edit, Static, ComboBox };

struct DialogControl {
    int id = IDC_STATIC;
    ControlClass controlClass = ControlClass::Static;
    const char* text = ""; // UTF-8 caption
    int x = 0;             // position and size in dialog units
    int y = 0;
    int cx = 0;
    int cy = 0;
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD exStyle = 0;
    int iconId = 0;                  // SS_ICON: the icon resource shown
    const char* accessibleName = ""; // UTF-8 name for screen readers, where no label gives one
};

struct DialogTemplate {
    int id = 0; // the template's resource number
    const char* caption = "";
    int cx = 0; // client size in dialog units
    int cy = 0;
    DWORD style = 0;
    std::vector<DialogControl> controls; // creation order, which is also the tab order
};
