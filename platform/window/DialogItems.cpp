#include "DialogItems.h"

#include "Dialog.h"
#include "StatusText.h"
#include "UiHandoff.h"

#include <QString>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// UI thread.
void SetItemText(CDialog* dialog, int id, std::string_view text) {
    QWidget* item = dialog->GetDlgItem(id);
    if (auto* status = qobject_cast<StatusText*>(item)) {
        status->setUtf8(text);
    } else if (item != nullptr) {
        dialog->SetDlgItemText(id,
                               QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
}

// A text short enough to travel inside the handed-over call, with its target.
struct InlineText {
    static constexpr std::size_t kCapacity = platform::kUiCallInlineBytes - sizeof(CDialog*) -
                                             sizeof(const std::atomic<bool>*) - sizeof(int) - 1;
    CDialog* dialog;
    // May be null. Raised by the UI thread itself, so the relaxed load there sees it at once.
    const std::atomic<bool>* dropOnceRaised;
    int id;
    unsigned char size;
    std::array<char, kCapacity> bytes;

    // `text` must fit: at most kCapacity bytes.
    static InlineText Of(CDialog* dialog, int id, const std::string& text,
                         const std::atomic<bool>* dropOnceRaised = nullptr) {
        InlineText copy;
        copy.dialog = dialog;
        copy.dropOnceRaised = dropOnceRaised;
        copy.id = id;
        copy.size = static_cast<unsigned char>(text.size());
        std::memcpy(copy.bytes.data(), text.data(), text.size());
        return copy;
    }
    // UI thread.
    void Apply() const {
        if (dropOnceRaised == nullptr || !dropOnceRaised->load(std::memory_order_relaxed)) {
            SetItemText(dialog, id, {bytes.data(), size});
        }
    }
};
static_assert(sizeof(InlineText) <= platform::kUiCallInlineBytes);

} // namespace

void SetDlgItemText(CDialog* dialog, int id, const std::string& text) {
    if (dialog == nullptr) {
        return;
    }
    // A short text, such as every progress text, travels inside the call; a longer one is read
    // where it is, as the worker waits while the call runs. A status line copies the bytes into
    // its own buffer; other controls take a QString made there.
    if (text.size() <= InlineText::kCapacity) {
        const InlineText copy = InlineText::Of(dialog, id, text);
        platform::CallOnUiThread([copy] { copy.Apply(); });
        return;
    }
    platform::CallOnUiThread([dialog, id, &text] { SetItemText(dialog, id, text); });
}

void PostDlgItemText(CDialog* dialog, int id, const std::string& text,
                     const std::atomic<bool>* dropOnceRaised) {
    if (dialog == nullptr) {
        return;
    }
    if (text.size() > InlineText::kCapacity) {
        SetDlgItemText(dialog, id, text); // read where it is: the worker must wait
        return;
    }
    const InlineText copy = InlineText::Of(dialog, id, text, dropOnceRaised);
    platform::PostToUiThread([copy] { copy.Apply(); });
}

void WaitForDlgItemChanges() {
    platform::WaitForPostedUiCall();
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
