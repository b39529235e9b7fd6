#include "TlsServer.h"

#include "LoopbackSockets.h"
#include "ServerPrograms.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QThread>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <utility>

namespace test {

namespace {

// Bounds the Python start alone; LaunchOn passes no such limit to m_process.
constexpr std::chrono::seconds kListenBound{15};

// The files a program's configuration names, all in the work directory.
struct Files {
    // LaunchOn fills this struct by position, so the order of the fields must match its
    // initialiser.
    std::string dir;
    std::string root;
    // The certificate and key paths are filled in on plain http too, where the files are never
    // made; the configurations name them only when tls is set.
    std::string certificate;
    std::string key;
    std::string requestLog;
    bool tls;
};

// nginx in one process in the foreground; its temporary folders, which default to /var/lib,
// named too.
std::string NginxConfig(const Files& f, std::uint16_t port) {
    std::ostringstream c;
    // The log format holds the bare request line, such as "GET /a.bin HTTP/1.1", so
    // ReadRequestLines can return nginx's lines unchanged.
    c << "daemon off;\n"
      << "master_process off;\n"
      << "worker_processes 1;\n"
      << "error_log " << f.dir << "/error.log warn;\n"
      << "pid " << f.dir << "/nginx.pid;\n"
      << "events {\n    worker_connections 64;\n}\n"
      << "http {\n"
      << "    log_format requestline '$request';\n"
      << "    access_log " << f.requestLog << " requestline;\n";
    // For "proxy" this writes "proxy_temp_path <dir>/proxy;".
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        c << "    " << temp << "_temp_path " << f.dir << "/" << temp << ";\n";
    }
    c << "    default_type application/octet-stream;\n"
      << "    server {\n"
      << "        listen 127.0.0.1:" << port << (f.tls ? " ssl;\n" : ";\n");
    if (f.tls) {
        c << "        ssl_certificate " << f.certificate << ";\n"
          << "        ssl_certificate_key " << f.key << ";\n";
    }
    c << "        root " << f.root << ";\n"
      << "    }\n"
      << "}\n";
    return c.str();
}

// apache2 with mod_ssl, started with -X (one process in the foreground). The server's name is
// given, so that it looks up no host name of its own.
std::string ApacheConfig(const Files& f, std::uint16_t port, const std::string& modules) {
    std::ostringstream c;
    c << "ServerRoot \"" << f.dir << "\"\n"
      << "ServerName 127.0.0.1:" << port << "\n"
      << "Listen 127.0.0.1:" << port << "\n";
    // For "ssl" this writes LoadModule ssl_module with the path <modules>/mod_ssl.so.
    const auto load = [&](const char* module) {
        c << "LoadModule " << module << "_module \"" << modules << "/mod_" << module << ".so\"\n";
    };
    // Apache needs one processing module (mpm) to run at all, and authz_core supplies the Require
    // directive used below.
    load("mpm_event");
    load("authz_core");
    if (f.tls) {
        // Provides the shmcb cache that SSLSessionCache names further down.
        load("socache_shmcb");
        load("ssl");
    }
    // The pid file, run-time files and locks are all directed into the work directory. "%r" is the
    // bare request line, the same shape as in nginx's log.
    c << "PidFile \"" << f.dir << "/apache.pid\"\n"
      << "DefaultRuntimeDir \"" << f.dir << "\"\n"
      << "Mutex file:" << f.dir << " default\n"
      << "ErrorLog \"" << f.dir << "/error.log\"\n"
      << "LogFormat \"%r\" requestline\n"
      << "CustomLog \"" << f.requestLog << "\" requestline\n"
      << "DocumentRoot \"" << f.root << "\"\n"
      << "<Directory \"" << f.root << "\">\n    Require all granted\n</Directory>\n";
    if (f.tls) {
        c << "SSLEngine on\n"
          << "SSLCertificateFile \"" << f.certificate << "\"\n"
          << "SSLCertificateKeyFile \"" << f.key << "\"\n"
          << "SSLSessionCache \"shmcb:" << f.dir << "/ssl-cache(102400)\"\n";
    }
    return c.str();
}

// Caddy without its admin endpoint, automatic https (certificates of its own, redirects) and
// OCSP stapling, on TCP only; its storage in the work directory, and an access log in JSON.
std::string CaddyConfig(const Files& f, std::uint16_t port) {
    std::ostringstream c;
    // The site address names no host, so requests are served whatever host name they carry; bind
    // is what keeps the socket on loopback.
    c << "{\n"
      << "\tadmin off\n"
      << "\tauto_https off\n"
      << "\tocsp_stapling off\n"
      << "\tstorage file_system " << f.dir << "/caddy-storage\n"
      << "\tservers {\n\t\tprotocols h1 h2\n\t}\n"
      << "}\n"
      << (f.tls ? "https://:" : "http://:") << port << " {\n"
      << "\tbind 127.0.0.1\n";
    if (f.tls) {
        c << "\ttls " << f.certificate << " " << f.key << "\n";
    }
    c << "\troot * " << f.root << "\n"
      << "\tfile_server\n"
      << "\tlog {\n\t\toutput file " << f.requestLog << "\n\t\tformat json\n\t}\n"
      << "}\n";
    return c.str();
}

// A line of Caddy's access log as the request line it stands for.
std::string CaddyRequestLine(const std::string& entry) {
    // An entry whose request has method "GET", uri "/a.bin" and proto "HTTP/2.0" becomes "GET
    // /a.bin HTTP/2.0". A line that is not JSON gives empty parts, so just the two spaces remain.
    const QJsonObject request = QJsonDocument::fromJson(QByteArray::fromStdString(entry))
                                    .object()
                                    .value(QStringLiteral("request"))
                                    .toObject();
    return (request.value(QStringLiteral("method")).toString() + QLatin1Char(' ') +
            request.value(QStringLiteral("uri")).toString() + QLatin1Char(' ') +
            request.value(QStringLiteral("proto")).toString())
        .toStdString();
}

} // namespace

