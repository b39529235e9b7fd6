// A link-local IPv6 address with its zone, through the real window and worker, in a network of
// the case's own: the loopback holds fe80::1, which a connection reaches only through the
// interface that the URL's zone names ("http://[fe80::1%25lo]:<port>/f.bin"); without the zone
// the system refuses to connect.
#include "DownloadHarness.h"
#include "LoopbackSockets.h"
#include "PrivateNetwork.h"
#include "ScriptedHttpServer.h"
#include "WorkerTestSupport.h"

#include <QProcess>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace test::expected;
using test::kProgress;
using Texts = std::vector<std::string>;

// Gives true only for a tool that started, ended within 10 s and returned exit code 0;
// waitForFinished is also false when the program could not be started.
bool RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

// Answers one request on [fe80::1%lo] with `response`, on a thread of its own.
class LinkLocalServer {
public:
    // Binds to port 0, so the system picks a free port, and getsockname reads it back into the
    // same `address`. If any step fails, m_port stays 0 and no thread starts, which the test
    // checks through Port().
    explicit LinkLocalServer(std::string response) : m_response(std::move(response)) {
        m_fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        // A link-local address is ambiguous without its interface: bind refuses fe80::1 when the
        // scope id is 0.
        address.sin6_scope_id = ::if_nametoindex("lo");
        ::inet_pton(AF_INET6, "fe80::1", &address.sin6_addr);
        socklen_t size = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(m_fd, 4) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            test::CloseFd(m_fd);
            return;
        }
        m_port = ntohs(address.sin6_port);
        // Started last, when the socket already listens and m_port is set, so Serve never sees a
        // half-built server.
        m_thread = std::thread([this] { Serve(); });
    }
    // The order matters: the flag ends Serve's loop, the join waits until the thread has let go of
    // m_fd, and only then is the descriptor closed. A thread still joinable at its own destruction
    // would terminate the process.
    ~LinkLocalServer() {
        m_stopping = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        test::CloseFd(m_fd);
    }
    LinkLocalServer(const LinkLocalServer&) = delete;
    LinkLocalServer& operator=(const LinkLocalServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    bool Answered() const { return m_answered; }

private:
    void Serve() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!m_stopping && std::chrono::steady_clock::now() < deadline) {
            // Waits in short slices, so that a stop is noticed between them even if no client ever
            // connects.
            if (!test::WaitReady(m_fd, POLLIN, test::kSocketSlice)) {
                continue;
            }
            int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            std::string request;
            char buffer[4096];
            // The request may come in several pieces; the empty line ends its header, and a GET
            // has no body after it. Five seconds without data end the reading too, and the
            // response is sent all the same.
            while (request.find("\r\n\r\n") == std::string::npos &&
                   test::WaitReady(client, POLLIN, std::chrono::seconds(5))) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(n));
            }
            m_answered = test::SendAll(client, m_response, m_stopping);
            test::CloseFd(client);
            return;
        }
    }

    const std::string m_response;
    int m_fd = -1;
    std::uint16_t m_port = 0;
    // Atomic because the test's thread and the server's thread share both flags.
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_answered{false};
    std::thread m_thread;
};

TEST(LinkLocalAddress, ReachesTheServerThroughTheZonesInterface) {
    // Outside the private network the test only starts itself again inside one; everything below
    // runs there, where changing the loopback leaves the machine's own alone.
    if (!test::InPrivateNetwork()) {
        test::RunCurrentTestInPrivateNetwork();
        return;
    }
    // In a new network namespace the loopback is down at first.
    ASSERT_TRUE(RunTool(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                                               QStringLiteral("lo"), QStringLiteral("up")}));
    // "nodad" skips duplicate address detection, during which the address would be tentative and
    // bind would fail. Where the address cannot be added, the case is skipped, not failed.
    if (!RunTool(QStringLiteral("ip"),
                 {QStringLiteral("-6"), QStringLiteral("addr"), QStringLiteral("add"),
                  QStringLiteral("fe80::1/64"), QStringLiteral("dev"), QStringLiteral("lo"),
                  QStringLiteral("nodad")})) {
        GTEST_SKIP() << "no link-local IPv6 address can be added to the loopback";
    }
    const std::string body = test::PatternBytes(5000);
    LinkLocalServer server(test::HttpResponse(200, "OK", body));
    ASSERT_NE(server.Port(), 0) << "cannot listen on [fe80::1%lo]";
    test::DownloadHarness harness;

    // "%25" is the escaped percent sign of the URL, so the zone reads "%lo".
    EXPECT_EQ(test::DownloadForResult(
                  harness, "http://[fe80::1%25lo]:" + std::to_string(server.Port()) + "/f.bin"),
              1u);

    EXPECT_TRUE(
        test::TextsMatch(harness.StatusTexts(), {kSession, kConnect, kStatusOk, kProgress, kDone}));
    EXPECT_TRUE(server.Answered());
    // Compared inside EXPECT_TRUE, so that a mismatch does not print 5000 bytes.
    EXPECT_TRUE(harness.FileContents("f.bin") == body);
    EXPECT_EQ(harness.Boxes().Count(), 0u);
}

} // namespace
