#include "InternetFile.h"

#include "CurlTransfer.h"
#include "InternetException.h"

#include <utility>

CInternetFile::CInternetFile(std::shared_ptr<CCurlTransfer> transfer)
    : m_pTransfer(std::move(transfer)) {}

CInternetFile::~CInternetFile() {
    // In a destructor this runs CInternetFile's own Close, never a derived override.
    Close();
}

UINT CInternetFile::Read(void* lpBuf, UINT nCount) {
    return Transfer().Read(lpBuf, nCount);
}

void CInternetFile::Close() {
    if (m_pTransfer) {
        m_pTransfer->Close();
        m_pTransfer.reset();
    }
}

CCurlTransfer& CInternetFile::Transfer() const {
    if (!m_pTransfer) {
        throw CInternetException(CURLE_BAD_FUNCTION_ARGUMENT,
                                 "Die entfernte Datei ist nicht geöffnet.");
    }
    return *m_pTransfer;
}
