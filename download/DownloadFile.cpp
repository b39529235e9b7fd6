#include "DownloadFile.h"

CDownloadFile::CDownloadFile(AFX_THREADPROC threadProc) : m_pfnThreadProc(threadProc) {}

void CDownloadFile::SetParams(const DownloadParams& params) {
    m_params = params;
    m_params.pJob = this;
}

bool CDownloadFile::Start() {
    m_bAbort.store(false);
    // Set before the thread exists; later, it could overwrite a fast worker's final lowering.
    m_bRunning.store(true);
    m_pThread = AfxBeginThread(m_pfnThreadProc, &m_params);
    if (!m_pThread) {
        m_bRunning.store(false);
        return false;
    }
    return true;
}

void CDownloadFile::RequestAbort() {
    m_bAbort.store(true);
    m_cancel.Wake();
}

void CDownloadFile::RequestClose() {
    m_bClosing.store(true);
    RequestAbort();
}
