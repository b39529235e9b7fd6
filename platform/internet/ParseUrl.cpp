#include "ParseUrl.h"

#include "CurlGlobal.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

bool IsWhite(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

bool IsUnsafe(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) {
        return true;
    }
    switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
        return true;
    default:
        return false;
    }
}

std::string Encoded(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (IsUnsafe(c)) {
            const auto u = static_cast<unsigned char>(c);
            result += '%';
            result += hex[u >> 4];
            result += hex[u & 0x0F];
        } else {
            result += c;
        }
    }
    return result;
}

// A part of the URL, or empty if it has none.
std::string Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    const CURLUcode code = curl_url_get(url, part, &text, flags);
    if (code == CURLUE_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    std::string result = (code == CURLUE_OK && text != nullptr) ? text : "";
    curl_free(text);
    return result;
}

DWORD ServiceOf(const std::string& scheme) {
    struct Entry {
        const char* scheme;
        DWORD service;
    };
    static const Entry table[] = {
        {"ftp", AFX_INET_SERVICE_FTP},       {"http", AFX_INET_SERVICE_HTTP},
        {"https", AFX_INET_SERVICE_HTTPS},   {"file", AFX_INET_SERVICE_FILE},
        {"gopher", AFX_INET_SERVICE_GOPHER}, {"mailto", AFX_INET_SERVICE_MAILTO},
        {"news", AFX_INET_SERVICE_NEWS},     {"nntp", AFX_INET_SERVICE_NNTP},
        {"telnet", AFX_INET_SERVICE_TELNET}, {"wais", AFX_INET_SERVICE_WAIS},
    };
    for (const Entry& entry : table) {
        if (scheme == entry.scheme) {
            return entry.service;
        }
    }
    return AFX_INET_SERVICE_UNK;
}

// The scheme before the first ":" as libcurl's URL API accepts it, in lower case, or empty.
// libcurl lower-cases the scheme of a URL that it splits, but keeps the case of one set alone.
std::string SchemeOf(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0) {
        return {};
    }
    UrlHandle url(curl_url());
    if (!url) {
        throw std::bad_alloc();
    }
    const std::string scheme = text.substr(0, colon);
    if (curl_url_set(url.get(), CURLUPART_SCHEME, scheme.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return {};
    }
    std::string accepted = Part(url.get(), CURLUPART_SCHEME);
    std::transform(accepted.begin(), accepted.end(), accepted.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return accepted;
}

// A server that a connection can be given as it stands: no blank or control character (DEL
// included, which libcurl's host check lets through) and no "%" (libcurl decodes escapes in the
// host once, so a "%" left over would be decoded anew wherever the server is written out).
bool IsUsableServer(std::string_view server) {
    return std::none_of(server.begin(), server.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F || c == '%';
    });
}

} // namespace

BOOL AfxParseURL(const std::string& url, DWORD& serviceType, std::string& server,
                 std::string& object, INTERNET_PORT& port) {
    (void)CurlGlobalResult();
    serviceType = AFX_INET_SERVICE_UNK;
    server.clear();
    object.clear();
    port = 0;

    std::string_view text(url);
    while (!text.empty() && IsWhite(text.front())) {
        text.remove_prefix(1);
    }
    const auto tailStart = text.find_first_of("?#");
    std::string_view head = text.substr(0, tailStart);
    const std::string_view tail =
        tailStart == std::string_view::npos ? std::string_view() : text.substr(tailStart);
    if (tail.empty()) {
        while (!head.empty() && IsWhite(head.back())) {
            head.remove_suffix(1);
        }
    }
    // A scheme begins with a letter (libcurl would also take a digit).
    if (head.empty() || !((head.front() >= 'a' && head.front() <= 'z') ||
                          (head.front() >= 'A' && head.front() <= 'Z'))) {
        return FALSE;
    }

    const std::string canonical = Encoded(head);
    UrlHandle parsed(curl_url());
    if (!parsed) {
        throw std::bad_alloc();
    }
    const CURLUcode code =
        curl_url_set(parsed.get(), CURLUPART_URL, canonical.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code == CURLUE_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    if (code != CURLUE_OK) {
        // Not a server URL. Another scheme still tells its kind.
        const std::string scheme = SchemeOf(canonical);
        if (scheme.empty() || scheme == "http" || scheme == "ftp") {
            return FALSE;
        }
        serviceType = ServiceOf(scheme);
        return TRUE;
    }

    serviceType = ServiceOf(Part(parsed.get(), CURLUPART_SCHEME));
    server = Part(parsed.get(), CURLUPART_HOST);
    // The zone of a link-local IPv6 address names the interface to connect through; it stays
    // with the address, encoded as a URL's host writes it ("[fe80::1%25eth0]").
    const std::string zone = Part(parsed.get(), CURLUPART_ZONEID);
    std::string path = Part(parsed.get(), CURLUPART_PATH);
    if (path.empty() || path.front() != '/') {
        path.insert(path.begin(), '/');
    }
    object = path + std::string(tail);
    const std::string portText = Part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    port = portText.empty()
               ? 0
               : static_cast<INTERNET_PORT>(std::strtoul(portText.c_str(), nullptr, 10));
    if ((serviceType == AFX_INET_SERVICE_HTTP || serviceType == AFX_INET_SERVICE_FTP) &&
        (port == 0 || !IsUsableServer(server) || !IsUsableServer(zone))) {
        serviceType = AFX_INET_SERVICE_UNK;
        server.clear();
        object.clear();
        port = 0;
        return FALSE;
    }
    if (!zone.empty() && server.size() > 2 && server.front() == '[' && server.back() == ']') {
        server.insert(server.size() - 1, "%25" + zone);
    }
    return TRUE;
}
