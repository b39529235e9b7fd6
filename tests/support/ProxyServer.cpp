#include "ProxyServer.h"

#include "LoopbackSockets.h"
#include "ServerPrograms.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <utility>

namespace test {

namespace {

struct Files {
    std::string dir;
    std::string log;
    std::string passwords; // empty: no credentials asked for
    bool refuseTunnels;
    std::string certificate; // with its key: the port speaks TLS; empty: plain http
    std::string key;
};

// squid in the foreground without a disk cache, its helpers from its own package; every
// request of 127.0.0.1 allowed, CONNECT to every port included. A name server of 127.0.0.1
// keeps any look-up on the machine. With a certificate, the port takes TLS from its clients.
std::string SquidConfig(const Files& f, std::uint16_t port, const std::string& helpers) {
    std::ostringstream c;
    if (f.certificate.empty()) {
        c << "http_port 127.0.0.1:" << port << "\n";
    } else {
        c << "https_port 127.0.0.1:" << port << " tls-cert=" << f.certificate
          << " tls-key=" << f.key << "\n";
    }
    c << "pid_filename " << f.dir << "/squid.pid\n"
      << "cache_log " << f.dir << "/cache.log\n"
      << "access_log stdio:" << f.log << " squid\n"
      << "cache deny all\n"
      << "cache_mem 8 MB\n"
      << "coredump_dir " << f.dir << "\n"
      << "error_directory " << f.dir << "/errors\n"
      << "mime_table " << f.dir << "/mime.conf\n"
      << "icon_directory " << f.dir << "/errors\n"
      << "netdb_filename none\n"
      << "visible_hostname vantrel-test\n"
      << "dns_nameservers 127.0.0.1\n"
      << "pinger_enable off\n"
      << "shutdown_lifetime 0 seconds\n"
      << "cache_effective_user proxy\n"
      << "unlinkd_program " << helpers << "/unlinkd\n"
      << "logfile_daemon " << helpers << "/log_file_daemon\n";
    if (f.refuseTunnels) {
        c << "acl tunnel method CONNECT\n"
          << "http_access deny tunnel\n";
    }
    if (!f.passwords.empty()) {
        c << "auth_param basic program " << helpers << "/basic_ncsa_auth " << f.passwords << "\n"
          << "auth_param basic realm vantrel\n"
          << "acl authenticated proxy_auth REQUIRED\n"
          << "http_access allow authenticated\n";
    } else {
        c << "acl loopback src 127.0.0.1\n"
          << "http_access allow loopback\n";
    }
    c << "http_access deny all\n";
    return c.str();
}

// tinyproxy in the foreground; without a ConnectPort line it tunnels to every port.
std::string TinyproxyConfig(const Files& f, std::uint16_t port) {
    std::ostringstream c;
    c << "Port " << port << "\n"
      << "Listen 127.0.0.1\n"
      << "Timeout 60\n"
      << "LogFile \"" << f.log << "\"\n"
      << "LogLevel Info\n"
      << "PidFile \"" << f.dir << "/tinyproxy.pid\"\n"
      << "MaxClients 10\n"
      << "Allow 127.0.0.1\n"
      << "User nobody\n"
      << "Group nogroup\n";
    return c.str();
}

// danted without authentication, connecting out from 127.0.0.1 only; started with -d 1, it
// logs each request's destination as the client sent it ("ATYP: 3 address: localhost.443" for
// a name, "ATYP: 1" for an IPv4 address).
std::string DanteConfig(const Files& f, std::uint16_t port) {
    std::ostringstream c;
    c << "logoutput: " << f.log << "\n"
      << "internal: 127.0.0.1 port = " << port << "\n"
      << "external: 127.0.0.1\n"
      << "socksmethod: none\n"
      << "clientmethod: none\n"
      << "user.privileged: root\n"
      << "user.unprivileged: nobody\n"
      << "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  log: connect disconnect\n}\n"
      << "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  command: connect\n"
      << "  log: connect disconnect\n}\n";
    return c.str();
}

std::string ProgramOf(ProxyServer::Program program) {
    switch (program) {
    case ProxyServer::Program::Squid:
    case ProxyServer::Program::SquidTls:
        return SquidProgram();
    case ProxyServer::Program::Tinyproxy:
        return TinyproxyProgram();
    case ProxyServer::Program::Dante:
        return DantedProgram();
    }
    return {};
}

const char* PackageOf(ProxyServer::Program program) {
    switch (program) {
    case ProxyServer::Program::Squid:
    case ProxyServer::Program::SquidTls:
        return "squid";
    case ProxyServer::Program::Tinyproxy:
        return "tinyproxy-bin";
    case ProxyServer::Program::Dante:
        return "dante-server";
    }
    return "?";
}

void WriteText(const QString& path, const std::string& text) {
    std::ofstream out(path.toStdString(), std::ios::trunc);
    out << text;
}

} // namespace

ProxyServer::ProxyServer(Program program, Access access)
    : m_program(program), m_access(std::move(access)),
      m_certificates(m_workDir.path(), TestCertificates::Signer::TestCa,
                     "IP:127.0.0.1,DNS:localhost") {
    // The proxies drop their privileges to users of their own, which then write the logs.
    ::chmod(m_workDir.path().toLocal8Bit().constData(), 0777);
    QDir().mkpath(PathOf("errors"));
}

// squid takes two seconds to end on SIGTERM, shutdown_lifetime 0 or not, and keeps nothing that
// a test could still want: it writes each request's log line as the request ends, and its
// helpers end as their pipes close. SIGKILL ends it at once. The other proxies end at once on
// ListeningProcess's SIGTERM.
ProxyServer::~ProxyServer() {
    if (m_program == Program::Squid && m_process.Running()) {
        ::kill(static_cast<pid_t>(m_process.ProcessId()), SIGKILL);
        m_process.WaitForEnd(5000);
    }
}

const char* ProxyServer::NameOf(Program program) {
    switch (program) {
    case Program::Squid:
        return "Squid";
    case Program::SquidTls:
        return "SquidTls";
    case Program::Tinyproxy:
        return "Tinyproxy";
    case Program::Dante:
        return "Dante";
    }
    return "?";
}

QString ProxyServer::PathOf(const char* name) const {
    return m_workDir.filePath(QString::fromUtf8(name));
}

std::string ProxyServer::CaFile() const {
    return m_program == Program::SquidTls ? m_certificates.CaFile().toStdString() : std::string();
}

std::string ProxyServer::Missing() const {
    const bool squid = m_program == Program::Squid || m_program == Program::SquidTls;
    const bool helperMissing =
        squid && !m_access.user.empty() && SquidHelper("basic_ncsa_auth").empty();
    if (ProgramOf(m_program).empty() || helperMissing) {
        return std::string("no ") + NameOf(m_program) + " program, neither unpacked under " +
               VANTREL_SERVERS_DIR " nor installed: scripts/install-deps.sh test unpacks " +
               PackageOf(m_program);
    }
    return {};
}

bool ProxyServer::Start() {
    if (!m_workDir.isValid()) {
        m_error = "no temporary directory";
        return false;
    }
    m_error = Missing();
    if (!m_error.empty()) {
        return false;
    }
    if (!m_access.user.empty()) {
        // The password file as basic_ncsa_auth reads it: the user and an MD5-crypt hash.
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("passwd"), QStringLiteral("-1"), QStringLiteral("-salt"),
                       QStringLiteral("vantrel"), QString::fromStdString(m_access.password)});
        if (!openssl.waitForFinished(10000) || openssl.exitCode() != 0) {
            m_error = "openssl passwd failed: " + openssl.readAllStandardError().toStdString();
            return false;
        }
        WriteText(PathOf("passwords"), m_access.user + ":" +
                                           openssl.readAllStandardOutput().trimmed().toStdString() +
                                           "\n");
    }
    if (m_program == Program::SquidTls) {
        if (!m_certificates.Make()) {
            m_error = m_certificates.Error();
            return false;
        }
        // squid reads its key as the user it drops its privileges to.
        ::chmod(m_certificates.KeyFile().toLocal8Bit().constData(), 0644);
    }
    WriteText(PathOf("mime.conf"), "");
    const std::string program = ProgramOf(m_program);
    return ListeningProcess::OnAFreePort(
        m_process, [&](std::uint16_t port) { return LaunchOn(program, port); });
}

