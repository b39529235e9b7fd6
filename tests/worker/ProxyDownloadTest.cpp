// Downloads through real proxies, through the real window and worker: an http URL whose server
// redirects to https, with the proxy variables naming squid (plain, with Basic credentials right
// and wrong, and as an https:// proxy whose certificate only SSL_CERT_FILE or SSL_CERT_DIR
// trusts), tinyproxy or danted (SOCKS5, the names resolved here or by the proxy). The https hop
// goes through the tunnel the proxy makes and the file is stored byte-exact; a tunnel that the
// proxy refuses fails the connection with a box that names the proxy's answer, and a refused
// certificate with one that says whether the proxy's or the server's it was, and no file. A
// variable set to the empty text counts as unset, as in curl. Each hop's route shows in the
// proxy's log and in the Via field that an HTTP proxy adds to the origin's request. The
// variables are set for the case alone, after the proxy has started.
#include "DownloadHarness.h"
#include "ProxyServer.h"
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
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace test::expected;
using test::ProxyServer;
using test::TlsServer;
using Texts = std::vector<std::string>;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "ge:heim@1"; // escaped in the proxy's URL

enum class Origin { Direct, ThroughProxy };

// The CA certificates that the user's trust variables name.
enum class Trust {
    ServerCa,     // SSL_CERT_FILE: the https server's CA
    BothCas,      // SSL_CERT_FILE: a bundle of the server's and the proxy's CA
    BothCasInDir, // SSL_CERT_DIR: a hashed folder with both
    ProxyCa,      // SSL_CERT_FILE: the proxy's CA alone
};

struct ProxyCase {
    const char* name;
    ProxyServer::Program program;
    ProxyServer::Access access;
    const char* scheme;                 // of the proxy's URL
    const char* credentials;            // in the proxy's URL, or ""
    std::vector<const char*> variables; // each set to the proxy's URL
    const char* httpsHost;              // of the redirect's target: "127.0.0.1" or "localhost"
    const char* box; // the box of a refused tunnel, or null: stored; "<proxy>", "<port>" replaced
    Origin origin;   // how the http hop reaches the origin
    // What the proxy's log holds for the https hop, "<port>" replaced; null: the log names
    // neither the origin nor the https server.
    const char* logged;
    Trust trust = Trust::ServerCa;
    std::vector<std::pair<const char*, const char*>> fixed =
        {}; // variables of a value of their own
};

constexpr const char* kProxyRefused =
    "Das Zertifikat des Proxys 127.0.0.1 wurde abgelehnt: Das Zertifikat seines Ausstellers ist "
    "nicht unter den vertrauenswürdigen Zertifikaten.";
// Through an https proxy libcurl 7.88 loses the fault of the server's certificate: the proxy's
// connection clears OpenSSL's error queue as it carries the alert. What is left names the
// server's handshake, not the proxy's.
constexpr const char* kServerRefused =
    "Der TLS-Aufbau mit dem Server 127.0.0.1 an Port <port> ist gescheitert: Die Verbindung brach "
    "ohne Angabe eines Grundes ab (SSL_ERROR_SYSCALL).";

void PrintTo(const ProxyCase& c, std::ostream* out) {
    *out << c.name;
}

