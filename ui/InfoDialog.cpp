/*
 * Hands the base the template and no parent; the exchange adds nothing.
 */
#include "InfoDialog.h"

#include "DialogTemplates.h"

CInfoDialog::CInfoDialog() : CDialog(&InfoDialogTemplate(), nullptr) {}

CInfoDialog::~CInfoDialog() = default;

void CInfoDialog::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
}
