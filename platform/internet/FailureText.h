// The German description of a failed libcurl transfer, as the failure box shows it. It is built
// from what libcurl reads of the case (its code, the system's error number, the server of the
// URL and the proxy in force, the certificate's verification result, a proxy's answer to a
// tunnel or a SOCKS request, the bytes announced and received, the phases the transfer got
// through) and, only where libcurl keeps a detail nowhere else, from its own message. A case
// that the table does not know keeps libcurl's English message. The server's own words (an FTP
// reply) are the caller's to show; the layer's own messages are German where they are made.
// Used by CCurlTransfer when a transfer has failed.
#pragma once

#include <curl/curl.h>

#include <string>

// A server or a proxy: its host as a URL writes it (an IPv6 address in brackets) and its port.
struct FailureEndpoint {
    std::string host;
    long port = 0;
};

// The kind of proxy that the transfer was given, read off its URL as libcurl reads it.
enum class FailureProxy { None, Http, Https, Socks4, Socks5, UnknownScheme, Malformed };

// What libcurl has read of a failed transfer (curl_easy_getinfo), and its message.
struct FailureReadings {
    CURLcode code = CURLE_OK;
    std::string message; // libcurl's error buffer, or its text for the code
    bool ftp = false;
    FailureEndpoint server; // of CURLINFO_EFFECTIVE_URL
    bool serverTls = false; // that URL is https
    FailureProxy proxyKind = FailureProxy::None;
    FailureEndpoint proxy;
    std::string proxyText; // the proxy as given, for one that libcurl cannot use
    long osErrno = 0;      // CURLINFO_OS_ERRNO
    // CURLINFO_SSL_VERIFYRESULT and CURLINFO_PROXY_SSL_VERIFYRESULT, and whether they are
    // OpenSSL's X509_V_ codes (the TLS library that libcurl is built with).
    long verifyResult = 0;
    long proxyVerifyResult = 0;
    bool x509Results = false;
    long connectCode = 0;     // CURLINFO_HTTP_CONNECTCODE: a proxy's answer to CONNECT
    long responseCode = 0;    // CURLINFO_RESPONSE_CODE: for FTP the last reply's code
    long proxyError = 0;      // CURLINFO_PROXY_ERROR: a CURLproxycode
    curl_off_t expected = -1; // CURLINFO_CONTENT_LENGTH_DOWNLOAD_T: -1 when none is known
    curl_off_t received = 0;  // CURLINFO_SIZE_DOWNLOAD_T
    curl_off_t elapsedMs = 0; // CURLINFO_TOTAL_TIME_T
    // The phases done: the name resolved, the connection (to the proxy, if any) made, every
    // step before the request done (CURLINFO_NAMELOOKUP/CONNECT/PRETRANSFER_TIME_T above 0).
    bool resolved = false;
    bool connected = false;
    bool pretransfer = false;
};

// The readings of the failed transfer on `easy`: its code, `message` (libcurl's), the proxy
// that it was given (CURLOPT_PROXY; empty for none) and whether it is an FTP transfer. Throws
// std::bad_alloc.
FailureReadings ReadFailure(CURL* easy, CURLcode code, const std::string& message,
                            const std::string& proxy, bool ftp);

// The German description of the failure; libcurl's message where the table knows none.
std::string FailureText(const FailureReadings& readings);

// The German words for the system's error number `error` (errno), as the C library's German
// messages have them; empty for a number that a network transfer does not meet.
std::string SystemErrorText(long error);

// Why a certificate was refused, in German, for OpenSSL's verification result `result`
// (X509_V_ERR_...); empty for a result that the table does not know.
std::string CertificateFaultText(long result);