const ProxyCase kCases[] = {
    {"SquidHttpsProxy",
     ProxyServer::Program::Squid,
     {},
     "http",
     "",
     {"https_proxy"},
     "127.0.0.1",
     nullptr,
     Origin::Direct,
     "TCP_TUNNEL/200"},
    {"SquidUpperCaseHttpsProxy",
     ProxyServer::Program::Squid,
     {},
     "http",
     "",
     {"HTTPS_PROXY"},
     "127.0.0.1",
     nullptr,
     Origin::Direct,
     "TCP_TUNNEL/200"},
    {"SquidBothProxies",
     ProxyServer::Program::Squid,
     {},
     "http",
     "",
     {"http_proxy", "https_proxy"},
     "127.0.0.1",
     nullptr,
     Origin::ThroughProxy,
     "CONNECT 127.0.0.1:<port>"},
    {"SquidAllProxy",
     ProxyServer::Program::Squid,
     {},
     "",
     "",
     {"all_proxy"},
     "127.0.0.1",
     nullptr,
     Origin::ThroughProxy,
     "CONNECT 127.0.0.1:<port>"},
    {"SquidAuthRight",
     ProxyServer::Program::Squid,
     {kUser, kPassword, false},
     "http",
     "alice:ge%3Aheim%401",
     {"http_proxy", "https_proxy"},
     "127.0.0.1",
     nullptr,
     Origin::ThroughProxy,
     "CONNECT 127.0.0.1:<port> alice"},
    {"SquidAuthWrong",
     ProxyServer::Program::Squid,
     {kUser, kPassword, false},
     "http",
     "alice:wrong",
     {"https_proxy"},
     "127.0.0.1",
     "Der Proxy 127.0.0.1 an Port <proxy> hat den Tunnel zum Server 127.0.0.1 an Port <port> "
     "abgelehnt: Antwort 407 (Anmeldung am Proxy verlangt).",
     Origin::Direct,
     "TCP_DENIED/407"},
    {"SquidRefusesTunnels",
     ProxyServer::Program::Squid,
     {"", "", true},
     "http",
     "",
     {"https_proxy"},
     "127.0.0.1",
     "Der Proxy 127.0.0.1 an Port <proxy> hat den Tunnel zum Server 127.0.0.1 an Port <port> "
     "abgelehnt: Antwort 403 (Zugriff verweigert).",
     Origin::Direct,
     "TCP_DENIED/403"},
    {"TinyproxyBothProxies",
     ProxyServer::Program::Tinyproxy,
     {},
     "http",
     "",
     {"http_proxy", "https_proxy"},
     "127.0.0.1",
     nullptr,
     Origin::ThroughProxy,
     "CONNECT 127.0.0.1:<port>"},
    {"DanteSocks5",
     ProxyServer::Program::Dante,
     {},
     "socks5",
     "",
     {"all_proxy"},
     "localhost",
     nullptr,
     Origin::ThroughProxy,
     "ATYP: 1 address: 127.0.0.1.<port>"},
    {"DanteSocks5RemoteNames",
     ProxyServer::Program::Dante,
     {},
     "socks5h",
     "",
     {"ALL_PROXY"},
     "localhost",
     nullptr,
     Origin::ThroughProxy,
     "ATYP: 3 address: localhost.<port>"},
    {"SquidTlsHttpsProxy",
     ProxyServer::Program::SquidTls,
     {},
     "https",
     "",
     {"https_proxy"},
     "127.0.0.1",
     nullptr,
     Origin::Direct,
     "TCP_TUNNEL/200",
     Trust::BothCas},
    {"SquidTlsBothProxies",
     ProxyServer::Program::SquidTls,
     {},
     "https",
     "",
     {"http_proxy", "https_proxy"},
     "127.0.0.1",
     nullptr,
     Origin::ThroughProxy,
     "CONNECT 127.0.0.1:<port>",
     Trust::BothCas},
    {"SquidTlsTrustedThroughCertDir",
     ProxyServer::Program::SquidTls,
     {},
     "https",
     "",
     {"http_proxy", "https_proxy"},
     "127.0.0.1",
     nullptr,
     Origin::ThroughProxy,
     "CONNECT 127.0.0.1:<port>",
     Trust::BothCasInDir},
    {"SquidTlsCertificateRefused",
     ProxyServer::Program::SquidTls,
     {},
     "https",
     "",
     {"https_proxy"},
     "127.0.0.1",
     kProxyRefused,
     Origin::Direct,
     nullptr,
     Trust::ServerCa},
    {"SquidTlsServerCertificateRefused",
     ProxyServer::Program::SquidTls,
     {},
     "https",
     "",
     {"https_proxy"},
     "127.0.0.1",
     kServerRefused,
     Origin::Direct,
     "TCP_TUNNEL/200",
     Trust::ProxyCa},
    {"EmptyHttpProxyLeavesAllProxy",
     ProxyServer::Program::Squid,
     {},
     "http",
     "",
     {"all_proxy"},
     "127.0.0.1",
     nullptr,
     Origin::ThroughProxy,
     "CONNECT 127.0.0.1:<port>",
     Trust::ServerCa,
     {{"http_proxy", ""}}},
    {"EmptyHttpsProxyLeavesTheUpperCase",
     ProxyServer::Program::Tinyproxy,
     {},
     "http",
     "",
     {"HTTPS_PROXY"},
     "127.0.0.1",
     nullptr,
     Origin::Direct,
     "CONNECT 127.0.0.1:<port>",
     Trust::ServerCa,
     {{"https_proxy", ""}}},
    {"EmptyNoProxyLeavesTheUpperCase",
     ProxyServer::Program::Squid,
     {},
     "http",
     "",
     {"http_proxy", "https_proxy"},
     "127.0.0.1",
     nullptr,
     Origin::Direct,
     nullptr,
     Trust::ServerCa,
     {{"no_proxy", ""}, {"NO_PROXY", "127.0.0.1"}}},
};

std::string Replaced(std::string text, const std::string& name, std::uint16_t port) {
    const auto at = text.find(name);
    if (at != std::string::npos) {
        text.replace(at, name.size(), std::to_string(port));
    }
    return text;
}

