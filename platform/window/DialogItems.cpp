#include "DialogItems.h"

#include "Dialog.h"
#include "StatusText.h"
#include "UiHandoff.h"

#include <QString>
#include <QWidget>

#include <string_view>

void SetDlgItemText(CDialog* dialog, int id, const std::string& text) {
    if (dialog == nullptr) {
        return;
    }
    // The worker waits while the call runs, so the call reads the text where it is. A status
    // line copies its bytes into its own buffer; other controls take a QString made here.
    platform::CallOnUiThread([dialog, id, &text] {
        QWidget* item = dialog->GetDlgItem(id);
        if (auto* status = qobject_cast<StatusText*>(item)) {
            status->setUtf8(std::string_view(text));
        } else if (item != nullptr) {
            dialog->SetDlgItemText(
                id, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        }
    });
}

void EnableDlgItem(CDialog* dialog, int id, BOOL enable) {
    if (dialog == nullptr) {
        return;
    }
    platform::CallOnUiThread([dialog, id, enable] {
        if (QWidget* item = dialog->GetDlgItem(id)) {
            item->setEnabled(enable != 0);
        }
    });
}
