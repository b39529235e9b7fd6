// Tests: an https file server for redirects to TLS. tests/support/tls_server.py (Python's
// http.server under Debian's /usr/bin/python3, in ssl) in a child process on a free port of
// 127.0.0.1, serving a fresh directory that the test fills. Its certificate is made at test time
// by Debian's openssl in that temporary directory: a test CA of its own, and a server
// certificate for the names the test gives, signed by that CA or by another one that nobody
// trusts. No key leaves the directory; the destructor kills the child and removes it.
#pragma once

#include "PythonServer.h"

#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <vector>

namespace test {

class TlsServer {
public:
    enum class Signer { TestCa, UnknownCa };

    // `altNames` as openssl's subjectAltName writes them ("IP:127.0.0.1", "DNS:host.example").
    TlsServer(Signer signer, std::string altNames);
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    // Makes the certificates and starts the server; false, with the reason in Error(), if a step
    // fails or the server does not listen within 15 s.
    bool Start();
    const std::string& Error() const { return m_error; }

    // The test CA's certificate (PEM), for the layer's CA seam.
    std::string CaFile() const;
    std::uint16_t Port() const { return m_server.Port(); }
    // "https://127.0.0.1:<port>" followed by `path`.
    std::string Url(const std::string& path) const;

    // Writes `bytes` into the served directory at `name`.
    void WriteFile(const std::string& name, const std::string& bytes) const;
    // The request lines received so far.
    std::vector<std::string> RequestLines() const;

private:
    bool OpenSsl(const QStringList& arguments);
    QString PathOf(const char* name) const;

    Signer m_signer;
    std::string m_altNames;
    QTemporaryDir m_workDir;
    PythonServer m_server;
    std::string m_error;
};

} // namespace test
