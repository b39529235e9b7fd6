#include "OptionRule.h"

#include "ControlIds.h"
#include "DialogItems.h"

void ApplyOptionRule(CDialog* dialog, BOOL enable, BOOL referer, BOOL userAgent, BOOL anonymous,
                     const std::atomic<bool>* closing) {
    const bool on = enable != 0;
    const struct {
        int id;
        bool enabled;
    } changes[] = {
        {IDC_REFERER, on},
        {IDC_USERAGENT, on},
        {IDC_REFERER_TEXT, on && referer != 0},
        {IDC_BROWSER, on && userAgent != 0},
        {IDC_OS, on && userAgent != 0},
        {IDC_PASSWORD_LABEL, on},
        {IDC_USER_LABEL, on},
        {IDC_PASSIVE, on},
        {IDC_ANONYMOUS, on},
        {IDC_USER, on && anonymous == 0},
        {IDC_PASSWORD, on && anonymous == 0},
    };
    for (const auto& change : changes) {
        if (closing != nullptr && closing->load()) {
            return;
        }
        EnableDlgItem(dialog, change.id, change.enabled);
    }
}
