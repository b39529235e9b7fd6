// The user's own trust settings for the https hop of a redirect, through the real window and
// worker: a CA named by SSL_CERT_FILE (a PEM bundle) or SSL_CERT_DIR (a folder hashed by
// openssl rehash) verifies the server's certificate on its own, while the system's store, which
// does not know the test's CA, refuses it; verification stays on whatever they name. A
// SSL_CERT_FILE that does not exist fails with a box that names it; a SSL_CERT_DIR that does not
// exist is passed over without a word.
#include "DownloadHarness.h"
#include "ScopedEnvironment.h"
#include "ScriptedHttpServer.h"
#include "TestCertificates.h"
#include "TlsServer.h"
#include "WorkerTestSupport.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace test::expected;
using test::TlsServer;
using Texts = std::vector<std::string>;

constexpr const char* kUnknownIssuer =
    "Das Zertifikat des Servers 127.0.0.1 wurde abgelehnt: Das Zertifikat seines Ausstellers ist "
    "nicht unter den vertrauenswürdigen Zertifikaten.";

enum class Trust {
    None,        // neither variable: the system's store
    CaFile,      // SSL_CERT_FILE names the test's CA
    CaDir,       // SSL_CERT_DIR names a hashed folder with the test's CA
    EmptyDir,    // SSL_CERT_DIR names a hashed folder without it
    OtherCaFile, // SSL_CERT_FILE names a bundle of another CA
    MissingFile, // SSL_CERT_FILE names a file that does not exist
    MissingDir,  // SSL_CERT_FILE names the test's CA, SSL_CERT_DIR a folder that does not exist
};

constexpr const char* kMissingFile = "/nonexistent/vantrel-ca.pem";

struct TrustCase {
    const char* name;
    Trust trust;
    const char* box; // null: the file is stored
};

const TrustCase kCases[] = {
    {"SystemStoreAlone", Trust::None, kUnknownIssuer},
    {"CertFile", Trust::CaFile, nullptr},
    {"CertDir", Trust::CaDir, nullptr},
    {"CertDirWithoutTheCa", Trust::EmptyDir, kUnknownIssuer},
    {"CertFileOfAnotherCa", Trust::OtherCaFile, kUnknownIssuer},
    {"MissingCertFile", Trust::MissingFile,
     "Die Datei der vertrauenswürdigen Zertifikate /nonexistent/vantrel-ca.pem lässt sich nicht "
     "laden. Ohne sie lässt sich das Zertifikat des Servers 127.0.0.1 nicht prüfen."},
    {"MissingCertDir", Trust::MissingDir, nullptr},
};

void PrintTo(const TrustCase& c, std::ostream* out) {
    *out << c.name;
}

class TrustSettings : public ::testing::TestWithParam<TrustCase> {};

TEST_P(TrustSettings, VerifyTheHttpsHop) {
    const TrustCase& c = GetParam();
    TlsServer tls(TlsServer::Program::Nginx, TlsServer::Signer::TestCa, "IP:127.0.0.1");
    ASSERT_TRUE(tls.Start()) << tls.Error();
    // A second server's CA, which signed nothing that this case's server offers.
    TlsServer other(TlsServer::Program::Python, TlsServer::Signer::TestCa, "IP:127.0.0.1");
    const std::string body = test::PatternBytes(100000);
    tls.WriteFile("file.bin", body);
    test::ScriptedHttpServer origin(test::ScriptedHttpServer::Respond(
        test::HttpResponse(302, "Found", {}, "Location: " + tls.Url("/file.bin") + "\r\n")));
    QTemporaryDir folders;
    test::ScopedEnvironment::Variables variables;
    switch (c.trust) {
    case Trust::None:
        break;
    case Trust::CaFile:
        variables.emplace_back("SSL_CERT_FILE", tls.CaFile());
        break;
    case Trust::CaDir:
    case Trust::EmptyDir: {
        const std::string folder = test::HashedCaFolder(
            folders.filePath(QStringLiteral("certs")),
            c.trust == Trust::CaDir ? QStringList{QString::fromStdString(tls.CaFile())}
                                    : QStringList{});
        ASSERT_FALSE(folder.empty()) << "openssl rehash failed";
        variables.emplace_back("SSL_CERT_DIR", folder);
        break;
    }
    case Trust::OtherCaFile:
        ASSERT_TRUE(other.Start()) << other.Error();
        ASSERT_NE(other.CaFile(), tls.CaFile());
        variables.emplace_back("SSL_CERT_FILE", other.CaFile());
        break;
    case Trust::MissingFile:
        variables.emplace_back("SSL_CERT_FILE", kMissingFile);
        break;
    case Trust::MissingDir:
        variables.emplace_back("SSL_CERT_FILE", tls.CaFile());
        variables.emplace_back("SSL_CERT_DIR", "/nonexistent/vantrel-certs");
        break;
    }
    const test::ScopedEnvironment environment(variables);
    test::DownloadHarness harness;

    const auto result = test::DownloadForResult(harness, origin.Url("/file.bin"));

    test::ExpectHttpsOutcome(harness, result, "file.bin", body, c.box);
    EXPECT_EQ(tls.RequestLines(c.box == nullptr ? 1 : 0),
              c.box == nullptr ? Texts{"GET /file.bin HTTP/1.0"} : Texts{});
}

INSTANTIATE_TEST_SUITE_P(Worker, TrustSettings, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TrustCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
