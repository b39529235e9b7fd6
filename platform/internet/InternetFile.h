// A remote file being read: an opened FTP file, and the base of the HTTP request file. Made by
// CFtpConnection::OpenFile (and, as CHttpFile, by CHttpConnection::OpenRequest); read and closed
// by the retrieval steps. Every read blocks until data, the end or a failure is there.
#pragma once

#include "Types.h"

#include <memory>

class CCurlTransfer;

class CInternetFile {
public:
    // Reads from the transfer that `transfer` carries; made by the connections.
    explicit CInternetFile(std::shared_ptr<CCurlTransfer> transfer);
    virtual ~CInternetFile();
    CInternetFile(const CInternetFile&) = delete;
    CInternetFile& operator=(const CInternetFile&) = delete;

    // Places up to nCount bytes into lpBuf and returns their number; fewer than asked may come
    // before the end, 0 only at the end of the data or, at once, when the session's
    // cancellation is requested while nothing is buffered. Throws CInternetException if the
    // transfer breaks, after every byte received before the break has been read.
    virtual UINT Read(void* lpBuf, UINT nCount);

    // Ends the transfer, if it still runs. Reports nothing.
    virtual void Close();

protected:
    CInternetFile() = default;
    // The transfer, or a failure if there is none (not sent yet, or closed).
    CCurlTransfer& Transfer() const;

    std::shared_ptr<CCurlTransfer> m_pTransfer;
};
