#include "ParseUrl.h"

#include "CurlGlobal.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstddef>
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
    // Where char is signed, a byte such as 0xC3 would be negative and pass for a blank without the
    // cast.
    return static_cast<unsigned char>(c) <= 0x20;
}

// "%" is not among these, so escapes already in the URL are not encoded a second time.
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

void AppendEscape(std::string& text, char c) {
    static const char hex[] = "0123456789ABCDEF";
    const auto u = static_cast<unsigned char>(c);
    text += '%';
    text += hex[u >> 4];
    text += hex[u & 0x0F];
}

std::string Encoded(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (IsUnsafe(c)) {
            AppendEscape(result, c);
        } else {
            result += c;
        }
    }
    return result;
}

// The length of the well-formed UTF-8 character that `text` begins with, or 0 where it begins
// with none (RFC 3629: no overlong form, no surrogate, nothing beyond U+10FFFF).
std::size_t Utf8Length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80; // the range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// A segment as typed, for the local file's name: each control character (C0, DEL, C1) and each
// byte that is no part of a well-formed UTF-8 character percent-encoded as the parser encodes
// it, the rest as it stands.
std::string AsTypedForName(std::string_view typed) {
    std::string result;
    result.reserve(typed.size());
    while (!typed.empty()) {
        const std::size_t length = Utf8Length(typed);
        const auto lead = static_cast<unsigned char>(typed.front());
        const bool control =
            lead < 0x20 || lead == 0x7F ||
            (lead == 0xC2 && length == 2 && static_cast<unsigned char>(typed[1]) < 0xA0);
        const std::size_t taken = length == 0 ? 1 : length;
        if (length == 0 || control) {
            for (std::size_t i = 0; i < taken; ++i) {
                AppendEscape(result, typed[i]);
            }
        } else {
            result.append(typed.substr(0, taken));
        }
        typed.remove_prefix(taken);
    }
    return result;
}

// A part of the URL, or empty if it has none.
std::string Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    const CURLUcode code = curl_url_get(url, part, &text, flags);
    // Kept apart from the other codes, which mean here that the part is absent.
    if (code == CURLUE_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    std::string result = (code == CURLUE_OK && text != nullptr) ? text : "";
    // The text is libcurl's allocation and is released once copied; curl_free accepts null.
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
        // An exact comparison is enough because the callers pass the scheme as libcurl has
        // lower-cased it.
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
    std::string typedObject;
    return AfxParseURL(url, serviceType, server, object, port, typedObject);
}

BOOL AfxParseURL(const std::string& url, DWORD& serviceType, std::string& server,
                 std::string& object, INTERNET_PORT& port, std::string& typedObject) {
    (void)CurlGlobalResult();
    serviceType = AFX_INET_SERVICE_UNK;
    server.clear();
    object.clear();
    port = 0;
    typedObject.clear();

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

    // The file's segment as typed. The encoding neither makes nor takes a "/", and resolving dot
    // segments only drops whole segments: a last segment that is not empty is the encoding of
    // the text's last one, which the comparison confirms.
    typedObject = object;
    const std::size_t typedSlash = head.rfind('/');
    const std::size_t slash = path.rfind('/');
    const std::string_view typedLast =
        typedSlash == std::string_view::npos ? std::string_view() : head.substr(typedSlash + 1);
    const std::string_view last = std::string_view(path).substr(slash + 1);
    if (!last.empty() && Encoded(typedLast) == last) {
        typedObject = path.substr(0, slash + 1) + AsTypedForName(typedLast) + std::string(tail);
    }
    return TRUE;
}