// m_certificates takes its path from m_workDir, which must therefore stay declared before it.
TlsServer::TlsServer(Program program, Signer signer, std::string altNames)
    : m_program(program), m_tls(true),
      m_certificates(m_workDir.path(), signer, std::move(altNames)),
      m_python("the https server", PythonServer::Ending::CloseInput) {
    QDir().mkpath(PathOf("root"));
}

// The signer is only a filler here: with m_tls false, Start never calls Make, and CaFile() names a
// file that does not exist.
TlsServer::TlsServer(Program program)
    : m_program(program), m_tls(false), m_certificates(m_workDir.path(), Signer::TestCa, {}),
      m_python("the http server", PythonServer::Ending::CloseInput) {
    QDir().mkpath(PathOf("root"));
}

// Members are destroyed in reverse order of declaration: m_process and m_python go before
// m_workDir, so the directory is removed last.
TlsServer::~TlsServer() = default;

const char* TlsServer::NameOf(Program program) {
    switch (program) {
    case Program::Python:
        return "Python";
    case Program::Nginx:
        return "Nginx";
    case Program::Apache:
        return "Apache";
    case Program::Caddy:
        return "Caddy";
    }
    // Reached only by a value outside the enumeration. The switch has no default label, so a
    // compiler can warn when a new Program is not handled.
    return "?";
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace that holds
// TlsServer.
void PrintTo(TlsServer::Program program, std::ostream* out) {
    *out << TlsServer::NameOf(program);
}

QString TlsServer::PathOf(const char* name) const {
    return m_workDir.filePath(QString::fromUtf8(name));
}

// The order matters: the certificates are written into the work directory, and the server is then
// given their paths.
bool TlsServer::Start() {
    if (!m_workDir.isValid()) {
        m_error = "no temporary directory";
        return false;
    }
    if (m_tls && !m_certificates.Make()) {
        m_error = m_certificates.Error();
        return false;
    }
    if (m_program != Program::Python) {
        return StartProgram();
    }
    // No port is among the arguments; it is known only after the start, from m_python.Port().
    QStringList arguments = {QStringLiteral("--root"), PathOf("root"), QStringLiteral("--log"),
                             PathOf("requests.log")};
    if (m_tls) {
        arguments << QStringLiteral("--cert") << m_certificates.CertificateFile()
                  << QStringLiteral("--key") << m_certificates.KeyFile();
    }
    if (!m_python.Start("tls_server.py", arguments, PathOf("port"), kListenBound)) {
        m_error = m_python.Error();
        return false;
    }
    m_port = m_python.Port();
    return true;
}

bool TlsServer::StartProgram() {
    std::string program;
    switch (m_program) {
    case Program::Nginx:
        program = NginxProgram();
        break;
    case Program::Apache:
        // The apache2 program cannot run this configuration without its modules, so a missing
        // modules folder counts as a missing program.
        program = ApacheModulesDir().empty() ? std::string{} : ApacheProgram();
        break;
    case Program::Caddy:
        program = CaddyProgram();
        break;
    case Program::Python:
        break;
    }
    if (program.empty()) {
        m_error = m_program == Program::Apache
                      ? std::string("no apache2 with its modules (Debian's apache2-bin): "
                                    "scripts/install-deps.sh test installs it")
                      : std::string("no ") + NameOf(m_program) +
                            " program, neither unpacked under " VANTREL_SERVERS_DIR
                            " nor installed: scripts/install-deps.sh test unpacks it";
        return false;
    }
    return ListeningProcess::OnAFreePort(
        m_process, [&](std::uint16_t port) { return LaunchOn(program, port); });
}

// Makes one attempt on one port. The configuration is truncated and written anew each time, so a
// further call with another port carries nothing over, and m_port is set only once the launch has
// succeeded.
bool TlsServer::LaunchOn(const std::string& program, std::uint16_t port) {
    const Files files{m_workDir.path().toStdString(),
                      PathOf("root").toStdString(),
                      m_certificates.CertificateFile().toStdString(),
                      m_certificates.KeyFile().toStdString(),
                      PathOf("requests.log").toStdString(),
                      m_tls};
    const QString config = PathOf("server.conf");
    QStringList arguments;
    {
        // The block closes the file before the launch, so the program reads a complete
        // configuration.
        std::ofstream out(config.toStdString(), std::ios::trunc);
        switch (m_program) {
        case Program::Nginx:
            out << NginxConfig(files, port);
            // -e names the error log for the time before the configuration is read, when nginx
            // would otherwise open its built-in default path.
            arguments = {QStringLiteral("-e"), PathOf("error.log"),  QStringLiteral("-p"),
                         m_workDir.path(),     QStringLiteral("-c"), config};
            break;
        case Program::Apache:
            out << ApacheConfig(files, port, ApacheModulesDir());
            arguments = {QStringLiteral("-X"), QStringLiteral("-f"), config};
            break;
        case Program::Caddy:
            out << CaddyConfig(files, port);
            // The adapter has to be named because the file is called server.conf, which does not
            // tell Caddy that it is a Caddyfile.
            arguments = {QStringLiteral("run"), QStringLiteral("--config"), config,
                         QStringLiteral("--adapter"), QStringLiteral("caddyfile")};
            break;
        case Program::Python:
            break;
        }
    }
    // Caddy keeps its data and the configuration it last ran under the home directory.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_workDir.path());
    // The XDG variables take precedence over HOME, so values inherited from the session must be
    // replaced as well.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), PathOf("data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), PathOf("config"));
    if (!m_process.Launch(NameOf(m_program), program, arguments, m_workDir.path(), environment,
                          PathOf("output.log"), {PathOf("error.log")}, port)) {
        m_error = m_process.Error();
        return false;
    }
    m_port = port;
    return true;
}

std::string TlsServer::Url(const std::string& path) const {
    return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(Port()) + path;
}

// The name "sub/a.bin" first creates root/sub. An existing file is replaced, and binary mode keeps
// the bytes as given.
void TlsServer::WriteFile(const std::string& name, const std::string& bytes) const {
    const QString path = QDir(PathOf("root")).filePath(QString::fromStdString(name));
    QDir().mkpath(QFileInfo(path).path());
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole log afresh on each call; a log that does not exist yet gives an empty list.
std::vector<std::string> TlsServer::ReadRequestLines() const {
    std::ifstream in(PathOf("requests.log").toStdString());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(m_program == Program::Caddy ? CaddyRequestLine(line) : line);
    }
    return lines;
}

// With atLeast 0 this reads once and does not wait. When the time runs out it returns the lines
// there are, so the caller must check the count. The wait sleeps the calling thread without
// processing its events.
std::vector<std::string> TlsServer::RequestLines(std::size_t atLeast) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::string> lines = ReadRequestLines();
    while (lines.size() < atLeast && std::chrono::steady_clock::now() < deadline) {
        QThread::msleep(20);
        lines = ReadRequestLines();
    }
    return lines;
}

} // namespace test
