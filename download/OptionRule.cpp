#include "OptionRule.h"

#include "ControlIds.h"
#include "DialogItems.h"

void ApplyOptionRule(CDialog* dialog, BOOL enable, BOOL referer, BOOL userAgent, BOOL anonymous) {
    const bool on = enable != 0;
    EnableDlgItem(dialog, IDC_REFERER, on);
    EnableDlgItem(dialog, IDC_USERAGENT, on);
    EnableDlgItem(dialog, IDC_REFERER_TEXT, on && referer != 0);
    EnableDlgItem(dialog, IDC_BROWSER, on && userAgent != 0);
    EnableDlgItem(dialog, IDC_OS, on && userAgent != 0);
    EnableDlgItem(dialog, IDC_PASSWORD_LABEL, on);
    EnableDlgItem(dialog, IDC_USER_LABEL, on);
    EnableDlgItem(dialog, IDC_PASSIVE, on);
    EnableDlgItem(dialog, IDC_ANONYMOUS, on);
    EnableDlgItem(dialog, IDC_USER, on && anonymous == 0);
    EnableDlgItem(dialog, IDC_PASSWORD, on && anonymous == 0);
}
