// A logged-in connection to an FTP server, from which one file at a time is opened for
// reading. Made by CInternetSession::GetFtpConnection; used and closed by the retrieval steps.
#pragma once

#include "InternetConnection.h"
#include "InternetConstants.h"

#include <memory>
#include <string>

class CCurlTransfer;
class CInternetFile;
class CInternetSession;

class CFtpConnection : public CInternetConnection {
public:
    // Connects and logs in (see CInternetSession::GetFtpConnection).
    CFtpConnection(const CInternetSession& session, std::string strServer,
                   const std::string& strUserName, const std::string& strPassword,
                   INTERNET_PORT nPort, bool bPassive);
    ~CFtpConnection() override;

    // Opens the remote file for reading: the server is asked for exactly strFileName
    // ("RETR /pub/file.bin" for "/pub/file.bin"), with the binary transfer type unless
    // FTP_TRANSFER_TYPE_ASCII is given. Returns once the server has begun to send it. Throws
    // CInternetException if the server does not deliver the file, with its reply as the
    // description. A name that ends in "/" names no file and is refused.
    std::unique_ptr<CInternetFile> OpenFile(const std::string& strFileName,
                                            DWORD dwAccess = GENERIC_READ,
                                            DWORD dwFlags = FTP_TRANSFER_TYPE_BINARY,
                                            DWORD dwContext = 1);

    void Close() override;

private:
    std::shared_ptr<CCurlTransfer> m_pTransfer;
    std::string m_strServerUrl; // "ftp://host:port/"
};
