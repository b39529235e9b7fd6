#include "HttpFile.h"

#include "CurlTransfer.h"
#include "InternetConstants.h"
#include "InternetException.h"
#include "InternetProxy.h"
#include "InternetTls.h"
#include "ParseUrl.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

namespace {

// A CURLU handle that cleans itself up.
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

UrlHandle NewUrl() {
    UrlHandle url(curl_url());
    if (!url) {
        throw std::bad_alloc();
    }
    return url;
}

std::string UrlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    const CURLUcode code = curl_url_get(url, part, &text, 0);
    if (code == CURLUE_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    std::string result = code == CURLUE_OK && text != nullptr ? text : "";
    curl_free(text);
    return result;
}

[[noreturn]] void Refuse(CURLcode code, const std::string& message) {
    throw CInternetException(static_cast<DWORD>(code), message);
}

// A text that goes into the request head may hold no control character (CR and LF above all,
// which would end the line early), only the horizontal tab.
bool HasControl(const std::string& text, bool tabAllowed) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && !(tabAllowed && c == '\t')) || u == 0x7F) {
            return true;
        }
    }
    return false;
}

void SetOption(CURL* easy, CURLoption option, const char* value) {
    const CURLcode code = curl_easy_setopt(easy, option, value);
    if (code == CURLE_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    if (code != CURLE_OK) {
        Refuse(code, curl_easy_strerror(code));
    }
}

void SetOption(CURL* easy, CURLoption option, long value) {
    const CURLcode code = curl_easy_setopt(easy, option, value);
    if (code != CURLE_OK) {
        Refuse(code, curl_easy_strerror(code));
    }
}

// The certificate and the host name of `who` verified against the trusted certificates in
// force (InternetTls).
void SetTrust(CURL* easy, TrustFor who) {
    const CURLcode code = SetTrustOptions(easy, who);
    if (code == CURLE_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    if (code != CURLE_OK) {
        Refuse(code, curl_easy_strerror(code));
    }
}

// Goes straight to the server, or through the proxy that the environment names for `host` and
// the scheme; an https:// proxy's certificate is verified as a server's is. Returns whether an
// HTTP proxy is in force.
bool SetProxy(CCurlTransfer& transfer, const std::string& host, bool tls) {
    const std::string proxy = tls ? HttpsProxyForHost(host) : HttpProxyForHost(host);
    transfer.SetProxy(proxy);                        // "" turns the environment's off
    SetOption(transfer.Easy(), CURLOPT_NOPROXY, ""); // no_proxy has been applied already
    SetTrust(transfer.Easy(), TrustFor::Proxy);
    return !proxy.empty() && IsHttpProxy(proxy);
}

// The protocol of the next hop, and only it: plain http, or https with the certificate and the
// host name verified against the trusted certificates in force (InternetTls).
void SetHopProtocol(CURL* easy, bool tls) {
    SetOption(easy, CURLOPT_PROTOCOLS_STR, tls ? "https" : "http");
    if (!tls) {
        return;
    }
    // The request is HTTP/1.0, for which libcurl would offer "http/1.0" alone as the application
    // protocol (ALPN). Servers that speak only http/1.1 and h2 answer that with a protocol it
    // then refuses, or refuse the handshake: with no protocol offered, every server picks
    // HTTP/1.x, which is what the request speaks.
    SetOption(easy, CURLOPT_SSL_ENABLE_ALPN, 0L);
    SetTrust(easy, TrustFor::Server);
}

// What is wrong with the Content-Length of the response on `easy`, once libcurl frames its body
// by it (not when chunked, where every Content-Length is ignored), as the end of a sentence
// about the response: each field line must hold one decimal number and no other character, and
// all of them the same number. Here the layer is stricter than libcurl on purpose, which refuses
// only a value that does not begin with a digit and would take "100abc" as 100 and the last of
// two different values: a body framed by a length the server did not state beyond doubt may be
// cut short, or run on into bytes that are not its own, and still end as complete, with nothing
// to tell the user that the file is wrong.
std::optional<std::string> ContentLengthFault(CURL* easy) {
    std::string first; // the first value's digits without leading zeros
    for (std::size_t index = 0, amount = 1; index < amount; ++index) {
        curl_header* header = nullptr;
        if (curl_easy_header(easy, "Content-Length", index, CURLH_HEADER, -1, &header) !=
                CURLHE_OK ||
            header == nullptr) {
            break;
        }
        amount = header->amount;
        std::string_view value = header->value;
        const auto start = value.find_first_not_of(" \t");
        value.remove_prefix(start == std::string_view::npos ? value.size() : start);
        value = value.substr(0, value.find_last_not_of(" \t") + 1);
        if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::string("nennt eine ungültige Länge (Content-Length).");
        }
        value.remove_prefix(std::min(value.find_first_not_of('0'), value.size() - 1));
        if (index == 0) {
            first = value;
        } else if (value != first) {
            return std::string("nennt verschiedene Längen (Content-Length).");
        }
    }
    return std::nullopt;
}

// The object path as a request target. The path is sent exactly as it stands, but a blank,
// which the URL leaves unencoded after its "?", would end the target in the request line
// and shift the version into the path, so it goes as "%20".
std::string RequestTarget(const std::string& object) {
    std::string target;
    target.reserve(object.size());
    for (const char c : object) {
        if (c == ' ') {
            target += "%20";
        } else {
            target += c;
        }
    }
    return target;
}

} // namespace

