// The HTTP retrieval steps against the scripted server, which records each request exactly and
// answers with exact bytes: the request line, the User-Agent of step 1, the Referer, the
// status judgement and the expected total.
#include "DownloadFile.h"
#include "DownloadParams.h"
#include "InternetException.h"
#include "NetTestSupport.h"
#include "Retrieval.h"
#include "ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using test::HttpResponse;
using test::ScriptedHttpServer;

// The value of the request header `name` ("User-Agent"), and how often the header occurs.
struct HeaderLook {
    int count = 0;
    std::string value;
};

HeaderLook FindHeader(const std::string& request, const std::string& name) {
    HeaderLook look;
    const std::string prefix = "\r\n" + name + ":";
    for (auto pos = request.find(prefix); pos != std::string::npos;
         pos = request.find(prefix, pos + 1)) {
        ++look.count;
        const auto start = pos + prefix.size();
        look.value = request.substr(start, request.find("\r\n", start) - start);
        if (!look.value.empty() && look.value.front() == ' ') {
            look.value.erase(0, 1);
        }
    }
    return look;
}

std::string RequestLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

class HttpRetrievalTest : public ::testing::Test {
protected:
    HttpRetrievalTest() { params.pDialog = window.Dialog(); }

    // Runs steps 2 and 3 on `path` of the server; returns whether the status accepted it.
    bool Request(const std::string& path) {
        retrieval = test::RetrievalFor(params, server.Url(path));
        if (!retrieval) {
            return false;
        }
        retrieval->OpenSession();
        return retrieval->SendHttpRequest();
    }

    std::string OnlyRequest() const {
        const auto requests = server.Requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? std::string() : requests.front();
    }

    // A handler sends its own copy: the one of the previous request may still be sending when
    // a test sets the next response.
    void SetResponse(std::string bytes) {
        std::lock_guard lock(responseMutex);
        response = std::move(bytes);
    }

    test::StatusWindow window;
    DownloadParams params;
    std::mutex responseMutex;
    std::string response = HttpResponse(200, "OK", "body");
    ScriptedHttpServer server{[this](test::ScriptedConnection& c) {
        std::unique_lock lock(responseMutex);
        const std::string bytes = response;
        lock.unlock();
        c.Send(bytes);
    }};
    std::unique_ptr<CRetrieval> retrieval;
};

