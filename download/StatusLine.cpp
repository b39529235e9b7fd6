#include "StatusLine.h"

#include "ControlIds.h"
#include "DialogItems.h"
#include "DownloadFile.h"

void ShowStatus(const DownloadParams& params, const std::string& text) {
    if (params.pJob != nullptr && params.pJob->m_bClosing.load()) {
        return;
    }
    SetDlgItemText(params.pDialog, IDC_STATUS, text);
}

void PostStatus(const DownloadParams& params, const std::string& text) {
    if (params.pJob != nullptr && params.pJob->m_bClosing.load()) {
        return;
    }
    PostDlgItemText(params.pDialog, IDC_STATUS, text);
}
