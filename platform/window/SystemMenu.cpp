/*
 * Builds a QMenu of window commands and keeps a parallel list of ids and actions, through which
 * entries are found by command id or by position. The constructor appends the standard entries and
 * sets their states for a normal window; entries appended later land below Close. A chosen entry
 * passes its id to the one stored callback.
 */
#include "SystemMenu.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

CSystemMenu::CSystemMenu(QWidget* owner, bool minimizeBox, bool maximizeBox, Command command)
    : m_menu(new QMenu(owner)), m_minimizeBox(minimizeBox), m_command(std::move(command)) {
    // Either box brings in all four sizing entries: seven entries with the separator, against
    // three (move, separator, close) without a box.
    const bool sizable = minimizeBox || maximizeBox;
    if (sizable) {
        AppendMenu(MF_STRING, SC_RESTORE, QStringLiteral("Wiede&rherstellen"));
    }
    AppendMenu(MF_STRING, SC_MOVE, QStringLiteral("&Verschieben"));
    if (sizable) {
        AppendMenu(MF_STRING, SC_SIZE, QString::fromUtf8("&Größe ändern"));
        AppendMenu(MF_STRING, SC_MINIMIZE, QStringLiteral("Mi&nimieren"));
        AppendMenu(MF_STRING, SC_MAXIMIZE, QStringLiteral("Ma&ximieren"));
    }
    AppendMenu(MF_SEPARATOR);
    AppendMenu(MF_STRING, SC_CLOSE, QString::fromUtf8("&Schließen\tAlt+F4"));
    m_menu->setDefaultAction(Find(SC_CLOSE));
    UpdateForState(false);
}

CSystemMenu::~CSystemMenu() = default; // the menu is a child of its owner

bool CSystemMenu::AppendMenu(UINT flags, UINT id, const QString& text) {
    QAction* action = nullptr;
    if ((flags & MF_SEPARATOR) != 0) {
        action = m_menu->addSeparator();
        // Whatever id the caller gave, a separator is listed under 0.
        id = 0;
    } else {
        action = m_menu->addAction(text);
        // The lambda keeps a pointer to this object, which must therefore be alive whenever an
        // entry is triggered.
        QObject::connect(action, &QAction::triggered, m_menu, [this, id] { m_command(id); });
    }
    action->setEnabled((flags & MF_GRAYED) == 0);
    m_entries.push_back({id, action});
    return true;
}

bool CSystemMenu::EnableMenuItem(UINT id, UINT enable) {
    QAction* action = Find(id);
    // UpdateForState relies on this: a menu without boxes lacks four of the ids it names.
    if (action == nullptr) {
        return false;
    }
    action->setEnabled((enable & MF_GRAYED) == 0);
    return true;
}

int CSystemMenu::GetMenuItemCount() const {
    return static_cast<int>(m_entries.size());
}

UINT CSystemMenu::GetMenuItemID(int pos) const {
    // at() throws std::out_of_range for a bad position; a negative one becomes a huge index and
    // throws too.
    return m_entries.at(static_cast<size_t>(pos)).id;
}

QString CSystemMenu::GetMenuString(int pos) const {
    return m_entries.at(static_cast<size_t>(pos)).action->text();
}

bool CSystemMenu::IsSeparator(int pos) const {
    return m_entries.at(static_cast<size_t>(pos)).action->isSeparator();
}

bool CSystemMenu::IsEnabled(int pos) const {
    return m_entries.at(static_cast<size_t>(pos)).action->isEnabled();
}

void CSystemMenu::UpdateForState(bool minimized) {
    // A fixed frame never sizes or maximizes; restore applies only to a minimized window.
    EnableMenuItem(SC_RESTORE, minimized ? MF_ENABLED : MF_GRAYED);
    EnableMenuItem(SC_MOVE, minimized ? MF_GRAYED : MF_ENABLED);
    EnableMenuItem(SC_SIZE, MF_GRAYED);
    EnableMenuItem(SC_MINIMIZE, m_minimizeBox && !minimized ? MF_ENABLED : MF_GRAYED);
    EnableMenuItem(SC_MAXIMIZE, MF_GRAYED);
    EnableMenuItem(SC_CLOSE, MF_ENABLED);
}

void CSystemMenu::Popup(const QPoint& globalPos) {
    m_menu->popup(globalPos);
}

QAction* CSystemMenu::Find(UINT id) const {
    for (const Entry& entry : m_entries) {
        // With a duplicated id the first entry wins.
        if (entry.id == id && !entry.action->isSeparator()) {
            return entry.action;
        }
    }
    return nullptr;
}
