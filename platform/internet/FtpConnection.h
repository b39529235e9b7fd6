// A logged-in connection to an FTP server, from which one file at a time is opened for
// reading. Made by CInternetSession::GetFtpConnection; used and closed by the retrieval steps.
#pragma once

#include "InternetConnection.h"
#include "InternetConstants.h"

#include <memory>
#include <string>
#include <vector>

class CCurlTransfer;
class CInternetFile;
class CInternetSession;

// The file that the path of an ftp URL names, read as RFC 1738 reads it: the path is relative to
// the directory the log-in lands in; each segment up to the last "/" is a directory to change
// into, the last one is the file's name, and each has its percent-escapes decoded. An encoded
// slash is part of its segment's name ("a%2Fb" is the directory "a/b"); one at the very start of
// the path makes it absolute ("/%2Fhome/user/f.bin": the directory "/home", then "user", then
// the file "f.bin"). So does an empty first segment: "//home/user/f.bin" reads the same. Empty
// segments elsewhere ("a//b") are skipped. The URL's fragment, from its first "#" on, names a
// place inside the file and is no part of the path.
struct FtpFilePath {
    std::string strUrlPath;               // the path as the URL has it, escapes and all
    std::vector<std::string> directories; // decoded, in the order they are changed into
    std::string strFile;                  // decoded; empty when the path ends in "/"
};

// Reads the path of an ftp URL, as the URL parser hands it over ("/" and then the path with
// its escapes, query and fragment). Throws CInternetException, before anything is sent to a
// server, when a decoded segment holds a control character (CR, LF and NUL would end or cut an
// FTP command), or when a segment after the first begins with an encoded slash, which would turn
// the rest of the path into one from the server's root.
FtpFilePath FtpFilePathFromUrl(const std::string& strUrlPath);

class CFtpConnection : public CInternetConnection {
public:
    // Connects and logs in (see CInternetSession::GetFtpConnection).
    CFtpConnection(const CInternetSession& session, std::string strServer,
                   const std::string& strUserName, const std::string& strPassword,
                   INTERNET_PORT nPort, bool bPassive);
    ~CFtpConnection() override;

    // Opens the remote file for reading: changes into each of the path's directories from where
    // the log-in landed ("CWD pub" for "/pub/file.bin"), then asks for the file by its name
    // ("RETR file.bin"), with the binary transfer type unless FTP_TRANSFER_TYPE_ASCII is given.
    // Returns once the server has begun to send it. Throws CInternetException if the server
    // refuses a directory or does not deliver the file, with its reply as the description, and
    // with kInternetCancelled as soon as the session's cancellation is requested. A
    // path without a file name, or one whose name ends in "/", names no file and is refused.
    std::unique_ptr<CInternetFile> OpenFile(const FtpFilePath& path, DWORD dwAccess = GENERIC_READ,
                                            DWORD dwFlags = FTP_TRANSFER_TYPE_BINARY,
                                            DWORD dwContext = 1);

    void Close() override;

private:
    std::shared_ptr<CCurlTransfer> m_pTransfer;
    std::string m_strServerUrl; // "ftp://host:port/"
};