CHttpFile::CHttpFile(Request request) : m_request(std::move(request)) {}

BOOL CHttpFile::SendRequest() {
    if (m_pTransfer) {
        Refuse(CURLE_BAD_FUNCTION_ARGUMENT, "Die Anfrage ist schon gesendet.");
    }
    const Request& r = m_request;
    if (r.nVerb != HTTP_VERB_GET) {
        Refuse(CURLE_BAD_FUNCTION_ARGUMENT, "Nur Anfragen mit GET sind möglich.");
    }
    long version = 0;
    if (r.strVersion == "HTTP/1.0") {
        version = CURL_HTTP_VERSION_1_0;
    } else if (r.strVersion == "HTTP/1.1") {
        version = CURL_HTTP_VERSION_1_1;
    } else {
        Refuse(CURLE_UNSUPPORTED_PROTOCOL, "Diese HTTP-Version ist nicht möglich: " + r.strVersion);
    }
    // Servers refuse a request target that holds a fragment.
    std::string object(WithoutFragment(r.strObject));
    if (object.empty()) {
        object.push_back('/');
    }
    if (HasControl(object, false)) {
        Refuse(CURLE_URL_MALFORMAT, "Der Pfad enthält ein Steuerzeichen.");
    }
    if (HasControl(r.strAgent, true)) {
        Refuse(CURLE_BAD_FUNCTION_ARGUMENT, "Der Text des User-Agents enthält ein Steuerzeichen.");
    }
    if (r.referer && HasControl(*r.referer, true)) {
        Refuse(CURLE_BAD_FUNCTION_ARGUMENT, "Der Text des Referers enthält ein Steuerzeichen.");
    }

    // The first request goes to the server and port; its target is set apart.
    UrlHandle server = NewUrl();
    const std::string portText = std::to_string(r.nPort);
    if (curl_url_set(server.get(), CURLUPART_SCHEME, "http", 0) != CURLUE_OK ||
        curl_url_set(server.get(), CURLUPART_HOST, r.strHost.c_str(), 0) != CURLUE_OK ||
        curl_url_set(server.get(), CURLUPART_PORT, portText.c_str(), 0) != CURLUE_OK) {
        Refuse(CURLE_URL_MALFORMAT,
               "Ungültiger Name des Servers oder ungültiger Port: " + r.strServer);
    }
    // The URL that relative redirects are resolved against: the server's, with the path. libcurl
    // gets it too, with the path as it goes into the request line (a blank as "%20"), so that it
    // resolves the target of a redirect against the same URL.
    UrlHandle current(curl_url_dup(server.get()));
    if (!current) {
        throw std::bad_alloc();
    }
    std::string firstUrl = UrlPart(server.get(), CURLUPART_URL);
    {
        const std::string base = firstUrl.substr(0, firstUrl.size() - 1);
        UrlHandle candidate(curl_url_dup(server.get()));
        if (candidate && curl_url_set(candidate.get(), CURLUPART_URL, (base + object).c_str(),
                                      CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE) == CURLUE_OK) {
            current = std::move(candidate);
            firstUrl = base + RequestTarget(object);
        }
    }

    auto transfer =
        std::make_shared<CCurlTransfer>(CCurlTransfer::Protocol::Http, r.timeouts, r.pCancel);
    CURL* easy = transfer->Easy();
    SetOption(easy, CURLOPT_HTTPGET, 1L);
    SetOption(easy, CURLOPT_HTTP_VERSION, version);
    SetOption(easy, CURLOPT_USERAGENT, r.strAgent.c_str()); // empty: no User-Agent header
    if (r.referer) {
        SetOption(easy, CURLOPT_REFERER, r.referer->c_str());
    }

    bool tls = false; // the hop goes over https; only a redirect leads there
    for (int hop = 0;; ++hop) {
        const std::string host = UrlPart(hop == 0 ? server.get() : current.get(), CURLUPART_HOST);
        SetHopProtocol(easy, tls);
        const bool throughHttpProxy = SetProxy(*transfer, host, tls);
        // The first request's path stays exactly as given in libcurl's URL too.
        SetOption(easy, CURLOPT_PATH_AS_IS, hop == 0 ? 1L : 0L);
        if (hop == 0) {
            SetOption(easy, CURLOPT_URL, firstUrl.c_str());
            // Through an HTTP proxy the target is the absolute URL, with the path still exact.
            std::string target = RequestTarget(object);
            if (throughHttpProxy) {
                target = "http://" + r.strHost + (r.nPort == 80 ? "" : ":" + portText) + target;
            }
            SetOption(easy, CURLOPT_REQUEST_TARGET, target.c_str());
        } else {
            SetOption(easy, CURLOPT_URL, UrlPart(current.get(), CURLUPART_URL).c_str());
            SetOption(easy, CURLOPT_REQUEST_TARGET, static_cast<const char*>(nullptr));
        }

        transfer->Start();
        transfer->DriveToHeaders();
        // A failure after the headers belongs to the reads, once the bytes before it are read.
        if (transfer->Failed() && !transfer->HeadersIn() && !transfer->RedirectPending()) {
            transfer->ThrowFailure();
        }
        if (!transfer->RedirectPending()) {
            break;
        }
        // libcurl's target, already absolute; resolving it again keeps it as it is, and
        // applies the layer's own reading of what it may lead to.
        const std::string location = transfer->Location();
        if (hop == kMaxRedirects) {
            Refuse(CURLE_TOO_MANY_REDIRECTS, "Mehr als " + std::to_string(kMaxRedirects) +
                                                 " Weiterleitungen, die letzte nach " + location);
        }
        UrlHandle next(curl_url_dup(current.get()));
        if (!next) {
            throw std::bad_alloc();
        }
        const CURLUcode resolved =
            curl_url_set(next.get(), CURLUPART_URL, location.c_str(),
                         CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE);
        if (resolved == CURLUE_OUT_OF_MEMORY) {
            throw std::bad_alloc();
        }
        if (resolved != CURLUE_OK) {
            Refuse(CURLE_URL_MALFORMAT, "Ungültiges Ziel einer Weiterleitung: " + location);
        }
        const std::string scheme = UrlPart(next.get(), CURLUPART_SCHEME);
        if (scheme != "http" && scheme != "https") {
            Refuse(CURLE_UNSUPPORTED_PROTOCOL,
                   "Weiterleitung abgelehnt, ihr Ziel ist weder http noch https: " + location);
        }
        // Once over TLS, the request does not fall back to plain http, where anyone on the way
        // could read and change what the server sends.
        if (tls && scheme == "http") {
            Refuse(CURLE_UNSUPPORTED_PROTOCOL,
                   "Weiterleitung von https auf unverschlüsseltes http abgelehnt: " + location);
        }
        tls = scheme == "https";
        // Credentials written into a URL are never used.
        curl_url_set(next.get(), CURLUPART_USER, nullptr, 0);
        curl_url_set(next.get(), CURLUPART_PASSWORD, nullptr, 0);
        curl_url_set(next.get(), CURLUPART_OPTIONS, nullptr, 0);
        current = std::move(next);
    }
    if (transfer->ContentLength() >= 0) {
        if (const auto fault = ContentLengthFault(easy)) {
            transfer->Stop();
            Refuse(CURLE_WEIRD_SERVER_REPLY, "Die Antwort des Servers " +
                                                 UrlPart(current.get(), CURLUPART_HOST) + " " +
                                                 *fault);
        }
    }
    m_pTransfer = std::move(transfer);
    return TRUE;
}

bool CHttpFile::HeadersIn() const {
    return m_pTransfer && m_pTransfer->HeadersIn();
}

BOOL CHttpFile::QueryInfoStatusCode(DWORD& dwStatusCode) const {
    if (!HeadersIn()) {
        return FALSE;
    }
    const long code = m_pTransfer->ResponseCode();
    if (code <= 0) {
        return FALSE;
    }
    dwStatusCode = static_cast<DWORD>(code);
    return TRUE;
}

BOOL CHttpFile::QueryInfo(DWORD dwInfoLevel, std::string& str) const {
    if (!HeadersIn()) {
        return FALSE;
    }
    switch (dwInfoLevel) {
    case HTTP_QUERY_CONTENT_LENGTH: {
        // The length that frames the body as libcurl reads it, not a header's text.
        const curl_off_t length = m_pTransfer->ContentLength();
        if (length < 0) {
            return FALSE;
        }
        str = std::to_string(length);
        return TRUE;
    }
    case HTTP_QUERY_STATUS_CODE: {
        DWORD code = 0;
        if (!QueryInfoStatusCode(code)) {
            return FALSE;
        }
        str = std::to_string(code);
        return TRUE;
    }
    default:
        return FALSE;
    }
}
