// Splitting the URL of a download into the kind of service, the server, the object path and
// the port. Used by the download worker before anything is connected.
#pragma once

#include "Types.h"

#include <string>
#include <string_view>

// Kinds of service, by the URL's scheme. AFX_INET_SERVICE_UNK stands for every further scheme
// that the parser accepts.
inline constexpr DWORD AFX_INET_SERVICE_UNK = 0;
inline constexpr DWORD AFX_INET_SERVICE_FTP = 1;
inline constexpr DWORD AFX_INET_SERVICE_HTTP = 2;
inline constexpr DWORD AFX_INET_SERVICE_HTTPS = 3;
inline constexpr DWORD AFX_INET_SERVICE_FILE = 4;
inline constexpr DWORD AFX_INET_SERVICE_GOPHER = 5;
inline constexpr DWORD AFX_INET_SERVICE_MAILTO = 6;
inline constexpr DWORD AFX_INET_SERVICE_NEWS = 7;
inline constexpr DWORD AFX_INET_SERVICE_NNTP = 8;
inline constexpr DWORD AFX_INET_SERVICE_TELNET = 9;
inline constexpr DWORD AFX_INET_SERVICE_WAIS = 10;

// Canonicalises `url` the way a browser does and splits it.
//
// Canonical form: blanks and control characters around the text are dropped (at its end only
// when it has no "?" or "#"). Up to the first "?" or "#", what is unsafe in a URL is
// percent-encoded (blanks, control characters, '"', '<', '>', '\', '^', '`', '{', '|', '}' and
// every byte above 127), "." and ".." segments are resolved, and existing percent-escapes stay as
// they are; from the first "?" or "#" on, the text is left exactly as it is.
//
// Results: the service kind by the scheme; the server (the host name, an IPv6 address in
// brackets with its zone, if any, as "%25" and the zone: "[fe80::1%25eth0]"); the object path,
// which begins with "/" ("/" when the URL has no path) and carries the query and fragment; the port
// written in the URL or the scheme's default (80 http, 21 ftp, 0 for a scheme without one). User
// name and password in the URL are not returned.
//
// Returns FALSE, with empty results, for an empty text, a text without a scheme, and an http or
// ftp URL that cannot be split (no host, a port beyond 65535, ...). A URL of another scheme that
// cannot be split as a server URL ("mailto:", "news:") is accepted with its kind and an empty
// server and object.
BOOL AfxParseURL(const std::string& url, DWORD& serviceType, std::string& server,
                 std::string& object, INTERNET_PORT& port);

// The same, and beside the object path, which goes to the server, the object path as typed, which
// names the local file: `typedObject` is `object` but for the file's segment (the last one before
// the query and fragment), which stands as it was typed, without the escapes that the parser made
// for blanks, '"', '<', '>', '\', '^', '`', '{', '|', '}' and UTF-8 characters. Escapes typed in
// the URL stay as they are, and so do the parser's escapes of control characters (the C0 controls,
// DEL and the C1 controls) and of bytes that are no part of a well-formed UTF-8 character, which
// have no place in a name. Encoding that segment again gives the object's one. Where the object's
// last segment is empty (a path that ends in "/", or in a dot segment that was resolved), or for a
// scheme without a server, `typedObject` is `object`.
BOOL AfxParseURL(const std::string& url, DWORD& serviceType, std::string& server,
                 std::string& object, INTERNET_PORT& port, std::string& typedObject);

// The object path without its fragment, from its first "#" on: the fragment names a place inside
// the document, so no server is asked for it and no Referer carries it.
inline std::string_view WithoutFragment(std::string_view object) {
    return object.substr(0, object.find('#'));
}
