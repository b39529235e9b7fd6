// Tests: the certificates of the https servers of the tests, made at test time by Debian's
// openssl in a directory that the caller owns: a test CA of its own, and a server certificate
// for the names a case gives, signed by that CA or by another one that nobody trusts. Elliptic-
// curve keys, quick to make; every certificate is valid for two days. No key leaves the
// directory.
#pragma once

#include <QString>
#include <QStringList>

#include <string>

namespace test {

class TestCertificates {
public:
    enum class Signer { TestCa, UnknownCa };

    // `altNames` as openssl's subjectAltName writes them ("IP:127.0.0.1", "DNS:host.example").
    TestCertificates(QString directory, Signer signer, std::string altNames);

    // Makes the CA and the server's certificate and key; false, with the reason in Error(), if
    // a step fails.
    bool Make();
    const std::string& Error() const { return m_error; }

    // The test CA's certificate (PEM): what the client is to trust.
    QString CaFile() const { return PathOf(QStringLiteral("ca.pem")); }
    // The server's certificate (PEM) and its key.
    QString CertificateFile() const { return PathOf(QStringLiteral("server.pem")); }
    QString KeyFile() const { return PathOf(QStringLiteral("server.key")); }

private:
    bool OpenSsl(const QStringList& arguments);
    bool MakeCa(const QString& name, const QString& subject);
    QString PathOf(const QString& name) const;

    QString m_directory;
    Signer m_signer;
    std::string m_altNames;
    std::string m_error;
};

// The CA certificates `caFiles` (PEM) as OpenSSL reads trusted certificates: one PEM bundle at
// `path` (for SSL_CERT_FILE), or a fresh folder `folder` hashed by openssl rehash (for
// SSL_CERT_DIR). False, or an empty text, if a step fails.
bool WriteCaBundle(const QString& path, const QStringList& caFiles);
std::string HashedCaFolder(const QString& folder, const QStringList& caFiles);

} // namespace test
