#include "StatusLine.h"

#include "ControlIds.h"
#include "DialogItems.h"
#include "DownloadFile.h"

namespace {

bool Closing(const DownloadParams& params) {
    return params.pJob != nullptr && params.pJob->m_bClosing.load();
}

} // namespace

void ShowStatus(const DownloadParams& params, const std::string& text) {
    if (!Closing(params)) {
        SetDlgItemText(params.pDialog, IDC_STATUS, text);
    }
}

void PostStatus(const DownloadParams& params, const std::string& text, bool afterAbort) {
    if (Closing(params)) {
        return;
    }
    if (params.pJob == nullptr) {
        PostDlgItemText(params.pDialog, IDC_STATUS, text);
        return;
    }
    // The close request raises the closing flag before the abort flag.
    PostDlgItemText(params.pDialog, IDC_STATUS, text,
                    afterAbort ? &params.pJob->m_bClosing : &params.pJob->m_bAbort);
}
