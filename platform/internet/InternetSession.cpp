#include "InternetSession.h"

#include "CurlGlobal.h"
#include "FtpConnection.h"
#include "HttpConnection.h"
#include "InternetException.h"

#include <curl/curl.h>

#include <utility>

// The time-outs are copied here, so a later change of the global ones does not reach this session.
CInternetSession::CInternetSession(std::string strAgent, CInternetCancel* pCancel)
    : m_strAgent(std::move(strAgent)), m_timeouts(GetInternetTimeouts()), m_pCancel(pCancel) {
    if (const int result = CurlGlobalResult(); result != 0) {
        throw CInternetException(static_cast<DWORD>(result),
                                 curl_easy_strerror(static_cast<CURLcode>(result)));
    }
}

// The cancellation object is only borrowed and is not deleted here.
CInternetSession::~CInternetSession() = default;

void CInternetSession::CheckOpen() const {
    if (!m_bOpen) {
        throw CInternetException(CURLE_FAILED_INIT, "Die Internet-Sitzung ist geschlossen.");
    }
}

std::unique_ptr<CHttpConnection> CInternetSession::GetHttpConnection(const std::string& strServer,
                                                                     INTERNET_PORT nPort) {
    CheckOpen();
    return std::make_unique<CHttpConnection>(*this, strServer, nPort);
}

std::unique_ptr<CFtpConnection> CInternetSession::GetFtpConnection(const std::string& strServer,
                                                                   const std::string& strUserName,
                                                                   const std::string& strPassword,
                                                                   INTERNET_PORT nPort,
                                                                   BOOL bPassive) {
    // Checked before the connection is built, since building it already contacts the server and
    // logs in.
    CheckOpen();
    return std::make_unique<CFtpConnection>(*this, strServer, strUserName, strPassword, nPort,
                                            bPassive != 0);
}

void CInternetSession::Close() {
    m_bOpen = false;
}
