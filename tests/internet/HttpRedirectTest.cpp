// Redirects: followed by the layer to http URLs, relative ones resolved, at most ten hops; a
// loop and a redirect to a scheme other than http and https are internet failures. (Redirects
// to https: tests/worker/HttpsRedirectTest.cpp.)
#include "DownloadParams.h"
#include "HttpFile.h"
#include "InternetException.h"
#include "NetTestSupport.h"
#include "Retrieval.h"
#include "ScriptedHttpServer.h"

#include <curl/curl.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using test::HttpResponse;
using test::ScriptedConnection;
using test::ScriptedHttpServer;

std::string Redirect(int status, const std::string& location) {
    return HttpResponse(status, "Redirect", "redirect body, never stored",
                        "Location: " + location + "\r\n");
}

std::string RequestLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

class HttpRedirectTest : public ::testing::Test {
protected:
    HttpRedirectTest() { params.pDialog = window.Dialog(); }

    std::unique_ptr<CRetrieval> Open(const std::string& path) {
        auto retrieval = test::RetrievalFor(params, server.Url(path));
        retrieval->OpenSession();
        return retrieval;
    }

    std::string Self() const { return "127.0.0.1:" + std::to_string(server.Port()); }

    test::StatusWindow window;
    DownloadParams params;
    // The answer to the connection with the given index; set by each test before it connects.
    std::function<std::string(std::size_t)> answer;
    ScriptedHttpServer server{[this](ScriptedConnection& c) { c.Send(answer(c.Index())); }};
};

TEST_F(HttpRedirectTest, FollowsEachHopAndJudgesTheFinalResponse) {
    answer = [this](std::size_t index) -> std::string {
        switch (index) {
        case 0:
            return Redirect(301, "/moved/step1?x=1"); // absolute path
        case 1:
            return Redirect(302, "step2"); // relative to /moved/
        case 2:
            return Redirect(303, "http://" + Self() + "/final/step3"); // absolute URL
        case 3:
            return Redirect(307, "../done/it.bin#frag"); // dot segments
        case 4:
            return Redirect(308, "//" + Self() + "/last"); // same scheme
        default:
            return HttpResponse(200, "OK", "the final body");
        }
    };
    params.strReferer = "http://ref.example/";
    auto retrieval = Open("/start#f");
    ASSERT_TRUE(retrieval->SendHttpRequest());
    EXPECT_EQ(window.Text(), " HTTP-Status: OK");
    EXPECT_EQ(test::ReadAll(*retrieval), "the final body");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(RequestLine(requests[0]), "GET /start HTTP/1.0");
    EXPECT_EQ(RequestLine(requests[1]), "GET /moved/step1?x=1 HTTP/1.0");
    EXPECT_EQ(RequestLine(requests[2]), "GET /moved/step2 HTTP/1.0");
    EXPECT_EQ(RequestLine(requests[3]), "GET /final/step3 HTTP/1.0");
    EXPECT_EQ(RequestLine(requests[4]), "GET /done/it.bin HTTP/1.0");
    EXPECT_EQ(RequestLine(requests[5]), "GET /last HTTP/1.0");
    for (const std::string& request : requests) {
        EXPECT_NE(request.find("\r\nUser-Agent: Vantrel 1.1\r\n"), std::string::npos);
        EXPECT_NE(request.find("\r\nReferer: http://ref.example/\r\n"), std::string::npos);
    }
}

TEST_F(HttpRedirectTest, LoopEndsInAnInternetFailureAfterTenHops) {
    answer = [](std::size_t) { return Redirect(302, "/loop"); };
    auto retrieval = Open("/loop");
    try {
        retrieval->SendHttpRequest();
        FAIL() << "a redirect loop was accepted";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.m_dwError, static_cast<DWORD>(CURLE_TOO_MANY_REDIRECTS));
        std::string message;
        EXPECT_TRUE(e.GetErrorMessage(message));
        EXPECT_NE(message.find("Weiterleitungen"), std::string::npos) << message;
    }
    EXPECT_EQ(server.ConnectionCount(), 1u + CHttpFile::kMaxRedirects);
    EXPECT_EQ(window.Text(), "Verbindung herstellen...");
}

TEST_F(HttpRedirectTest, RedirectToAnotherSchemeIsAnInternetFailure) {
    answer = [](std::size_t index) {
        const char* targets[] = {"ftp://127.0.0.1/pub/file", "file:///etc/passwd",
                                 "gopher://127.0.0.1/1/menu"};
        return Redirect(302, targets[index % 3]);
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto retrieval = Open("/x");
        try {
            retrieval->SendHttpRequest();
            FAIL() << "a redirect to another scheme was followed";
        } catch (const CInternetException& e) {
            EXPECT_EQ(e.m_dwError, static_cast<DWORD>(CURLE_UNSUPPORTED_PROTOCOL));
        }
    }
    EXPECT_EQ(server.ConnectionCount(), 3u);
}

} // namespace
