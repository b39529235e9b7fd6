#include "TlsServer.h"

#include <QDir>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <fstream>
#include <utility>

namespace test {

TlsServer::TlsServer(Signer signer, std::string altNames)
    : m_signer(signer), m_altNames(std::move(altNames)),
      m_server("the https server", PythonServer::Ending::CloseInput) {
    QDir().mkpath(PathOf("root"));
}

QString TlsServer::PathOf(const char* name) const {
    return m_workDir.filePath(QString::fromUtf8(name));
}

bool TlsServer::OpenSsl(const QStringList& arguments) {
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("/usr/bin/openssl"), arguments);
    if (!openssl.waitForStarted(5000)) {
        m_error = "cannot start /usr/bin/openssl (is openssl installed?)";
        return false;
    }
    if (!openssl.waitForFinished(30000)) {
        openssl.kill();
        openssl.waitForFinished(5000);
        m_error = "openssl did not finish within 30 seconds: " +
                  arguments.join(QLatin1Char(' ')).toStdString();
        return false;
    }
    if (openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        m_error = "openssl " + arguments.join(QLatin1Char(' ')).toStdString() +
                  " failed: " + openssl.readAll().toStdString();
        return false;
    }
    return true;
}

bool TlsServer::Start() {
    if (!m_workDir.isValid()) {
        m_error = "no temporary directory";
        return false;
    }
    // Elliptic-curve keys, quick to make; certificates valid for two days.
    const QStringList newKey = {
        QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    auto makeCa = [&](const char* name, const char* subject) {
        return OpenSsl(
            QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + newKey +
            QStringList{QStringLiteral("-keyout"), PathOf((std::string(name) + ".key").c_str()),
                        QStringLiteral("-out"), PathOf((std::string(name) + ".pem").c_str()),
                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                        QString::fromUtf8(subject), QStringLiteral("-addext"),
                        QStringLiteral("basicConstraints=critical,CA:TRUE"),
                        QStringLiteral("-addext"),
                        QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    };
    if (!makeCa("ca", "/CN=Vantrel Test CA") ||
        (m_signer == Signer::UnknownCa && !makeCa("unknown-ca", "/CN=Unknown Test CA"))) {
        return false;
    }
    {
        std::ofstream extensions(PathOf("server.ext").toStdString());
        extensions << "subjectAltName=" << m_altNames << "\n"
                   << "basicConstraints=CA:FALSE\n"
                   << "keyUsage=critical,digitalSignature\n"
                   << "extendedKeyUsage=serverAuth\n";
    }
    const char* signer = m_signer == Signer::TestCa ? "ca" : "unknown-ca";
    if (!OpenSsl(QStringList{QStringLiteral("req")} + newKey +
                 QStringList{QStringLiteral("-keyout"), PathOf("server.key"),
                             QStringLiteral("-out"), PathOf("server.csr"), QStringLiteral("-subj"),
                             QStringLiteral("/CN=Vantrel test server")}) ||
        !OpenSsl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                  PathOf("server.csr"), QStringLiteral("-CA"),
                  PathOf((std::string(signer) + ".pem").c_str()), QStringLiteral("-CAkey"),
                  PathOf((std::string(signer) + ".key").c_str()), QStringLiteral("-set_serial"),
                  QStringLiteral("2"), QStringLiteral("-days"), QStringLiteral("2"),
                  QStringLiteral("-extfile"), PathOf("server.ext"), QStringLiteral("-out"),
                  PathOf("server.pem")})) {
        return false;
    }

    if (!m_server.Start("tls_server.py",
                        {QStringLiteral("--root"), PathOf("root"), QStringLiteral("--cert"),
                         PathOf("server.pem"), QStringLiteral("--key"), PathOf("server.key"),
                         QStringLiteral("--log"), PathOf("log")},
                        PathOf("port"), std::chrono::seconds(15))) {
        m_error = m_server.Error();
        return false;
    }
    return true;
}

std::string TlsServer::CaFile() const {
    return PathOf("ca.pem").toStdString();
}

std::string TlsServer::Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(Port()) + path;
}

void TlsServer::WriteFile(const std::string& name, const std::string& bytes) const {
    const QString path = QDir(PathOf("root")).filePath(QString::fromStdString(name));
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> TlsServer::RequestLines() const {
    std::ifstream in(PathOf("log").toStdString());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace test
