#include "DialogItems.h"

#include "Dialog.h"
#include "UiHandoff.h"

#include <QString>
#include <QWidget>

void SetDlgItemText(CDialog* dialog, int id, const std::string& text) {
    if (dialog == nullptr) {
        return;
    }
    // Converted on the calling thread, so that the UI thread only stores the text.
    const QString converted = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    platform::CallOnUiThread([dialog, id, &converted] { dialog->SetDlgItemText(id, converted); });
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
