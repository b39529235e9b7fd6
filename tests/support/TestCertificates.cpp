/*
 * Runs the openssl command line step by step to build a small chain of trust in one directory.
 * Make drives it: CA first, then the server's key and request, then the signed certificate, each
 * step reading files that an earlier one wrote. The steps go through OpenSsl, which leaves the
 * reason for a failure in m_error, and the first failure stops the rest. Make does not create the
 * directory, so it must exist by then. The two free functions work apart from the class and repack
 * finished CA files for OpenSSL clients.
 */
#include "TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <fstream>
#include <utility>

namespace test {

namespace {

// A new elliptic-curve key without a pass phrase, for openssl req.
QStringList NewKey() {
    // Without -nodes, openssl would ask for a pass phrase to encrypt the key, and no one is there
    // to type it.
    return {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
}

} // namespace

TestCertificates::TestCertificates(QString directory, Signer signer, std::string altNames)
    : m_directory(std::move(directory)), m_signer(signer), m_altNames(std::move(altNames)) {}

QString TestCertificates::PathOf(const QString& name) const {
    return QDir(m_directory).filePath(name);
}

// Blocks the calling thread until openssl ends. No shell is involved, so spaces in a path or
// subject need no quoting.
bool TestCertificates::OpenSsl(const QStringList& arguments) {
    QProcess openssl;
    // openssl explains its failures on standard error; merged, they reach the readAll below.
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

// With -x509, req writes a self-signed certificate instead of a request. The name "ca" gives
// ca.key and ca.pem, which Make later finds by the same name to sign with.
bool TestCertificates::MakeCa(const QString& name, const QString& subject) {
    return OpenSsl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + NewKey() +
                   QStringList{QStringLiteral("-keyout"), PathOf(name + QStringLiteral(".key")),
                               QStringLiteral("-out"), PathOf(name + QStringLiteral(".pem")),
                               QStringLiteral("-days"), QStringLiteral("2"),
                               QStringLiteral("-subj"), subject, QStringLiteral("-addext"),
                               QStringLiteral("basicConstraints=critical,CA:TRUE"),
                               QStringLiteral("-addext"),
                               QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
}

// The test CA is made even when UnknownCa signs: CaFile() then still names a real certificate,
// just not the issuer of the server's.
bool TestCertificates::Make() {
    if (!MakeCa(QStringLiteral("ca"), QStringLiteral("/CN=Vantrel Test CA")) ||
        (m_signer == Signer::UnknownCa &&
         !MakeCa(QStringLiteral("unknown-ca"), QStringLiteral("/CN=Unknown Test CA")))) {
        return false;
    }
    {
        // The enclosing block closes the stream, so the extensions are on disk before openssl
        // reads them.
        std::ofstream extensions(PathOf(QStringLiteral("server.ext")).toStdString());
        extensions << "subjectAltName=" << m_altNames << "\n"
                   << "basicConstraints=CA:FALSE\n"
                   << "keyUsage=critical,digitalSignature\n"
                   << "extendedKeyUsage=serverAuth\n";
    }
    const QString signer =
        m_signer == Signer::TestCa ? QStringLiteral("ca") : QStringLiteral("unknown-ca");
    return OpenSsl(QStringList{QStringLiteral("req")} + NewKey() +
                   QStringList{QStringLiteral("-keyout"), KeyFile(), QStringLiteral("-out"),
                               PathOf(QStringLiteral("server.csr")), QStringLiteral("-subj"),
                               QStringLiteral("/CN=Vantrel test server")}) &&
           OpenSsl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    PathOf(QStringLiteral("server.csr")), QStringLiteral("-CA"),
                    PathOf(signer + QStringLiteral(".pem")), QStringLiteral("-CAkey"),
                    PathOf(signer + QStringLiteral(".key")), QStringLiteral("-set_serial"),
                    QStringLiteral("2"), QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-extfile"), PathOf(QStringLiteral("server.ext")),
                    QStringLiteral("-out"), CertificateFile()});
}

bool WriteCaBundle(const QString& path, const QStringList& caFiles) {
    QFile bundle(path);
    if (!bundle.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    for (const QString& ca : caFiles) {
        QFile file(ca);
        if (!file.open(QIODevice::ReadOnly) || bundle.write(file.readAll()) < 0) {
            return false;
        }
    }
    return true;
}

// The copies are numbered, ca-0.pem, ca-1.pem and so on, so files of the same name from different
// directories do not collide. QFile::copy never overwrites, hence the need for a fresh folder.
std::string HashedCaFolder(const QString& folder, const QStringList& caFiles) {
    QDir().mkpath(folder);
    int index = 0;
    for (const QString& ca : caFiles) {
        if (!QFile::copy(ca, QStringLiteral("%1/ca-%2.pem").arg(folder).arg(index++))) {
            return {};
        }
    }
    QProcess rehash;
    // OpenSSL finds a CA in a folder by a file name made from its subject's hash; rehash makes
    // those links.
    rehash.start(QStringLiteral("/usr/bin/openssl"), {QStringLiteral("rehash"), folder});
    if (!rehash.waitForFinished(10000) || rehash.exitCode() != 0) {
        return {};
    }
    return folder.toStdString();
}

} // namespace test
