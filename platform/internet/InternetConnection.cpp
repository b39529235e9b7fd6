#include "InternetConnection.h"

#include "InternetException.h"
#include "InternetSession.h"

#include <curl/curl.h>

#include <utility>

CInternetConnection::CInternetConnection(const CInternetSession& session, std::string strServer,
                                         INTERNET_PORT nPort)
    : m_strServer(std::move(strServer)), m_nPort(nPort), m_strAgent(session.GetUserAgent()),
      m_timeouts(session.GetTimeouts()), m_pCancel(session.GetCancel()) {}

CInternetConnection::~CInternetConnection() = default;

void CInternetConnection::Close() {
    m_bOpen = false;
}

void CInternetConnection::CheckOpen() const {
    if (!m_bOpen) {
        throw CInternetException(CURLE_FAILED_INIT, "Die Verbindung ist geschlossen.");
    }
}

std::string CInternetConnection::HostForUrl() const {
    // "::1" becomes "[::1]", while "[::1]" stays as it is. Finding a colon first also proves the
    // string non-empty, which front() requires.
    if (m_strServer.find(':') != std::string::npos && m_strServer.front() != '[') {
        return "[" + m_strServer + "]";
    }
    return m_strServer;
}
