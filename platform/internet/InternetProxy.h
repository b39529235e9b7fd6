// The proxy that the environment configures for an HTTP request, decided by the layer itself
// rather than by libcurl, so that the layer knows when a request goes through an HTTP proxy and
// its request target has to be the absolute URL. Reads the environment the way libcurl does.
// Used by the HTTP request of the internet classes.
#pragma once

#include <string>

// The proxy for an http URL with this host: the value of http_proxy (lower case only, as
// libcurl reads it), or else of all_proxy or ALL_PROXY; empty when none is set or when
// no_proxy (or NO_PROXY) covers the host. As in libcurl, a variable set to the empty text counts
// as unset, and the next one in line decides.
std::string HttpProxyForHost(const std::string& host);

// The proxy for an https URL with this host, which a redirect may lead to: the value of
// https_proxy or HTTPS_PROXY, or else of all_proxy or ALL_PROXY; empty when none is set or when
// no_proxy (or NO_PROXY) covers the host. An HTTP proxy carries the TLS connection in a tunnel.
std::string HttpsProxyForHost(const std::string& host);

// Whether the no_proxy list `list` covers `host`. "*" alone covers every host. Otherwise the
// entries are separated by commas or blanks: a host name covers itself and every name that ends
// in "." and it (a trailing and then a leading "." of the entry are ignored), case-insensitively;
// an IPv4 or IPv6 address, optionally with "/bits", covers a numeric host in that network (an
// IPv6 host's zone aside; "/0" is the address alone). As in libcurl 7.88, an entry with a port
// ("host:8080", "[::1]:8080"), with a wildcard ("*.example", or "*" beside other entries) or
// with brackets ("[::1]") covers nothing.
bool NoProxyCovers(const std::string& host, const std::string& list);

// Whether `proxy` names an HTTP proxy (no scheme, http:// or https://) rather than a SOCKS one.
bool IsHttpProxy(const std::string& proxy);
