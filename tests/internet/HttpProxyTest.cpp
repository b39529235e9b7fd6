// The environment's proxy for HTTP: the request goes to the proxy with the absolute URL as its
// target, the path still exact; no_proxy sends it straight to the server; a variable set to the
// empty text counts as unset; no_proxy's entries match as curl 7.88 matches them.
#include "DownloadParams.h"
#include "InternetProxy.h"
#include "NetTestSupport.h"
#include "Retrieval.h"
#include "ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using test::HttpResponse;
using test::ScriptedConnection;
using test::ScriptedHttpServer;

// Sets the proxy variables for one test and restores an empty environment of them after it.
class HttpProxyTest : public ::testing::Test {
protected:
    static constexpr const char* kVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                                 "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                                 "no_proxy",    "NO_PROXY"};

    void SetUp() override {
        for (const char* name : kVariables) {
            if (const char* value = std::getenv(name)) {
                saved.emplace_back(name, value);
            }
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        for (const char* name : kVariables) {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : saved) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }

    std::string Fetch(const std::string& url) {
        auto retrieval = test::RetrievalFor(params, url);
        retrieval->OpenSession();
        EXPECT_TRUE(retrieval->SendHttpRequest());
        return test::ReadAll(*retrieval);
    }

    std::vector<std::pair<std::string, std::string>> saved;
    DownloadParams params;
    ScriptedHttpServer proxy{
        [](ScriptedConnection& c) { c.Send(HttpResponse(200, "OK", "via proxy")); }};
    ScriptedHttpServer origin{
        [](ScriptedConnection& c) { c.Send(HttpResponse(200, "OK", "direct")); }};
};

TEST_F(HttpProxyTest, ProxiedRequestCarriesTheAbsoluteUrlWithTheExactPath) {
    const struct {
        const char* variable;
        const char* url;
        const char* requestLine;
    } cases[] = {
        {"http_proxy", "http://far.example:8080/dir/a%20b?x=1&y=2#frag",
         "GET http://far.example:8080/dir/a%20b?x=1&y=2 HTTP/1.0"}, // no fragment
        {"all_proxy", "http://far.example/file.zip?id=7",
         "GET http://far.example/file.zip?id=7 HTTP/1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        ::setenv(c.variable, ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
        EXPECT_EQ(Fetch(c.url), "via proxy");
        const std::string request = proxy.Requests().back();
        EXPECT_EQ(request.substr(0, request.find("\r\n")), c.requestLine);
        ::unsetenv(c.variable);
    }
}

TEST_F(HttpProxyTest, NoProxyGoesStraightToTheServer) {
    ::setenv("http_proxy", ("127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
    ::setenv("no_proxy", "example.com, 127.0.0.0/8", 1);
    EXPECT_EQ(Fetch(origin.Url("/a?b#c")), "direct");
    const std::string request = origin.Requests().back();
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /a?b HTTP/1.0");
    EXPECT_EQ(proxy.ConnectionCount(), 0u);
}

TEST_F(HttpProxyTest, UpperCaseHttpProxyIsNotHonoured) {
    ::setenv("HTTP_PROXY", ("127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
    EXPECT_EQ(Fetch(origin.Url("/x")), "direct");
    EXPECT_EQ(proxy.ConnectionCount(), 0u);
}

// An https hop, which only a redirect leads to, takes the proxy for https URLs.
TEST_F(HttpProxyTest, HttpsHopsTakeTheProxyForHttps) {
    const struct {
        std::vector<std::pair<const char*, const char*>> variables;
        const char* http;
        const char* https;
    } cases[] = {
        {{{"http_proxy", "h:1"}}, "h:1", ""},
        {{{"https_proxy", "s:2"}}, "", "s:2"},
        {{{"HTTPS_PROXY", "S:3"}}, "", "S:3"},
        {{{"https_proxy", "s:2"}, {"HTTPS_PROXY", "S:3"}}, "", "s:2"},
        {{{"all_proxy", "a:4"}, {"https_proxy", "s:2"}}, "a:4", "s:2"},
        {{{"ALL_PROXY", "A:5"}}, "A:5", "A:5"},
        {{{"https_proxy", "s:2"}, {"no_proxy", "far.example"}}, "", ""},
        // A variable set to the empty text counts as unset, as in curl.
        {{{"http_proxy", ""}, {"all_proxy", "a:4"}}, "a:4", "a:4"},
        {{{"https_proxy", ""}, {"HTTPS_PROXY", "S:3"}}, "", "S:3"},
        {{{"all_proxy", ""}, {"ALL_PROXY", "A:5"}}, "A:5", "A:5"},
        {{{"http_proxy", "h:1"}, {"no_proxy", ""}, {"NO_PROXY", "far.example"}}, "", ""},
        {{{"http_proxy", ""}, {"https_proxy", ""}, {"all_proxy", ""}}, "", ""},
    };
    for (const auto& c : cases) {
        for (const char* name : kVariables) {
            ::unsetenv(name);
        }
        std::string trace;
        for (const auto& [name, value] : c.variables) {
            ::setenv(name, value, 1);
            trace += std::string(name) + "=" + value + " ";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(HttpProxyForHost("far.example"), c.http);
        EXPECT_EQ(HttpsProxyForHost("far.example"), c.https);
    }
}

TEST(NoProxyCoversTest, MatchesNamesDomainsAndNetworks) {
    const struct {
        const char* host;
        const char* list;
        bool covered;
    } cases[] = {
        {"example.com", "*", true},
        {"example.com", "", false},
        {"example.com", "example.com", true},
        {"www.example.com", "example.com", true},
        {"www.example.com", ".example.com", true},
        {"notexample.com", "example.com", false},
        {"EXAMPLE.com", "example.COM", true},
        {"example.com.", "example.com", true},
        {"other.org", "example.com,other.org", true},
        {"other.org", "example.com other.org", true},
        {"other.org", "example.com, ,other.org", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.0/8", true},
        {"128.0.0.1", "127.0.0.0/8", false},
        {"127.0.0.1", "localhost", false},
        {"[::1]", "::1", true},
        {"[2001:db8::5]", "2001:db8::/32", true},
        {"[2001:db9::5]", "2001:db8::/32", false},
        {"example.com", "*.example.com", false},
        // a trailing dot of the entry, then a leading one, is ignored, as libcurl's NOPROXY does
        {"intra.example", "intra.example.", true},
        {"www.intra.example", "intra.example.", true},
        {"intra.example.", "intra.example.", true},
        {"www.intra.example", ".intra.example.", true},
        {"notintra.example", "intra.example.", false},
        {"intra.example", ".", false},
        // the zone of a link-local address is no part of it
        {"[fe80::1%25eth0]", "fe80::/10", true},
        {"[fe80::1%25eth0]", "fe80::1", true},
        {"[fe80::1%25eth0]", "2001:db8::/32", false},
        // entries that match nothing in curl 7.88: a port, a wildcard, brackets
        {"host.example", "host.example:8080", false},
        {"[::1]", "[::1]:8080", false},
        {"[::1]", "[::1]", false},
        {"a.example", "*.example", false},
        {"a.example", "other.example,*", false},
        {"a.example", "* other.example", false},
        // "/0" is the address alone; more bits than an address has match nothing
        {"10.1.2.3", "0.0.0.0/0", false},
        {"127.0.0.1", "127.0.0.1/0", true},
        {"[2001:db8::5]", "::/0", false},
        {"127.0.0.1", "127.0.0.1/33", false},
        {"[::1]", "::1/129", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " in " + c.list);
        EXPECT_EQ(NoProxyCovers(c.host, c.list), c.covered);
    }
}

} // namespace
