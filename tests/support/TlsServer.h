// Tests: an https file server for redirects to TLS, on a free port of 127.0.0.1, serving a fresh
// directory that the test fills; or the same server on plain http, for downloads from a real
// server. The program behind it is chosen per case: Python's http.server, in ssl or not
// (tests/support/tls_server.py under Debian's /usr/bin/python3, which also answers a query
// "to=<URL>" with a redirect there), nginx, apache2 with mod_ssl, or Caddy (Go's TLS), each run in
// the foreground from a configuration written into a temporary directory, with its logs, pid
// file and every other file it writes kept there. Its certificate (TestCertificates) is made in
// that directory too. The destructor ends the server and removes the directory.
#pragma once

#include "ListeningProcess.h"
#include "PythonServer.h"
#include "TestCertificates.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace test {

class TlsServer {
public:
    enum class Program { Python, Nginx, Apache, Caddy };
    using Signer = TestCertificates::Signer;

    // `altNames` as openssl's subjectAltName writes them ("IP:127.0.0.1", "DNS:host.example").
    TlsServer(Program program, Signer signer, std::string altNames);
    // The same server on plain http, without a certificate.
    explicit TlsServer(Program program);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    // The program's name as the tests print it ("Apache").
    static const char* NameOf(Program program);

    // Makes the certificates and starts the server; false, with the reason in Error(), if the
    // program is not there, a step fails or the server does not listen within 15 s.
    bool Start();
    const std::string& Error() const { return m_error; }

    // The test CA's certificate (PEM), for the layer's CA seam.
    std::string CaFile() const { return m_certificates.CaFile().toStdString(); }
    std::uint16_t Port() const { return m_port; }
    // "https://127.0.0.1:<port>" (on plain http "http://...") followed by `path`.
    std::string Url(const std::string& path) const;

    // Writes `bytes` into the served directory at `name`, directories included.
    void WriteFile(const std::string& name, const std::string& bytes) const;
    // The request lines that the server has logged ("GET /file.bin HTTP/1.0"), once there are
    // at least `atLeast` of them or 5 s have passed: nginx, apache and Caddy log a request only
    // after they have answered it, so its line may follow the response's last byte.
    std::vector<std::string> RequestLines(std::size_t atLeast = 0) const;

private:
    bool StartProgram();
    bool LaunchOn(const std::string& program, std::uint16_t port);
    std::vector<std::string> ReadRequestLines() const;
    QString PathOf(const char* name) const;

    const Program m_program;
    const bool m_tls;
    QTemporaryDir m_workDir;
    TestCertificates m_certificates;
    PythonServer m_python;
    ListeningProcess m_process;
    std::uint16_t m_port = 0;
    std::string m_error;
};

// The program's name in the test list.
void PrintTo(TlsServer::Program program, std::ostream* out);

} // namespace test
