// The commands that drive a download: the "Laden"/"Abbruch" button, the Enter key and the
// closing of the window.
#include "MainDialog.h"

#include "ControlIds.h"
#include "TaskbarProgress.h"
#include "UiHandoff.h"

#include <chrono>

void CMainDialog::OnBnClickedLoad() {
    if (m_job.m_bRunning.load(std::memory_order_acquire)) {
        m_job.RequestAbort();
        return;
    }
    EnableOptions(FALSE);
    m_btnLoad.SetWindowText(QStringLiteral("Abbruch"));
    UpdateData(TRUE);

    DownloadParams params;
    params.pDialog = this;
    params.bReferer = m_bReferer;
    params.bUserAgent = m_bUserAgent;
    params.bAnonymous = m_bAnonymous;
    params.bPassive = m_bPassive;
    params.strUrl = m_strUrl.toStdString();
    params.strReferer = m_strReferer.toStdString();
    params.strBrowser = m_strBrowser.toStdString();
    params.strOs = m_strOs.toStdString();
    params.strUser = m_strUser.toStdString();
    params.strPassword = m_strPassword.toStdString();
    m_job.SetParams(params);
    if (!m_job.Start()) {
        // No worker will give the window its idle look back: it gets it here, as at a worker's
        // end, with the states just read from the controls.
        EnableOptions(TRUE);
        m_btnLoad.SetWindowText(QStringLiteral("Laden"));
        SetDlgItemText(IDC_STATUS, QStringLiteral("Download konnte nicht gestartet werden!"));
    }
    TaskbarProgress::Watch(this, m_job);
}

void CMainDialog::OnOK() {
    // There is no default button: Enter in a field or on a check box gives OK, which the
    // window ignores.
}

void CMainDialog::OnCancel() {
    if (m_job.m_bRunning.load(std::memory_order_acquire)) {
        m_job.RequestClose();
        // Keep carrying out the control changes that the worker hands over, and nothing else,
        // until it has ended.
        while (m_job.m_bRunning.load(std::memory_order_acquire)) {
            platform::ServeUiCallsFor(std::chrono::milliseconds(100));
        }
    }
    CDialog::OnOK();
}
