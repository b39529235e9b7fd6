// Thin control objects over the widgets of a dialog, for what the dialog code does with its
// controls: enable them, set and read their text, check boxes, mask passwords and fill lists.
// A control object is attached to its widget by data exchange (DDX_Control) and does not own it.
#pragma once

#include "Types.h"

#include <QString>

class QWidget;

// Check states of a button.
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;

// The result of a list operation that found nothing or failed.
inline constexpr int CB_ERR = -1;

// The text of any control: an edit's contents, a button's or static's caption, a combo box's
// edit field. Setting the text of a combo box sets its edit field.
QString GetControlText(const QWidget* control);
void SetControlText(QWidget* control, const QString& text);

// Makes the lists of a dialog report the accessible name given to them. Once per process,
// after the QApplication exists; the dialog base calls it.
void InstallControlAccessibility();

class CWnd {
public:
    QWidget* m_hWnd = nullptr; // the attached widget, or null

    void Attach(QWidget* widget) { m_hWnd = widget; }
    QWidget* GetSafeHwnd() const { return m_hWnd; }

    void EnableWindow(BOOL enable);
    BOOL IsWindowEnabled() const;
    void SetWindowText(const QString& text);
    QString GetWindowText() const;
};

class CEdit : public CWnd {
public:
    // 0 shows the text in clear; any other character masks every character with it.
    void SetPasswordChar(QChar ch);
    // The mask character, or 0 when the text shows in clear.
    QChar GetPasswordChar() const;
};

class CButton : public CWnd {
public:
    int GetCheck() const;
    void SetCheck(int check);
};

class CComboBox : public CWnd {
public:
    // Inserts at `index`, or at the end for -1, without sorting; returns the new entry's index.
    int InsertString(int index, const QString& text);
    // Selects entry `index` and shows it in the edit field; -1 clears the selection.
    int SetCurSel(int index);
    int GetCurSel() const;
    int GetCount() const;
    QString GetLBText(int index) const;
    // Selects the first entry after `startAfter` (-1: from the first) that begins with `prefix`
    // without regard to case and shows its full text; CB_ERR, changing nothing, if none does.
    int SelectString(int startAfter, const QString& prefix);
};
