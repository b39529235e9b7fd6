// The selector and flag values of the internet classes: verbs, query selectors, access and
// transfer types, default ports. Used by the retrieval steps and by the layer itself.
#pragma once

#include "Types.h"

// Index into the verb table "POST", "GET", "HEAD", "PUT", "LINK", "DELETE", "UNLINK".
inline constexpr int HTTP_VERB_POST = 0;
inline constexpr int HTTP_VERB_GET = 1;
inline constexpr int HTTP_VERB_HEAD = 2;
inline constexpr int HTTP_VERB_PUT = 3;
inline constexpr int HTTP_VERB_LINK = 4;
inline constexpr int HTTP_VERB_DELETE = 5;
inline constexpr int HTTP_VERB_UNLINK = 6;

// Request flags.
inline constexpr DWORD INTERNET_FLAG_EXISTING_CONNECT = 0x20000000;

// What CHttpFile::QueryInfo is asked for.
inline constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
inline constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;

// Session access type: the proxy settings configured for the system (on this platform the
// environment's http_proxy, all_proxy and no_proxy).
inline constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;

// Opening a remote FTP file.
inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD FTP_TRANSFER_TYPE_ASCII = 1;
inline constexpr DWORD FTP_TRANSFER_TYPE_BINARY = 2;

inline constexpr INTERNET_PORT INTERNET_DEFAULT_FTP_PORT = 21;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
