#include "InternetProxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// A variable set to the empty text counts as unset, as libcurl reads it: the next one in line
// decides, so that "http_proxy=" does not hide all_proxy, nor "no_proxy=" NO_PROXY.
bool HasEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// Presence decides, not content: a no_proxy that is set to nothing still hides NO_PROXY.
std::string NoProxyList() {
    return HasEnvironment("no_proxy") ? Environment("no_proxy") : Environment("NO_PROXY");
}

// Folds ASCII letters only, so the result does not depend on the locale.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Whether the first `bits` bits of the two addresses agree; 0 bits means all of them, as in
// libcurl, so that a "/0" network covers its one address alone. More bits than the address
// has match nothing.
bool PrefixMatches(const unsigned char* a, const unsigned char* b, std::size_t size,
                   unsigned bits) {
    const unsigned total = static_cast<unsigned>(size * 8);
    if (bits > total) {
        return false;
    }
    if (bits == 0) {
        bits = total;
    }
    const std::size_t whole = bits / 8;
    if (std::memcmp(a, b, whole) != 0) {
        return false;
    }
    const unsigned rest = bits % 8;
    if (rest == 0) {
        return true;
    }
    const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

bool AddressEntryCovers(int family, const unsigned char* host, std::string_view entry) {
    std::string address(entry);
    unsigned bits = 0;
    if (const auto slash = address.find('/'); slash != std::string::npos) {
        // With no digits after the slash atoi gives 0, which PrefixMatches takes as the whole
        // address.
        bits = static_cast<unsigned>(std::atoi(address.c_str() + slash + 1));
        address.resize(slash);
    }
    std::array<unsigned char, 16> network{};
    // A host name or an address of the other family does not parse here, so such an entry never
    // covers a numeric host.
    if (inet_pton(family, address.c_str(), network.data()) != 1) {
        return false;
    }
    return PrefixMatches(host, network.data(), family == AF_INET ? 4 : 16, bits);
}

bool NameEntryCovers(std::string_view host, std::string_view entry) {
    // A trailing dot, then a leading one, of the entry are ignored, as libcurl's NOPROXY does.
    if (!entry.empty() && entry.back() == '.') {
        entry.remove_suffix(1);
    }
    if (!entry.empty() && entry.front() == '.') {
        entry.remove_prefix(1);
    }
    if (entry.empty()) {
        return false;
    }
    if (entry.size() == host.size()) {
        return EqualNoCase(entry, host);
    }
    return entry.size() < host.size() && host[host.size() - entry.size() - 1] == '.' &&
           EqualNoCase(entry, host.substr(host.size() - entry.size()));
}

} // namespace

bool NoProxyCovers(const std::string& hostText, const std::string& list) {
    if (list.empty()) {
        return false;
    }
    if (list == "*") {
        return true;
    }
    std::string_view host(hostText);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    std::array<unsigned char, 16> address{};
    // The zone of a link-local address ("fe80::1%25eth0") is no part of the address.
    const std::string hostCopy(host.substr(0, host.find('%')));
    int family = 0;
    if (inet_pton(AF_INET, hostCopy.c_str(), address.data()) == 1) {
        family = AF_INET;
    } else if (inet_pton(AF_INET6, hostCopy.c_str(), address.data()) == 1) {
        family = AF_INET6;
    } else if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }

    std::size_t pos = 0;
    while (pos < list.size()) {
        while (pos < list.size() && (IsBlank(list[pos]) || list[pos] == ',')) {
            ++pos;
        }
        const std::size_t start = pos;
        while (pos < list.size() && !IsBlank(list[pos]) && list[pos] != ',') {
            ++pos;
        }
        const std::string_view entry(list.data() + start, pos - start);
        if (entry.empty()) {
            continue;
        }
        const bool covers = family != 0 ? AddressEntryCovers(family, address.data(), entry)
                                        : NameEntryCovers(host, entry);
        if (covers) {
            return true;
        }
    }
    return false;
}

std::string HttpProxyForHost(const std::string& host) {
    if (NoProxyCovers(host, NoProxyList())) {
        return {};
    }
    // Only the lower-case http_proxy: a CGI environment lets a client set HTTP_PROXY.
    if (HasEnvironment("http_proxy")) {
        return Environment("http_proxy");
    }
    return HasEnvironment("all_proxy") ? Environment("all_proxy") : Environment("ALL_PROXY");
}

std::string HttpsProxyForHost(const std::string& host) {
    if (NoProxyCovers(host, NoProxyList())) {
        return {};
    }
    // As with no_proxy, a variable that is set but empty ends the search here.
    if (HasEnvironment("https_proxy")) {
        return Environment("https_proxy");
    }
    if (HasEnvironment("HTTPS_PROXY")) {
        return Environment("HTTPS_PROXY");
    }
    return HasEnvironment("all_proxy") ? Environment("all_proxy") : Environment("ALL_PROXY");
}

bool IsHttpProxy(const std::string& proxy) {
    const auto separator = proxy.find("://");
    if (separator == std::string::npos) {
        return true;
    }
    const std::string_view scheme(proxy.data(), separator);
    return EqualNoCase(scheme, "http") || EqualNoCase(scheme, "https");
}
