// The info box, opened from the main window's system menu: the icon, an author line, a contact
// address and OK. Everything it does is the dialog base's.
#pragma once

#include "Dialog.h"

class CInfoDialog : public CDialog {
public:
    CInfoDialog();
    ~CInfoDialog() override;

    void DoDataExchange(CDataExchange* pDX) override; // exchanges nothing
};
