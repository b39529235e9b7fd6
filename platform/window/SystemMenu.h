// The window menu of a dialog. A Linux window manager lets no program add entries to its own
// window menu, so a dialog with a system menu carries this one: Alt+Space or a right click on
// the dialog's background opens it, and every entry sends its command to the dialog's
// OnSysCommand. It starts with the standard entries for the dialog's frame; the program may
// append its own.
#pragma once

#include "Types.h"

#include <QString>

#include <functional>
#include <vector>

class QAction;
class QMenu;
class QPoint;
class QWidget;

// The standard system commands.
inline constexpr UINT SC_SIZE = 0xF000;
inline constexpr UINT SC_MOVE = 0xF010;
inline constexpr UINT SC_MINIMIZE = 0xF020;
inline constexpr UINT SC_MAXIMIZE = 0xF030;
inline constexpr UINT SC_CLOSE = 0xF060;
inline constexpr UINT SC_RESTORE = 0xF120;

// Flags of AppendMenu and EnableMenuItem.
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MF_BYCOMMAND = 0x0000;

class CSystemMenu {
public:
    using Command = std::function<void(UINT id)>;

    // The standard entries for a fixed-size frame, with a minimize and a maximize entry when
    // the window has those boxes. `command` receives the id of every entry chosen.
    CSystemMenu(QWidget* owner, bool minimizeBox, bool maximizeBox, Command command);
    ~CSystemMenu();
    CSystemMenu(const CSystemMenu&) = delete;
    CSystemMenu& operator=(const CSystemMenu&) = delete;

    // MF_SEPARATOR, or MF_STRING with a command id and a text (an & marks the access key).
    bool AppendMenu(UINT flags, UINT id = 0, const QString& text = QString());
    bool EnableMenuItem(UINT id, UINT enable);

    int GetMenuItemCount() const;
    // The command id of entry `pos` (0 for a separator) and its text as given.
    UINT GetMenuItemID(int pos) const;
    QString GetMenuString(int pos) const;
    bool IsSeparator(int pos) const;
    bool IsEnabled(int pos) const;

    // Sets the standard entries' enabled states for the window as it is (normal or minimized).
    void UpdateForState(bool minimized);
    // Opens the menu at a global position.
    void Popup(const QPoint& globalPos);
    QMenu* menu() const { return m_menu; }

private:
    struct Entry {
        UINT id;
        QAction* action;
    };
    QAction* Find(UINT id) const;

    QMenu* m_menu;
    bool m_minimizeBox;
    Command m_command;
    std::vector<Entry> m_entries;
};
