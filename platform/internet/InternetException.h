// The failure of an internet operation: the session, a connection, a request or a read. Raised
// by the internet classes, caught by the download worker.
#pragma once

#include "Exception.h"
#include "Types.h"

#include <string>

// The error number of an operation that the session's cancellation ended (CInternetCancel):
// libcurl's CURLE_ABORTED_BY_CALLBACK.
inline constexpr DWORD kInternetCancelled = 42;

class CInternetException : public CException {
public:
    CInternetException(DWORD dwError, std::string description);

    // The error number: the code of the internet client (libcurl's CURLcode).
    DWORD m_dwError;

    // The server's own reply where the failure stands for one (an FTP server refusing a log-in
    // or a file), otherwise the client's message for the error.
    bool GetErrorMessage(std::string& message) const override;

private:
    std::string m_strDescription;
};
