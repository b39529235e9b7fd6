// HTTP failures of the connection: refused, unresolvable, a server that stays silent or stalls,
// a body cut off mid-way; and what is no failure: a slow server, a slow caller.
#include "DownloadParams.h"
#include "InternetException.h"
#include "NetTestSupport.h"
#include "PrivateNetwork.h"
#include "Retrieval.h"
#include "ScriptedHttpServer.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using test::HttpResponse;
using test::ScriptedConnection;
using test::ScriptedHttpServer;

// A port of 127.0.0.1 on which nothing listens: bound once, then released.
INTERNET_PORT ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The error number of the internet failure that `step` raises, or -1 if it raises none.
template <class Step> long FailureOf(Step step, std::string* description = nullptr) {
    try {
        step();
    } catch (const CInternetException& e) {
        if (description != nullptr) {
            e.GetErrorMessage(*description);
        }
        return static_cast<long>(e.m_dwError);
    }
    return -1;
}

class HttpFailureTest : public ::testing::Test {
protected:
    HttpFailureTest() { params.pDialog = window.Dialog(); }

    std::unique_ptr<CRetrieval> Open(const std::string& url) {
        auto retrieval = test::RetrievalFor(params, url);
        retrieval->OpenSession();
        return retrieval;
    }

    test::StatusWindow window;
    DownloadParams params;
};

TEST_F(HttpFailureTest, RefusedConnectionFailsTheRequest) {
    auto retrieval = Open("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/file.zip");
    std::string description;
    EXPECT_EQ(FailureOf([&] { retrieval->SendHttpRequest(); }, &description),
              CURLE_COULDNT_CONNECT);
    EXPECT_FALSE(description.empty());
    EXPECT_EQ(window.Text(), "Verbindung herstellen...");
}

TEST_F(HttpFailureTest, UnresolvableHostFailsTheRequest) {
    // The look-up is the system's own, in a network without a way out: the query cannot leave.
    if (!test::InPrivateNetwork()) {
        test::RunCurrentTestInPrivateNetwork();
        return;
    }
    auto retrieval = Open("http://no-such-host.invalid/file.zip");
    std::string description;
    EXPECT_EQ(FailureOf([&] { retrieval->SendHttpRequest(); }, &description),
              CURLE_COULDNT_RESOLVE_HOST);
    EXPECT_NE(description.find("no-such-host.invalid"), std::string::npos) << description;
    EXPECT_EQ(window.Text(), "Verbindung herstellen...");
}

TEST_F(HttpFailureTest, ServerThatClosesWithoutAnswerFailsTheRequest) {
    ScriptedHttpServer server([](ScriptedConnection& c) { c.Close(); });
    auto retrieval = Open(server.Url("/closed"));
    EXPECT_EQ(FailureOf([&] { retrieval->SendHttpRequest(); }), CURLE_GOT_NOTHING);
}

TEST_F(HttpFailureTest, ServerThatSendsNothingTimesOut) {
    const test::ShortTimeouts timeouts(400ms);
    ScriptedHttpServer server([](ScriptedConnection& c) { c.HoldOpen(); });
    auto retrieval = Open(server.Url("/silent"));
    EXPECT_EQ(FailureOf([&] { retrieval->SendHttpRequest(); }), CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST_F(HttpFailureTest, BodyCutOffMidwayDeliversItsBytesThenFails) {
    const std::string body = test::AllByteValues(2048);
    ScriptedHttpServer server([&](ScriptedConnection& c) {
        c.Send(HttpResponse(200, "OK", "", "Content-Length: 2048\r\n") + body.substr(0, 1000));
        c.Close();
    });
    auto retrieval = Open(server.Url("/cut"));
    ASSERT_TRUE(retrieval->SendHttpRequest());
    EXPECT_EQ(retrieval->ExpectedTotal(), std::optional<std::uint64_t>(2048));
    std::string received;
    char buffer[CRetrieval::kChunkSize];
    const long failure = FailureOf([&] {
        while (const UINT n = retrieval->ReadChunk(buffer)) {
            received.append(buffer, n);
        }
    });
    EXPECT_EQ(failure, CURLE_PARTIAL_FILE);
    EXPECT_EQ(received, body.substr(0, 1000));
    // The failure stays: the next read raises it again.
    EXPECT_EQ(FailureOf([&] { retrieval->ReadChunk(buffer); }), CURLE_PARTIAL_FILE);
}

TEST_F(HttpFailureTest, ResetConnectionMidwayFailsTheRead) {
    ScriptedHttpServer server([](ScriptedConnection& c) {
        c.Send("HTTP/1.0 200 OK\r\n\r\nsome bytes before the reset");
        c.Pause(100ms);
        c.Reset();
    });
    auto retrieval = Open(server.Url("/reset"));
    ASSERT_TRUE(retrieval->SendHttpRequest());
    std::string received;
    char buffer[CRetrieval::kChunkSize];
    EXPECT_EQ(FailureOf([&] {
                  while (const UINT n = retrieval->ReadChunk(buffer)) {
                      received.append(buffer, n);
                  }
              }),
              CURLE_RECV_ERROR);
    EXPECT_EQ(received, "some bytes before the reset");
}

TEST_F(HttpFailureTest, StallInTheBodyTimesOutAfterTheBytesBeforeIt) {
    const test::ShortTimeouts timeouts(400ms);
    ScriptedHttpServer server([](ScriptedConnection& c) {
        c.Send(HttpResponse(200, "OK", "", "Content-Length: 100\r\n") + "first part");
        c.HoldOpen();
    });
    auto retrieval = Open(server.Url("/stall"));
    ASSERT_TRUE(retrieval->SendHttpRequest());
    char buffer[CRetrieval::kChunkSize];
    ASSERT_EQ(retrieval->ReadChunk(buffer), 10u);
    EXPECT_EQ(std::string(buffer, 10), "first part");
    EXPECT_EQ(FailureOf([&] { retrieval->ReadChunk(buffer); }), CURLE_OPERATION_TIMEDOUT);
}

TEST_F(HttpFailureTest, SlowServerIsNoStall) {
    // Every byte comes well within the limit, the whole response takes several times as long.
    const test::ShortTimeouts timeouts(400ms);
    const std::string response = HttpResponse(200, "OK", "slow but steady");
    ScriptedHttpServer server([&](ScriptedConnection& c) { c.SendSlowly(response, 15ms); });
    auto retrieval = Open(server.Url("/slow"));
    ASSERT_TRUE(retrieval->SendHttpRequest());
    EXPECT_EQ(test::ReadAll(*retrieval), "slow but steady");
}

TEST_F(HttpFailureTest, CallerTimeBetweenReadsIsNoStall) {
    // The caller waits longer than the stall limit between reads while the transfer is paused.
    const test::ShortTimeouts timeouts(300ms);
    const std::string body = test::AllByteValues(200000);
    ScriptedHttpServer server(
        [&](ScriptedConnection& c) { c.Send(HttpResponse(200, "OK", body)); });
    auto retrieval = Open(server.Url("/paused"));
    ASSERT_TRUE(retrieval->SendHttpRequest());
    std::string received;
    char buffer[CRetrieval::kChunkSize];
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(700ms);
        const UINT n = retrieval->ReadChunk(buffer);
        ASSERT_GT(n, 0u);
        received.append(buffer, n);
    }
    received += test::ReadAll(*retrieval);
    EXPECT_EQ(received, body);
}

} // namespace