bool ProxyServer::LaunchOn(const std::string& program, std::uint16_t port) {
    const bool tls = m_program == Program::SquidTls;
    const Files files{m_workDir.path().toStdString(),
                      PathOf("proxy.log").toStdString(),
                      m_access.user.empty() ? std::string() : PathOf("passwords").toStdString(),
                      m_access.refuseTunnels,
                      tls ? m_certificates.CertificateFile().toStdString() : std::string(),
                      tls ? m_certificates.KeyFile().toStdString() : std::string()};
    const QString config = PathOf("proxy.conf");
    QStringList arguments;
    switch (m_program) {
    case Program::Squid:
    case Program::SquidTls: {
        const std::string helpers = SquidHelper("unlinkd");
        WriteText(config, SquidConfig(files, port, helpers.substr(0, helpers.rfind('/'))));
        arguments = {QStringLiteral("-N"), QStringLiteral("-f"), config};
        break;
    }
    case Program::Tinyproxy:
        WriteText(config, TinyproxyConfig(files, port));
        arguments = {QStringLiteral("-d"), QStringLiteral("-c"), config};
        break;
    case Program::Dante:
        WriteText(config, DanteConfig(files, port));
        arguments = {QStringLiteral("-d"), QStringLiteral("1"), QStringLiteral("-f"), config,
                     QStringLiteral("-p"), PathOf("danted.pid")};
        break;
    }
    if (!m_process.Launch(NameOf(m_program), program, arguments, m_workDir.path(),
                          QProcessEnvironment::systemEnvironment(), PathOf("output.log"),
                          {m_program == Program::Squid || m_program == Program::SquidTls
                               ? PathOf("cache.log")
                               : PathOf("proxy.log")},
                          port)) {
        m_error = m_process.Error();
        return false;
    }
    m_port = port;
    return true;
}

std::string ProxyServer::Url(const std::string& scheme, const std::string& credentials) const {
    return scheme + "://" + (credentials.empty() ? "" : credentials + "@") +
           "127.0.0.1:" + std::to_string(m_port);
}

std::string ProxyServer::Log() const {
    QFile file(PathOf("proxy.log"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll().toStdString();
}

bool ProxyServer::LogHolds(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

} // namespace test
