// The base of a connection to one server, HTTP or FTP: the server, the port and what the
// session gave it. Made by CInternetSession; closed and destroyed by the retrieval steps.
#pragma once

#include "InternetCancel.h"
#include "InternetTimeouts.h"
#include "Types.h"

#include <string>

class CInternetSession;

class CInternetConnection {
public:
    virtual ~CInternetConnection();
    CInternetConnection(const CInternetConnection&) = delete;
    CInternetConnection& operator=(const CInternetConnection&) = delete;

    // Closes the connection; it opens nothing further. Reports nothing.
    virtual void Close();

    const std::string& GetServerName() const { return m_strServer; }
    INTERNET_PORT GetPort() const { return m_nPort; }

protected:
    CInternetConnection(const CInternetSession& session, std::string strServer,
                        INTERNET_PORT nPort);
    // Throws CInternetException once the connection is closed.
    void CheckOpen() const;
    // The server as the host part of a URL: an IPv6 address in brackets.
    std::string HostForUrl() const;

    std::string m_strServer;
    INTERNET_PORT m_nPort;
    std::string m_strAgent;
    InternetTimeouts m_timeouts;
    CInternetCancel* m_pCancel;
    bool m_bOpen = true;
};
