/*
 * Bundles the caller's verb, path and referer with the server, agent, timeouts and cancellation
 * held by the base into one request, which CHttpFile checks only when it is sent.
 */
#include "HttpConnection.h"

#include "HttpFile.h"

#include <optional>
#include <utility>

CHttpConnection::CHttpConnection(const CInternetSession& session, std::string strServer,
                                 INTERNET_PORT nPort)
    : CInternetConnection(session, std::move(strServer), nPort) {}

std::unique_ptr<CHttpFile> CHttpConnection::OpenRequest(int nVerb, const std::string& strObjectName,
                                                        const char* pstrReferer, DWORD dwContext,
                                                        const char* pstrVersion) {
    (void)dwContext; // no status callback is installed, so the context has no effect
    CheckOpen();
    CHttpFile::Request request;
    request.nVerb = nVerb;
    request.strServer = m_strServer;
    // Brackets an IPv6 address, so that SendRequest can append ":8080" to it unambiguously.
    request.strHost = HostForUrl();
    request.nPort = m_nPort;
    request.strObject = strObjectName;
    if (pstrReferer != nullptr) {
        request.referer = std::string(pstrReferer);
    }
    request.strVersion = pstrVersion != nullptr ? pstrVersion : "HTTP/1.0";
    request.strAgent = m_strAgent;
    request.timeouts = m_timeouts;
    request.pCancel = m_pCancel;
    // Apart from the cancellation pointer the request holds its own copies, so closing this
    // connection later does not affect it.
    return std::make_unique<CHttpFile>(std::move(request));
}
