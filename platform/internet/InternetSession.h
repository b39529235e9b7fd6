// The internet session of one download: the agent text that every HTTP request of the session
// carries, the time-outs, and the connections to servers. Created by the retrieval steps.
//
// Proxies are those of the environment (INTERNET_OPEN_TYPE_PRECONFIG): http_proxy or all_proxy,
// minus the hosts of no_proxy, for HTTP; https_proxy in place of http_proxy for the https hops
// that a redirect leads to, which an HTTP proxy carries in a tunnel. Each may name an HTTP or a
// SOCKS proxy (InternetProxy). FTP connections always go straight to the server: an
// HTTP proxy would turn the FTP retrieval into an HTTP request on the proxy, without the log-in,
// the server's replies, the transfer mode or the binary type that the FTP connection promises.
#pragma once

#include "InternetCancel.h"
#include "InternetConstants.h"
#include "InternetTimeouts.h"
#include "Types.h"

#include <memory>
#include <string>

class CHttpConnection;
class CFtpConnection;

class CInternetSession {
public:
    // Opens a session whose HTTP requests carry `strAgent` as the User-Agent (none at all when
    // it is empty). `pCancel`, when given, ends the connections, log-ins, requests and reads of
    // the session that wait for a server (see CInternetCancel) and outlives them. Throws
    // CInternetException if the internet client cannot be used.
    explicit CInternetSession(std::string strAgent, CInternetCancel* pCancel = nullptr);
    ~CInternetSession();
    CInternetSession(const CInternetSession&) = delete;
    CInternetSession& operator=(const CInternetSession&) = delete;

    // A connection to an HTTP server. Nothing goes over the wire yet.
    std::unique_ptr<CHttpConnection>
    GetHttpConnection(const std::string& strServer,
                      INTERNET_PORT nPort = INTERNET_DEFAULT_HTTP_PORT);

    // A connection to an FTP server, made and logged in with the user and password as they are,
    // empty ones included; passive mode when bPassive is non-zero, active mode otherwise.
    // Throws CInternetException if the server cannot be reached or refuses the log-in; the
    // description of a refusal is the server's reply. A cancellation throws kInternetCancelled.
    std::unique_ptr<CFtpConnection>
    GetFtpConnection(const std::string& strServer, const std::string& strUserName,
                     const std::string& strPassword,
                     INTERNET_PORT nPort = INTERNET_DEFAULT_FTP_PORT, BOOL bPassive = FALSE);

    // Closes the session; it makes no further connections. Connections already made stay usable
    // until they are closed themselves.
    void Close();

    const std::string& GetUserAgent() const { return m_strAgent; }
    const InternetTimeouts& GetTimeouts() const { return m_timeouts; }
    CInternetCancel* GetCancel() const { return m_pCancel; }

private:
    void CheckOpen() const;

    std::string m_strAgent;
    InternetTimeouts m_timeouts;
    CInternetCancel* m_pCancel;
    bool m_bOpen = true;
};