std::string WithPort(const std::string& text, std::uint16_t port) {
    return Replaced(text, "<port>", port);
}

// Starts `proxy`, or skips the case where its program is missing.
void StartProxy(ProxyServer& proxy) {
    if (const std::string missing = proxy.Missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ASSERT_TRUE(proxy.Start()) << proxy.Error();
}

class ProxyDownload : public ::testing::TestWithParam<std::tuple<ProxyCase, TlsServer::Program>> {};

TEST_P(ProxyDownload, HttpsRedirectGoesThroughTheProxy) {
    const auto& [c, program] = GetParam();
    ProxyServer proxy(c.program, c.access);
    StartProxy(proxy);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    TlsServer tls(program, TlsServer::Signer::TestCa, "IP:127.0.0.1,DNS:localhost");
    ASSERT_TRUE(tls.Start()) << tls.Error();
    const std::string body = test::PatternBytes(300000);
    tls.WriteFile("file.bin", body);
    const std::string target =
        std::string("https://") + c.httpsHost + ":" + std::to_string(tls.Port()) + "/file.bin";
    test::ScriptedHttpServer origin(test::ScriptedHttpServer::Respond(
        test::HttpResponse(301, "Moved Permanently", {}, "Location: " + target + "\r\n")));

    test::ScopedEnvironment::Variables variables;
    const std::string url = c.scheme[0] == '\0' ? WithPort("127.0.0.1:<port>", proxy.Port())
                                                : proxy.Url(c.scheme, c.credentials);
    for (const char* name : c.variables) {
        variables.emplace_back(name, url);
    }
    for (const auto& [name, value] : c.fixed) {
        variables.emplace_back(name, value);
    }
    QTemporaryDir trustDir;
    const QStringList both{QString::fromStdString(tls.CaFile()),
                           QString::fromStdString(proxy.CaFile())};
    switch (c.trust) {
    case Trust::ServerCa:
        variables.emplace_back("SSL_CERT_FILE", tls.CaFile());
        break;
    case Trust::BothCas: {
        const QString bundle = trustDir.filePath(QStringLiteral("both.pem"));
        ASSERT_TRUE(test::WriteCaBundle(bundle, both));
        variables.emplace_back("SSL_CERT_FILE", bundle.toStdString());
        break;
    }
    case Trust::BothCasInDir: {
        const std::string folder =
            test::HashedCaFolder(trustDir.filePath(QStringLiteral("certs")), both);
        ASSERT_FALSE(folder.empty()) << "openssl rehash failed";
        variables.emplace_back("SSL_CERT_DIR", folder);
        break;
    }
    case Trust::ProxyCa:
        variables.emplace_back("SSL_CERT_FILE", proxy.CaFile());
        break;
    }
    const test::ScopedEnvironment environment(variables);
    test::DownloadHarness harness;

    const auto result = test::DownloadForResult(harness, origin.Url("/dir/file.bin"));

    ASSERT_EQ(origin.Requests().size(), 1u);
    const std::string request = origin.Requests()[0];
    const std::string requestLine = request.substr(0, request.find("\r\n"));
    // Through an HTTP proxy the origin sees the proxy's request, which names the path alone.
    EXPECT_EQ(requestLine.rfind("GET /dir/file.bin HTTP/1.", 0), 0u) << requestLine;
    const std::string originUrl =
        "http://127.0.0.1:" + std::to_string(origin.Port()) + "/dir/file.bin";
    if (c.program != ProxyServer::Program::Dante) {
        const bool viaProxy = c.origin == Origin::ThroughProxy;
        EXPECT_EQ(request.find("\r\nVia: ") != std::string::npos, viaProxy) << request;
        if (viaProxy) {
            EXPECT_TRUE(proxy.LogHolds(originUrl)) << proxy.Log();
        }
    }
    if (c.logged != nullptr) {
        EXPECT_TRUE(proxy.LogHolds(WithPort(c.logged, tls.Port()))) << proxy.Log();
    } else {
        const std::string log = proxy.Log();
        EXPECT_EQ(log.find(originUrl), std::string::npos) << log;
        EXPECT_EQ(log.find("127.0.0.1:" + std::to_string(tls.Port())), std::string::npos) << log;
    }
    const std::string box = c.box == nullptr
                                ? std::string()
                                : Replaced(WithPort(c.box, tls.Port()), "<proxy>", proxy.Port());
    test::ExpectHttpsOutcome(harness, result, "file.bin", body,
                             c.box == nullptr ? nullptr : box.c_str());
    // A refused tunnel never reaches the server.
    EXPECT_EQ(tls.RequestLines(c.box == nullptr ? 1 : 0),
              c.box == nullptr ? Texts{"GET /file.bin HTTP/1.0"} : Texts{});
}

INSTANTIATE_TEST_SUITE_P(Worker, ProxyDownload,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(TlsServer::Program::Nginx,
                                                              TlsServer::Program::Apache,
                                                              TlsServer::Program::Caddy)),
                         [](const ::testing::TestParamInfo<ProxyDownload::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    TlsServer::NameOf(std::get<1>(info.param));
                         });

