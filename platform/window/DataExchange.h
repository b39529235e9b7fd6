// Data exchange between a dialog's controls and its members: one exchange runs a dialog's
// DoDataExchange, whose DDX_ calls each bind one control in one direction, from the controls
// (m_bSaveAndValidate true) or to them.
#pragma once

#include "Types.h"

#include <QString>

class CDialog;
class CWnd;

class CDataExchange {
public:
    CDataExchange(CDialog* dialog, BOOL saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

    BOOL m_bSaveAndValidate; // true: controls into members; false: members into controls
    CDialog* m_pDlgWnd;
};

// The control's whole text. Written to the control only where it differs from what it shows.
void DDX_Text(CDataExchange* pDX, int id, QString& value);
// 1 when the box is checked, else 0; written back as the check state.
void DDX_Check(CDataExchange* pDX, int id, BOOL& value);
// A combo box's edit text. Written back by selecting the first entry that begins with the text,
// without regard to case, or, when none does, by putting the text into the edit field.
void DDX_CBString(CDataExchange* pDX, int id, QString& value);
// Attaches the control object to the control on the first exchange.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
