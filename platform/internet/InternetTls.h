// The trust of the TLS connections that an HTTP request makes: to a server when it redirects
// the request to https, and to an https:// proxy. The certificate and the host name are always
// verified, the server's and the proxy's alike, against the system's trusted certificates or
// those that the user names the way OpenSSL reads them (SSL_CERT_FILE, SSL_CERT_DIR). Tests put
// a CA of their own in the place of all of these; the program never does. Used by the HTTP
// request of the internet classes.
#pragma once

#include <curl/curl.h>

#include <string>

// Where the certificates that verify a server come from; an empty text keeps the system's.
struct TrustLocations {
    std::string strCaFile;   // a PEM bundle, for libcurl's CA file in place of the system's
    std::string strCaPath;   // a folder hashed by openssl rehash, for libcurl's CA path
    bool bOnlyThese = false; // neither of the system's locations is used beside them
};

// The locations in force: the test's CA alone where one is set; else SSL_CERT_FILE in place of
// the system's bundle and SSL_CERT_DIR in place of the system's folder, each where it is set and
// not empty, the other staying the system's.
TrustLocations TrustLocationsInForce();

// Tests: makes the requests sent from now on trust only the CA certificates in the PEM file
// `path`; an empty path restores the system's certificates.
void SetCaBundleForTesting(const std::string& path);

// Whose certificate a TLS connection verifies.
enum class TrustFor { Server, Proxy };

// Sets the options of `easy` that verify the certificate and the host name of `who` against the
// locations in force: libcurl's CA file and CA path for the server (CURLOPT_CAINFO,
// CURLOPT_CAPATH), its proxy CA file and path for an https:// proxy (CURLOPT_PROXY_CAINFO,
// CURLOPT_PROXY_CAPATH), which libcurl keeps apart. Returns libcurl's code for the first option
// it refuses, CURLE_OK when it took them all.
CURLcode SetTrustOptions(CURL* easy, TrustFor who);
