// An HTTP request and, once sent, its response, whose body is read like a file. Made by
// CHttpConnection::OpenRequest; sent, examined, read and closed by the retrieval steps.
//
// The request line carries the object path exactly as given, its query included, up to its
// fragment (from the first "#" on), which is no part of the request (the absolute URL in its
// place when an HTTP proxy is in force). The request itself goes over plain http. A response
// that libcurl reads as a redirect, a 3xx status of any code with a Location that is not empty
// (the first such field), is followed to the http or https URL that libcurl resolved, at most
// kMaxRedirects of them; an https hop goes over TLS with the server's certificate and host name
// verified against the trusted certificates in force (InternetTls), through a tunnel where an
// HTTP proxy is in force, and once over https a redirect back to plain http is refused. The
// status, the redirect target and the length of the body are libcurl's readings of the server's
// own response head, never of a proxy's answer; the body arrives without its transfer codings.
// What is examined and read is the final response. A status of 400 or more is no failure here.
#pragma once

#include "InternetCancel.h"
#include "InternetConstants.h"
#include "InternetFile.h"
#include "InternetTimeouts.h"
#include "Types.h"

#include <optional>
#include <string>

class CHttpFile : public CInternetFile {
public:
    static constexpr int kMaxRedirects = 10;

    // What OpenRequest prepared.
    struct Request {
        int nVerb = 0;
        std::string strServer; // the host name as given
        std::string strHost;   // the host as the host part of a URL
        INTERNET_PORT nPort = 80;
        std::string strObject;
        std::optional<std::string> referer;
        std::string strVersion;
        std::string strAgent;
        InternetTimeouts timeouts;
        CInternetCancel* pCancel = nullptr;
    };

    explicit CHttpFile(Request request);

    // Sends the request and waits until the headers of the final response are in. Throws
    // CInternetException if the request cannot be made or sent, the server cannot be reached,
    // the connection breaks or times out, a server's certificate does not verify (described by
    // the TLS library's words for the fault), or a redirect cannot be followed; with
    // kInternetCancelled as soon as the session's cancellation is requested.
    BOOL SendRequest();

    // The status code of the response; FALSE, with dwStatusCode untouched, when there is none.
    BOOL QueryInfoStatusCode(DWORD& dwStatusCode) const;

    // HTTP_QUERY_CONTENT_LENGTH: the length that frames the body, as a decimal text; FALSE when
    // none does (no Content-Length, or a chunked body, whose Content-Length does not count).
    // HTTP_QUERY_STATUS_CODE: the status code as a text; FALSE when there is none.
    BOOL QueryInfo(DWORD dwInfoLevel, std::string& str) const;

private:
    bool HeadersIn() const;

    Request m_request;
};
