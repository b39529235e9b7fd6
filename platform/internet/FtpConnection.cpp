#include "FtpConnection.h"

#include "CurlTransfer.h"
#include "InternetException.h"
#include "InternetFile.h"
#include "ParseUrl.h"

#include <curl/curl.h>

#include <cstddef>
#include <new>
#include <string_view>
#include <utility>

namespace {

void SetOption(CURL* easy, CURLoption option, const char* value) {
    const CURLcode code = curl_easy_setopt(easy, option, value);
    if (code == CURLE_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    if (code != CURLE_OK) {
        throw CInternetException(static_cast<DWORD>(code), curl_easy_strerror(code));
    }
}

void SetOption(CURL* easy, CURLoption option, long value) {
    const CURLcode code = curl_easy_setopt(easy, option, value);
    if (code != CURLE_OK) {
        throw CInternetException(static_cast<DWORD>(code), curl_easy_strerror(code));
    }
}

// The path as a URL path that libcurl decodes back to exactly these bytes: everything but the
// unreserved characters and "/" is percent-encoded, so that neither "?", "#", ";type=" nor a
// blank means anything to the URL parser.
std::string EncodedPath(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size() * 3);
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[u >> 4];
            encoded += hex[u & 0x0F];
        }
    }
    return encoded;
}

bool HasControl(const std::string& text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            return true;
        }
    }
    return false;
}

// The text with every "%" and two hex digits replaced by the byte they stand for; a "%" without
// two hex digits after it stands for itself.
std::string Decoded(std::string_view text) {
    if (text.empty()) {
        return {}; // a length of 0 would have libcurl read up to a terminator
    }
    int length = 0;
    char* decoded =
        curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length);
    if (decoded == nullptr) {
        throw std::bad_alloc();
    }
    std::string result(decoded, static_cast<std::size_t>(length));
    curl_free(decoded);
    return result;
}

} // namespace

FtpFilePath FtpFilePathFromUrl(const std::string& strUrlPath) {
    FtpFilePath path;
    path.strUrlPath = strUrlPath;
    std::string_view rest(strUrlPath);
    rest = WithoutFragment(rest);
    if (!rest.empty() && rest.front() == '/') {
        rest.remove_prefix(1);
    }
    bool first = true;
    bool fromRoot = false; // an empty first segment: the next name starts at the root
    while (true) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        std::string name = Decoded(segment);
        if (HasControl(name)) {
            throw CInternetException(CURLE_URL_MALFORMAT, "Der Pfad enthält ein Steuerzeichen.");
        }
        if (!first && !name.empty() && name.front() == '/') {
            throw CInternetException(CURLE_URL_MALFORMAT,
                                     "Nur der erste Abschnitt des Pfads darf mit einem "
                                     "kodierten Schrägstrich beginnen: " +
                                         strUrlPath);
        }
        if (first && segment.empty() && slash != std::string_view::npos) {
            fromRoot = true;
        } else if (fromRoot && !name.empty()) {
            name.insert(name.begin(), '/');
            fromRoot = false;
        }
        if (slash == std::string_view::npos) {
            path.strFile = std::move(name);
            break;
        }
        if (!name.empty()) {
            path.directories.push_back(std::move(name));
        }
        first = false;
        rest.remove_prefix(slash + 1);
    }
    return path;
}

