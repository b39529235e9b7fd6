// An http URL that the server redirects to https, through the real window and worker: the file
// comes over TLS from a server on 127.0.0.1 whose certificate a CA made for the test signs,
// trusted through the layer's CA seam, with each of the TLS servers that common sites run
// (apache with mod_ssl, nginx, Caddy with Go's TLS, and Python's); a certificate that does not
// verify, by its signer or by its host name, is an internet failure whose box names the
// certificate's fault, whichever server offers it; and once over https, a redirect back to plain
// http is refused.
#include "DownloadHarness.h"
#include "InternetTls.h"
#include "ScriptedHttpServer.h"
#include "TlsServer.h"
#include "WorkerTestSupport.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace test::expected;
using test::TlsServer;
using Texts = std::vector<std::string>;

// Trusts the test's CA instead of the system's certificates while it lives.
class TrustedCa {
public:
    explicit TrustedCa(const std::string& path) { SetCaBundleForTesting(path); }
    ~TrustedCa() { SetCaBundleForTesting({}); }
    TrustedCa(const TrustedCa&) = delete;
    TrustedCa& operator=(const TrustedCa&) = delete;
};

test::ScriptedHttpServer::Handler RedirectTo(const std::string& location) {
    return test::ScriptedHttpServer::Respond(
        test::HttpResponse(301, "Moved Permanently", {}, "Location: " + location + "\r\n"));
}

struct TlsCase {
    const char* name;
    TlsServer::Signer signer;
    const char* altNames; // of the server's certificate
    const char* box;      // the failure's box, or null when the file is stored
};

void PrintTo(const TlsCase& c, std::ostream* out) {
    *out << c.name;
}

const TlsCase kCases[] = {
    {"TrustedCertificate", TlsServer::Signer::TestCa, "IP:127.0.0.1", nullptr},
    {"UnknownSigner", TlsServer::Signer::UnknownCa, "IP:127.0.0.1",
     "Das Zertifikat des Servers 127.0.0.1 wurde abgelehnt: Das Zertifikat seines Ausstellers "
     "ist nicht unter den vertrauenswürdigen Zertifikaten."},
    {"OtherHostName", TlsServer::Signer::TestCa, "DNS:elsewhere.example",
     "Das Zertifikat des Servers 127.0.0.1 wurde abgelehnt: Es gilt nicht für diesen Namen."},
};

class HttpsRedirect : public ::testing::TestWithParam<std::tuple<TlsServer::Program, TlsCase>> {};

TEST_P(HttpsRedirect, FollowsOverVerifiedTls) {
    const auto& [program, c] = GetParam();
    TlsServer tls(program, c.signer, c.altNames);
    ASSERT_TRUE(tls.Start()) << tls.Error();
    const std::string body = test::PatternBytes(300000);
    tls.WriteFile("file.bin", body);
    test::ScriptedHttpServer origin(RedirectTo(tls.Url("/file.bin")));
    const TrustedCa trusted(tls.CaFile());
    test::DownloadHarness harness;

    const auto result = test::DownloadForResult(harness, origin.Url("/dir/file.bin"));

    EXPECT_EQ(origin.ConnectionCount(), 1u);
    test::ExpectHttpsOutcome(harness, result, "file.bin", body, c.box);
    // Without a certificate that verifies, the handshake fails: no request reaches the server.
    EXPECT_EQ(tls.RequestLines(c.box == nullptr ? 1 : 0),
              c.box == nullptr ? Texts{"GET /file.bin HTTP/1.0"} : Texts{});
}

INSTANTIATE_TEST_SUITE_P(
    Worker, HttpsRedirect,
    ::testing::Combine(::testing::Values(TlsServer::Program::Apache, TlsServer::Program::Nginx,
                                         TlsServer::Program::Caddy, TlsServer::Program::Python),
                       ::testing::ValuesIn(kCases)),
    [](const ::testing::TestParamInfo<HttpsRedirect::ParamType>& info) {
        return std::string(TlsServer::NameOf(std::get<0>(info.param))) + "_" +
               std::get<1>(info.param).name;
    });

TEST(HttpsRedirectBack, ToPlainHttpIsRefused) {
    // Python's server, which answers "?to=<URL>" with a redirect there.
    TlsServer tls(TlsServer::Program::Python, TlsServer::Signer::TestCa, "IP:127.0.0.1");
    ASSERT_TRUE(tls.Start()) << tls.Error();
    test::ScriptedHttpServer plain(
        test::ScriptedHttpServer::Respond(test::HttpResponse(200, "OK", "served over plain http")));
    const std::string back = plain.Url("/plain.bin");
    test::ScriptedHttpServer origin(RedirectTo(tls.Url("/secure?to=" + back)));
    const TrustedCa trusted(tls.CaFile());
    test::DownloadHarness harness;

    EXPECT_EQ(test::DownloadForResult(harness, origin.Url("/file.bin")), 0u);

    EXPECT_EQ(harness.StatusTexts(), (Texts{kSession, kConnect, kConnectionFailure}));
    EXPECT_EQ(tls.RequestLines(), Texts{"GET /secure?to=" + back + " HTTP/1.0"});
    EXPECT_EQ(plain.ConnectionCount(), 0u);
    EXPECT_EQ(harness.FileNames(), Texts{});
    ASSERT_EQ(harness.Boxes().Count(), 1u);
    EXPECT_TRUE(
        test::IsFailureBox(harness.Boxes().Records()[0],
                           "Weiterleitung von https auf unverschlüsseltes http abgelehnt: " + back,
                           &harness.Dialog()));
}

} // namespace
