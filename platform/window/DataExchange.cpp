/*
 * Moves values between a dialog's members and its controls, one control per call, with the
 * direction taken from the exchange object. Controls are looked up by id, so they must exist
 * before the first exchange.
 */
#include "DataExchange.h"

#include "Controls.h"
#include "Dialog.h"

#include <QWidget>

void DDX_Text(CDataExchange* pDX, int id, QString& value) {
    QWidget* control = pDX->m_pDlgWnd->GetDlgItem(id);
    if (pDX->m_bSaveAndValidate) {
        value = GetControlText(control);
    } else if (GetControlText(control) != value) {
        // Rewriting equal text would still move the cursor of an edit and drop its selection.
        SetControlText(control, value);
    }
}

void DDX_Check(CDataExchange* pDX, int id, BOOL& value) {
    CButton button;
    button.Attach(pDX->m_pDlgWnd->GetDlgItem(id));
    if (pDX->m_bSaveAndValidate) {
        value = button.GetCheck() == BST_CHECKED ? 1 : 0;
    } else {
        button.SetCheck(value);
    }
}

void DDX_CBString(CDataExchange* pDX, int id, QString& value) {
    CComboBox box;
    box.Attach(pDX->m_pDlgWnd->GetDlgItem(id));
    if (pDX->m_bSaveAndValidate) {
        value = box.GetWindowText();
    } else if (box.SelectString(-1, value) == CB_ERR) {
        box.SetWindowText(value);
    }
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    if (control.m_hWnd == nullptr) {
        control.Attach(pDX->m_pDlgWnd->GetDlgItem(id));
    }
}