CFtpConnection::CFtpConnection(const CInternetSession& session, std::string strServer,
                               const std::string& strUserName, const std::string& strPassword,
                               INTERNET_PORT nPort, bool bPassive)
    : CInternetConnection(session, std::move(strServer), nPort) {
    if (HasControl(strUserName) || HasControl(strPassword)) {
        throw CInternetException(CURLE_BAD_FUNCTION_ARGUMENT,
                                 "Der Benutzername oder das Passwort enthält ein Steuerzeichen.");
    }
    m_strServerUrl = "ftp://" + HostForUrl() + ":" + std::to_string(m_nPort) + "/";
    m_pTransfer =
        std::make_shared<CCurlTransfer>(CCurlTransfer::Protocol::Ftp, m_timeouts, m_pCancel);
    CURL* easy = m_pTransfer->Easy();
    SetOption(easy, CURLOPT_USERNAME, strUserName.c_str());
    SetOption(easy, CURLOPT_PASSWORD, strPassword.c_str());
    SetOption(easy, CURLOPT_PROXY, ""); // straight to the server, whatever the environment says
    // OpenFile changes into the directories itself: the file's name is sent as given, with no
    // CWD of libcurl's before it and no SIZE.
    SetOption(easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    SetOption(easy, CURLOPT_PATH_AS_IS, 1L);
    // This is what leaves SIZE out. A file that grew while it was sent is then taken whole, and
    // one shorter than its reply to RETR announces still fails (CCurlTransfer).
    SetOption(easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    // Passive: the data connection goes to the server's control address whatever its PASV reply
    // names. Active: the server connects back to the address of the control connection.
    SetOption(easy, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    SetOption(easy, CURLOPT_FTPPORT, bPassive ? static_cast<const char*>(nullptr) : "-");

    // Log in now, with no file: the connection then waits in the transfer's cache for OpenFile.
    SetOption(easy, CURLOPT_URL, m_strServerUrl.c_str());
    SetOption(easy, CURLOPT_NOBODY, 1L);
    m_pTransfer->Start();
    m_pTransfer->DriveToEnd();
    if (m_pTransfer->Failed()) {
        m_pTransfer->ThrowFailure();
    }
}

CFtpConnection::~CFtpConnection() = default;

std::unique_ptr<CInternetFile> CFtpConnection::OpenFile(const FtpFilePath& path, DWORD dwAccess,
                                                        DWORD dwFlags, DWORD dwContext) {
    (void)dwContext; // no status callback is installed, so the context has no effect
    CheckOpen();
    if (dwAccess != GENERIC_READ) {
        throw CInternetException(CURLE_BAD_FUNCTION_ARGUMENT,
                                 "Entfernte Dateien lassen sich nur lesen.");
    }
    std::vector<std::string> commands;
    commands.reserve(path.directories.size());
    for (const std::string& directory : path.directories) {
        if (directory.empty() || HasControl(directory)) {
            throw CInternetException(CURLE_URL_MALFORMAT,
                                     "Der Pfad enthält ein unbrauchbares Verzeichnis.");
        }
        commands.push_back("CWD " + directory);
    }
    if (HasControl(path.strFile)) {
        throw CInternetException(CURLE_URL_MALFORMAT, "Der Dateiname enthält ein Steuerzeichen.");
    }
    // A name that ends in "/" would have libcurl list a directory instead.
    if (path.strFile.empty() || path.strFile.back() == '/') {
        throw CInternetException(CURLE_REMOTE_FILE_NOT_FOUND,
                                 "Kein Dateiname angegeben: " + path.strUrlPath);
    }
    CURL* easy = m_pTransfer->Easy();
    m_pTransfer->SetFtpCommands(commands);
    // "/" and then the name: libcurl sends the URL path without its first "/".
    SetOption(easy, CURLOPT_URL, (m_strServerUrl + EncodedPath(path.strFile)).c_str());
    SetOption(easy, CURLOPT_NOBODY, 0L);
    m_pTransfer->SetFtpTextMode((dwFlags & FTP_TRANSFER_TYPE_ASCII) != 0);
    // libcurl keeps the connection after the file, and the transfer closes it as it goes,
    // without waiting for the answer to QUIT: the file is over with the reply after the data.
    m_pTransfer->Start();
    m_pTransfer->DriveToFileOpen();
    // A failure once the file is under way belongs to the reads.
    if (m_pTransfer->Failed() && !m_pTransfer->FileAccepted()) {
        m_pTransfer->ThrowFailure();
    }
    return std::make_unique<CInternetFile>(m_pTransfer);
}

void CFtpConnection::Close() {
    CInternetConnection::Close();
    if (m_pTransfer) {
        m_pTransfer->Close();
        m_pTransfer.reset();
    }
}