TEST_F(HttpRetrievalTest, RequestLineCarriesTheObjectPathExactlyUpToItsFragment) {
    const struct {
        const char* path;
        const char* target;
    } cases[] = {
        {"/dir/file.zip?id=7", "/dir/file.zip?id=7"},
        // the fragment, from the first "#" on, is no part of the target
        {"/a/b.bin?x=1&y=%41#part", "/a/b.bin?x=1&y=%41"},
        {"/a/b.bin#part?x=1", "/a/b.bin"},
        {"/a/b.bin#", "/a/b.bin"},
        {"/#part", "/"},
        {"/my file.zip", "/my%20file.zip"},
        {"/q.bin?a b#c d", "/q.bin?a%20b"}, // a blank would split the request line
        {"/a/../b/./c.txt", "/b/c.txt"},
        {"/%7Euser/x%2Fy", "/%7Euser/x%2Fy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::size_t before = server.ConnectionCount();
        ASSERT_TRUE(Request(c.path));
        retrieval->Close();
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(RequestLine(requests.back()), std::string("GET ") + c.target + " HTTP/1.0");
        // The server and the port that the URL names.
        EXPECT_EQ(FindHeader(requests.back(), "Host").value,
                  "127.0.0.1:" + std::to_string(server.Port()));
    }
}

TEST_F(HttpRetrievalTest, UserAgentIsBuiltByStepOne) {
    const struct {
        BOOL bUserAgent;
        const char* browser;
        const char* os;
        std::optional<std::string> sent; // none: no User-Agent header at all
    } cases[] = {
        {0, "MSIE 6.0", "Windows NT 5.1", "Vantrel 1.1"},
        {0, "", "", "Vantrel 1.1"},
        {1, "MSIE 6.0", "Windows NT 5.1", "MSIE 6.0 (Windows NT 5.1)"},
        {1, "", "Linux", " (Linux)"},
        {1, "Opera 7.20", "", "Opera 7.20"},
        {1, "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.browser) + "|" + c.os + "|" + std::to_string(c.bUserAgent));
        params.bUserAgent = c.bUserAgent;
        params.strBrowser = c.browser;
        params.strOs = c.os;
        ASSERT_TRUE(Request("/ua"));
        retrieval->Close();
        const HeaderLook agent = FindHeader(server.Requests().back(), "User-Agent");
        if (c.sent) {
            EXPECT_EQ(agent.count, 1);
            EXPECT_EQ(agent.value, *c.sent);
            EXPECT_EQ(retrieval->GetAgentText(), *c.sent);
        } else {
            EXPECT_EQ(agent.count, 0);
        }
    }
}

TEST_F(HttpRetrievalTest, RefererIsSentExactlyWhenItsTextIsNotEmpty) {
    const struct {
        BOOL bReferer;
        const char* text;
    } cases[] = {
        {1, ""}, {0, ""}, {1, "http://www.example.com/page?q=1"}, {0, "http://other.example/"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        params.bReferer = c.bReferer;
        params.strReferer = c.text;
        ASSERT_TRUE(Request("/r"));
        retrieval->Close();
        const HeaderLook referer = FindHeader(server.Requests().back(), "Referer");
        EXPECT_EQ(referer.count, *c.text != '\0' ? 1 : 0);
        EXPECT_EQ(referer.value, c.text);
    }
}

TEST_F(HttpRetrievalTest, CredentialsInTheUrlAreNotSent) {
    retrieval = test::RetrievalFor(
        params, "http://user:secret@127.0.0.1:" + std::to_string(server.Port()) + "/x");
    ASSERT_TRUE(retrieval);
    retrieval->OpenSession();
    ASSERT_TRUE(retrieval->SendHttpRequest());
    const std::string request = OnlyRequest();
    EXPECT_EQ(FindHeader(request, "Authorization").count, 0);
    EXPECT_EQ(request.find("secret"), std::string::npos);
}

TEST_F(HttpRetrievalTest, StatusDecidesWhetherTheBodyIsWanted) {
    const struct {
        int status;
        const char* reason;
        bool accepted;
        const char* text;
    } cases[] = {
        {200, "OK", true, " HTTP-Status: OK"},
        {206, "Partial", true, " HTTP-Status: Partial Content Client Request Redirected"},
        {302, "Found", true, " HTTP-Status: Moved Temporarily"}, // no Location: not followed
        {399, "Odd", true, " HTTP-Status: Unbekannter HTTP-Fehler (399)!"},
        {400, "Bad Request", false, " HTTP-Fehler: Bad Request"},
        {404, "Not Found", false, " HTTP-Fehler: Not Found"},
        {500, "Internal Server Error", false, " HTTP-Fehler: Internal Server Error"},
        {599, "Odd", false, " HTTP-Fehler: Unbekannter HTTP-Fehler (599)!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        SetResponse(HttpResponse(c.status, c.reason, "the body"));
        window.ClearTexts();
        EXPECT_EQ(Request("/s"), c.accepted);
        EXPECT_EQ(window.Texts(), (std::vector<std::string>{"Sitzungsobjekt angelegen...",
                                                            "Verbindung herstellen...", c.text}));
        EXPECT_EQ(retrieval->GetStatusCode(), static_cast<DWORD>(c.status));
        if (c.accepted) {
            EXPECT_EQ(test::ReadAll(*retrieval), "the body");
        }
        retrieval->Close();
    }
}

TEST_F(HttpRetrievalTest, ExpectedTotalComesFromTheContentLength) {
    // No Content-Length: the body runs to the end of the connection, and there is no total.
    response = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nno length given";
    ASSERT_TRUE(Request("/none"));
    EXPECT_EQ(retrieval->ExpectedTotal(), std::nullopt);
    EXPECT_EQ(test::ReadAll(*retrieval), "no length given");
    retrieval->Close();

    const std::string body = test::AllByteValues(2048);
    response = HttpResponse(200, "OK", body);
    ASSERT_TRUE(Request("/sized"));
    EXPECT_EQ(retrieval->ExpectedTotal(), std::optional<std::uint64_t>(2048));
    EXPECT_EQ(test::ReadAll(*retrieval), body);
    retrieval->Close();
}

TEST_F(HttpRetrievalTest, AnswerWithoutStatusLineIsRefusedByItsUnreadableStatus) {
    response = "SSH-2.0-OpenSSH_9.2\r\nnot an HTTP answer\r\n";
    EXPECT_FALSE(Request("/odd"));
    EXPECT_EQ(window.Text(), " HTTP-Fehler: Unbekannter HTTP-Fehler (0)!");
    EXPECT_EQ(retrieval->GetStatusCode(), 0u);
}

TEST_F(HttpRetrievalTest, InterimResponsesAreSkipped) {
    response = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" +
               HttpResponse(404, "Not Found", "missing");
    EXPECT_FALSE(Request("/interim"));
    EXPECT_EQ(window.Text(), " HTTP-Fehler: Not Found");
    EXPECT_EQ(retrieval->GetStatusCode(), 404u);
}

TEST_F(HttpRetrievalTest, LargeBodyArrivesUnchangedInChunks) {
    // Larger than the layer's buffer many times over, chunked, with every byte value.
    const std::string body = test::AllByteValues(300000);
    std::string chunked =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n";
    for (std::size_t pos = 0; pos < body.size(); pos += 7000) {
        const std::string piece = body.substr(pos, 7000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        chunked += size + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    response = chunked;
    ASSERT_TRUE(Request("/big"));
    // The content coding is not undone: the bytes are stored as sent.
    EXPECT_EQ(FindHeader(OnlyRequest(), "Accept-Encoding").count, 0);
    EXPECT_EQ(retrieval->ExpectedTotal(), std::nullopt);
    EXPECT_EQ(test::ReadAll(*retrieval), body);
}

TEST_F(HttpRetrievalTest, ClosingWindowGetsNoTexts) {
    CDownloadFile job;
    job.m_bClosing = true;
    params.pJob = &job;
    ASSERT_TRUE(Request("/quiet"));
    EXPECT_EQ(test::ReadAll(*retrieval), "body");
    EXPECT_TRUE(window.Texts().empty());
}

TEST_F(HttpRetrievalTest, CloseIsIdempotentAndEndsEverything) {
    ASSERT_TRUE(Request("/c"));
    retrieval->Close();
    retrieval->Close();
    EXPECT_EQ(retrieval->ExpectedTotal(), std::nullopt);
    CRetrieval unopened(params, "127.0.0.1", server.Port(), "/c");
    unopened.Close();
}

TEST_F(HttpRetrievalTest, HeaderTextsWithLineBreaksAreRefusedBeforeAnythingIsSent) {
    const struct {
        const char* object;
        const char* referer;
        const char* browser;
    } cases[] = {
        {"/a\r\nX-Injected: 1", "", ""},
        {"/a\nb", "", ""},
        {"/a", "http://r/\r\nX-Injected: 1", ""},
        {"/a", "", "Agent\r\nX-Injected: 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object);
        params.strReferer = c.referer;
        params.bUserAgent = 1;
        params.strBrowser = c.browser;
        CRetrieval direct(params, "127.0.0.1", server.Port(), c.object);
        direct.OpenSession();
        EXPECT_THROW(direct.SendHttpRequest(), CInternetException);
    }
    EXPECT_EQ(server.ConnectionCount(), 0u);
}

} // namespace
