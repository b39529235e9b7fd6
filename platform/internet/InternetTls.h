// The trust of the TLS connections that an HTTP request makes when a server redirects it to
// https: the system's trusted certificates, with the certificate and the host name verified.
// Tests put a CA of their own in the system's place; the program never does.
#pragma once

#include <string>

// The CA certificates (a PEM file) that TLS connections trust instead of the system's, or
// empty for the system's.
std::string CaBundleForTesting();

// Tests: makes the requests sent from now on trust only the CA certificates in the PEM file
// `path`; an empty path restores the system's certificates.
void SetCaBundleForTesting(const std::string& path);