// A tunnel to a port where nothing listens: squid answers the CONNECT with 503 itself, danted
// its SOCKS request with "connection refused"; and a proxy where nothing listens. Each box names
// the proxy, the server and the answer.
struct RefusalCase {
    const char* name;
    ProxyServer::Program program; // Squid with `scheme` "", none: the proxy's port is closed
    const char* scheme;
    const char* box; // "<proxy>" and "<port>" replaced by the proxy's and the server's port
    const char* logged;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

const RefusalCase kRefusals[] = {
    {"SquidTunnelToAClosedPort", ProxyServer::Program::Squid, "http",
     "Der Proxy 127.0.0.1 an Port <proxy> hat den Tunnel zum Server 127.0.0.1 an Port <port> "
     "abgelehnt: Antwort 503 (Dienst nicht verfügbar).",
     "/503"},
    {"DanteToAClosedPort", ProxyServer::Program::Dante, "socks5",
     "Der SOCKS-Proxy 127.0.0.1 an Port <proxy> erreicht den Server 127.0.0.1 an Port <port> "
     "nicht: Verbindungsaufbau abgelehnt (SOCKS-Antwort 5).",
     "127.0.0.1.<port>"},
    {"ProxyPortClosed", ProxyServer::Program::Squid, "",
     "Keine Verbindung zum Proxy 127.0.0.1 an Port <proxy>: Verbindungsaufbau abgelehnt.", nullptr},
};

class ProxyDownloadRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ProxyDownloadRefused, NamesTheProxyTheServerAndTheAnswer) {
    const RefusalCase& c = GetParam();
    const bool closedProxy = c.scheme[0] == '\0';
    ProxyServer proxy(c.program);
    if (!closedProxy) {
        StartProxy(proxy);
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
    }
    const std::uint16_t proxyPort = closedProxy ? test::FreeLoopbackPort() : proxy.Port();
    const std::uint16_t closed = test::FreeLoopbackPort();
    const std::string target = "https://127.0.0.1:" + std::to_string(closed) + "/file.bin";
    test::ScriptedHttpServer origin(test::ScriptedHttpServer::Respond(
        test::HttpResponse(302, "Found", {}, "Location: " + target + "\r\n")));
    const test::ScopedEnvironment environment(
        {{"https_proxy",
          closedProxy ? "http://127.0.0.1:" + std::to_string(proxyPort) : proxy.Url(c.scheme)}});
    test::DownloadHarness harness;

    const auto result = test::DownloadForResult(harness, origin.Url("/file.bin"));

    const std::string box = Replaced(WithPort(c.box, closed), "<proxy>", proxyPort);
    test::ExpectHttpsOutcome(harness, result, "file.bin", {}, box.c_str());
    if (c.logged != nullptr) {
        EXPECT_TRUE(proxy.LogHolds(WithPort(c.logged, closed))) << proxy.Log();
    }
}

INSTANTIATE_TEST_SUITE_P(Worker, ProxyDownloadRefused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

// Over plain http the proxy's refusal is the response to the request: judged by its status.
TEST(ProxyDownloadRefusedByStatus, PlainHttpWithWrongCredentialsIsRefusedByTheStatus) {
    ProxyServer proxy(ProxyServer::Program::Squid, {kUser, kPassword, false});
    StartProxy(proxy);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) {
        return;
    }
    test::ScriptedHttpServer origin(
        test::ScriptedHttpServer::Respond(test::HttpResponse(200, "OK", "never asked for")));
    const test::ScopedEnvironment environment({{"http_proxy", proxy.Url("http", "alice:wrong")}});
    test::DownloadHarness harness;

    EXPECT_EQ(test::DownloadForResult(harness, origin.Url("/file.bin")), 1u);

    EXPECT_EQ(harness.StatusTexts(),
              (Texts{kSession, kConnect, " HTTP-Fehler: Proxy Authentication Required"}));
    EXPECT_EQ(origin.ConnectionCount(), 0u);
    EXPECT_EQ(harness.FileNames(), Texts{});
    EXPECT_EQ(harness.Boxes().Count(), 0u);
    EXPECT_TRUE(proxy.LogHolds("TCP_DENIED/407"));
}

} // namespace
