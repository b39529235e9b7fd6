// A connection to an HTTP server: makes the request objects. Made by
// CInternetSession::GetHttpConnection; nothing goes over the wire until a request is sent.
#pragma once

#include "InternetConnection.h"

#include <memory>
#include <string>

class CHttpFile;
class CInternetSession;

class CHttpConnection : public CInternetConnection {
public:
    CHttpConnection(const CInternetSession& session, std::string strServer, INTERNET_PORT nPort);

    // Prepares a request: the verb (an index into the verb table, HTTP_VERB_GET), the object path
    // sent exactly as given up to its fragment, the referer (none when null), and the version
    // text (null for "HTTP/1.0"). A request that cannot be made shows up as the failure of
    // SendRequest.
    std::unique_ptr<CHttpFile> OpenRequest(int nVerb, const std::string& strObjectName,
                                           const char* pstrReferer = nullptr, DWORD dwContext = 1,
                                           const char* pstrVersion = nullptr);
};
