#include "OfferedReferer.h"

#include "ParseUrl.h"

std::string OfferedReferer(const std::string& url) {
    DWORD service = AFX_INET_SERVICE_UNK;
    std::string server;
    std::string object;
    INTERNET_PORT port = 0;
    if (!AfxParseURL(url, service, server, object, port)) {
        return {};
    }
    const char* scheme = nullptr;
    INTERNET_PORT defaultPort = 0;
    if (service == AFX_INET_SERVICE_HTTP) {
        scheme = "http://";
        defaultPort = 80;
    } else if (service == AFX_INET_SERVICE_FTP) {
        scheme = "ftp://";
        defaultPort = 21;
    } else {
        return {};
    }
    const std::string_view path = WithoutFragment(object);
    std::string referer(scheme);
    referer += server;
    if (port != defaultPort) {
        referer += ':';
        referer += std::to_string(port);
    }
    referer += path.substr(0, path.rfind('/') + 1);
    return referer;
}
