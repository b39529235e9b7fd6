// Tests: a real proxy on a free port of 127.0.0.1, run in the foreground from a configuration
// written into a temporary directory, with its logs there: squid (optionally requiring Basic
// credentials, checked by its basic_ncsa_auth helper against a password file of the test's),
// squid speaking TLS to its clients (https_port, an https:// proxy) with a certificate for
// 127.0.0.1 and localhost from a test CA of its own (TestCertificates), tinyproxy, or danted as
// a SOCKS5 proxy. Each lets every client of 127.0.0.1 through to every
// port and logs each request; danted logs the destination as the client sent it, a name or an
// address. Nothing of it resolves a name through a name server. The destructor ends the proxy
// and removes the directory.
#pragma once

#include "ListeningProcess.h"
#include "TestCertificates.h"

#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <string>

namespace test {

// What squid lets through; the other proxies let everything through.
struct ProxyAccess {
    // Non-empty: every request must carry Basic credentials of this user and `password`, else
    // the proxy answers 407.
    std::string user;
    std::string password;
    bool refuseTunnels = false; // every CONNECT is answered 403
};

class ProxyServer {
public:
    enum class Program { Squid, SquidTls, Tinyproxy, Dante };

    using Access = ProxyAccess;

    explicit ProxyServer(Program program, Access access = {});
    ~ProxyServer();
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    static const char* NameOf(Program program);

    // Why the proxy cannot be run on this machine (its program is not there), or empty.
    std::string Missing() const;
    // Writes the configuration and starts the proxy; false, with the reason in Error(), if it
    // does not listen within 15 s.
    bool Start();
    const std::string& Error() const { return m_error; }
    std::uint16_t Port() const { return m_port; }
    // SquidTls: the certificate (PEM) of the CA that signed the proxy's certificate, what a
    // client is to trust; empty for the other proxies.
    std::string CaFile() const;

    // The proxy as a proxy variable names it: "<scheme>://[<credentials>@]127.0.0.1:<port>".
    std::string Url(const std::string& scheme, const std::string& credentials = {}) const;
    // Whether the proxy's log holds `text`, waiting for it up to 5 s: a proxy logs a request
    // once it is over.
    bool LogHolds(const std::string& text) const;
    std::string Log() const;

private:
    bool LaunchOn(const std::string& program, std::uint16_t port);
    QString PathOf(const char* name) const;

    const Program m_program;
    const Access m_access;
    QTemporaryDir m_workDir;
    TestCertificates m_certificates;
    ListeningProcess m_process;
    std::uint16_t m_port = 0;
    std::string m_error;
};

} // namespace test
