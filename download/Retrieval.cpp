#include "Retrieval.h"

#include "AgentText.h"
#include "FtpConnection.h"
#include "FtpLogin.h"
#include "HttpConnection.h"
#include "HttpFile.h"
#include "HttpStatusText.h"
#include "InternetConstants.h"
#include "InternetException.h"
#include "InternetFile.h"
#include "InternetSession.h"
#include "StatusLine.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

std::uint64_t ContentLengthTotal(const std::string& text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) {
        ++p;
    }
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    std::uint64_t value = 0;
    const std::errc error = std::from_chars(p, end, value, 10).ec;
    if (error == std::errc::result_out_of_range) {
        return std::numeric_limits<std::uint64_t>::max(); // held, whatever the sign
    }
    if (error != std::errc()) {
        return 0; // no digit
    }
    return negative ? std::uint64_t{0} - value : value;
}

CRetrieval::CRetrieval(const DownloadParams& params, std::string server, INTERNET_PORT port,
                       std::string object, CInternetCancel* cancel)
    : m_params(params), m_strServer(std::move(server)), m_nPort(port),
      m_strObject(std::move(object)), m_pCancel(cancel) {}

CRetrieval::~CRetrieval() {
    Close();
}

void CRetrieval::OpenSession() {
    m_strAgent = AgentText(m_params);
    ShowStatus(m_params, "Sitzungsobjekt angelegen...");
    m_pSession = std::make_unique<CInternetSession>(m_strAgent, m_pCancel);
    ShowStatus(m_params, "Verbindung herstellen...");
}

bool CRetrieval::SendHttpRequest() {
    std::unique_ptr<CHttpConnection> connection =
        m_pSession->GetHttpConnection(m_strServer, m_nPort);
    CHttpConnection& http = *connection;
    m_pConnection = std::move(connection);

    const char* referer = m_params.strReferer.empty() ? nullptr : m_params.strReferer.c_str();
    std::unique_ptr<CHttpFile> request =
        http.OpenRequest(HTTP_VERB_GET, m_strObject, referer, 1, nullptr);
    m_pHttpFile = request.get();
    m_pFile = std::move(request);
    m_pHttpFile->SendRequest();

    DWORD code = 0; // stays 0 when the status cannot be read
    const bool readable = m_pHttpFile->QueryInfoStatusCode(code) != FALSE;
    m_dwStatusCode = code;
    char text[60];
    if (readable && code < 400) {
        ShowStatus(m_params,
                   std::string(" HTTP-Status: ") + HttpStatusText(text, static_cast<int>(code)));
        return true;
    }
    ShowStatus(m_params,
               std::string(" HTTP-Fehler: ") + HttpStatusText(text, static_cast<int>(code)));
    return false;
}

void CRetrieval::OpenFtpFile() {
    // Read before connecting: a path that cannot go into FTP commands is refused unsent.
    const FtpFilePath path = FtpFilePathFromUrl(m_strObject);
    const FtpLogin login = FtpLoginFor(m_params.strUser, m_params.strPassword);
    std::unique_ptr<CFtpConnection> connection =
        m_pSession->GetFtpConnection(m_strServer, login.strUser, login.strPassword, m_nPort,
                                     m_params.bPassive != 0 ? TRUE : FALSE);
    CFtpConnection& ftp = *connection;
    m_pConnection = std::move(connection);
    ShowStatus(m_params, "Datei öffnen...");
    m_pFile = ftp.OpenFile(path, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 1);
}

std::optional<std::uint64_t> CRetrieval::ExpectedTotal() const {
    if (m_pHttpFile != nullptr) {
        std::string text;
        if (m_pHttpFile->QueryInfo(HTTP_QUERY_CONTENT_LENGTH, text) == FALSE) {
            return std::nullopt;
        }
        return ContentLengthTotal(text);
    }
    if (m_pFile) {
        return 0; // a remote FTP file has no local handle: its status has the size 0
    }
    return std::nullopt;
}

UINT CRetrieval::ReadChunk(void* buffer) {
    if (!m_pFile) {
        throw CInternetException(0, "Keine entfernte Datei ist geöffnet.");
    }
    return m_pFile->Read(buffer, kChunkSize);
}

void CRetrieval::Close() noexcept {
    m_pHttpFile = nullptr;
    if (m_pFile) {
        m_pFile->Close();
        m_pFile.reset();
    }
    if (m_pConnection) {
        m_pConnection->Close();
        m_pConnection.reset();
    }
    if (m_pSession) {
        m_pSession->Close();
        m_pSession.reset();
    }
}
