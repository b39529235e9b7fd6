// An abort or a close while the server has stopped answering, through the real window and worker
// with the time-outs of a minute: wherever a download waits for the server (the connection, the
// greeting, the log-in, the response head, the file, the body, the data connection that an
// active-mode server is to open, the reply after the whole file, which libcurl waits for inside
// one call), "Abbruch" ends the run at once with "Abgebrochen!" and no box, and closing the
// window ends it within half a second. The file holds what arrived before the stall, and none is
// created before the server has accepted the retrieval.
#include "ControlIds.h"
#include "DownloadHarness.h"
#include "LoopbackSockets.h"
#include "ScriptedFtpServer.h"
#include "ScriptedHttpServer.h"
#include "WaitCursor.h"
#include "WaitFor.h"
#include "WorkerTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace test::expected;
using test::kProgress;
using Clock = std::chrono::steady_clock;
using Texts = std::vector<std::string>;
using namespace std::chrono_literals;

// What a server sends of the body or the file before it stops: "100.0 kB" in the progress text.
const std::string& SentBeforeStall() {
    static const std::string bytes = test::PatternBytes(100 * 1024);
    return bytes;
}

// A server that stops answering at one point of a download and keeps its connections open.
struct Stall {
    std::atomic<bool> reached{false}; // the server has sent all it will
    std::string url;
    std::unique_ptr<test::ScriptedHttpServer> http;
    test::FtpScript script;
    std::unique_ptr<test::ScriptedFtpServer> ftp;
    // A listener whose queue is full, so that a connection to it never opens.
    int listenFd = -1;
    int blockerFd = -1;

    Stall() = default;
    Stall(const Stall&) = delete;
    Stall& operator=(const Stall&) = delete;
    ~Stall() {
        test::CloseFd(blockerFd);
        test::CloseFd(listenFd);
    }

    // An FTP conversation whose answer to `verb` is `stop`, which raises `reached` itself.
    void Ftp(const char* verb, test::FtpScript::Action stop) {
        script.actions[verb] = std::move(stop);
        ftp = std::make_unique<test::ScriptedFtpServer>(
            [this](test::ScriptedFtpSession& session) { test::FtpDialogue(session, script); });
        url = ftp->Url("/dir/file.bin");
    }
    // An FTP server that sends no greeting.
    void FtpWithoutGreeting() {
        ftp = std::make_unique<test::ScriptedFtpServer>([this](test::ScriptedFtpSession& session) {
            reached.store(true);
            session.HoldOpen(test::ScriptedFtpSession::kWithhold);
        });
        url = ftp->Url("/dir/file.bin");
    }
    // An FTP action that says nothing more.
    test::FtpScript::Action FallSilent() { return test::FtpWithhold(&reached); }
    // RETR: accepted, and then nothing more on either connection: in active mode the server
    // never connects back.
    test::FtpScript::Action AcceptThenFallSilent() {
        return [this](test::ScriptedFtpSession& session, const std::string&) {
            if (session.Reply("150 Opening BINARY mode data connection.")) {
                reached.store(true);
                session.HoldOpen(test::ScriptedFtpSession::kWithhold);
            }
            return false;
        };
    }
    // RETR: the file's first bytes, then nothing more on either connection.
    test::FtpScript::Action SendPartThenFallSilent() {
        return [this](test::ScriptedFtpSession& session, const std::string&) {
            if (session.Reply("150 Opening BINARY mode data connection.") && session.OpenData() &&
                session.SendData(SentBeforeStall())) {
                reached.store(true);
                session.HoldOpen();
            }
            return false;
        };
    }
};

// What the download directory holds after the run.
enum class Kept {
    None,  // no file: none was created
    Sent,  // the file, with what the server sent
    Empty, // the file, created when the server accepted the retrieval, empty
};

struct StallCase {
    const char* name;
    void (*serve)(Stall& stall);
    const char* waitsAt; // the status line, or its start, while the run waits for the server
    Texts texts;         // the status texts of an aborted run
    Kept kept;
    bool active = false; // FTP in active mode
};

// How soon an abort is to show "Abgebrochen!", and a close to end the window: the run acts at
// once, in a few milliseconds, and the close-wait looks at the worker every 100 ms.
constexpr auto kAbortBound = 1s;
constexpr auto kCloseBound = 500ms;

void PrintTo(const StallCase& c, std::ostream* out) {
    *out << c.name;
}

long long Milliseconds(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Starts the download from the case's server and waits until the server has stopped and the
// worker waits for it, showing c.waitsAt.
class StalledServer : public ::testing::TestWithParam<StallCase> {
protected:
    void SetUp() override {
        GetParam().serve(stall);
        if (GetParam().active) {
            harness.Dialog().CheckDlgButton(IDC_PASSIVE, BST_UNCHECKED);
        }
        test::RecordNextResult(harness);
        harness.Start(stall.url);
        ASSERT_TRUE(test::WaitFor(
            [&] {
                return stall.reached.load() &&
                       harness.StatusLine().starts_with(GetParam().waitsAt) &&
                       test::WorkerWaitsForNetwork();
            },
            20s))
            << "the run does not wait at \"" << GetParam().waitsAt << "\"; the status line reads \""
            << harness.StatusLine() << '"';
    }

    void ExpectFileAsSent() const {
        switch (GetParam().kept) {
        case Kept::None:
            EXPECT_EQ(harness.FileNames(), Texts{});
            break;
        case Kept::Sent:
            EXPECT_EQ(harness.FileContents("file.bin"), SentBeforeStall());
            break;
        case Kept::Empty:
            EXPECT_EQ(harness.FileContents("file.bin"), std::string());
            break;
        }
    }

    Stall stall;
    test::DownloadHarness harness;
};

TEST_P(StalledServer, AbbruchEndsTheRunAtOnce) {
    const auto pressed = Clock::now();
    harness.PressButton(); // "Abbruch"
    ASSERT_TRUE(test::WaitFor([&] { return harness.StatusLine() == kAborted; }, 10s))
        << harness.StatusLine();
    const auto took = Clock::now() - pressed;
    RecordProperty("abort_ms", std::to_string(Milliseconds(took)));
    EXPECT_LT(took, kAbortBound) << Milliseconds(took) << " ms";
    ASSERT_TRUE(harness.WaitUntilIdle(5s));

    EXPECT_EQ(test::ResultOfRun(), 1u); // an abort is no failure
    EXPECT_TRUE(test::TextsMatch(harness.StatusTexts(), GetParam().texts));
    EXPECT_EQ(harness.Boxes().Count(), 0u);
    ExpectFileAsSent();
    EXPECT_EQ(WaitCursorDepth(), 0);
    EXPECT_TRUE(harness.LooksIdle());
}

TEST_P(StalledServer, ClosingTheWindowEndsItWithinHalfASecond) {
    const Texts textsBefore = harness.StatusTexts();

    const auto closed = Clock::now();
    harness.Dialog().close(); // returns once the window has ended
    const auto took = Clock::now() - closed;
    RecordProperty("close_ms", std::to_string(Milliseconds(took)));
    EXPECT_LT(took, kCloseBound) << Milliseconds(took) << " ms";

    EXPECT_FALSE(harness.Dialog().m_job.m_bRunning.load());
    EXPECT_FALSE(harness.Dialog().isVisible());
    EXPECT_EQ(test::ResultOfRun(), 1u);
    EXPECT_EQ(harness.StatusTexts(), textsBefore);
    EXPECT_EQ(harness.Boxes().Count(), 0u);
    ExpectFileAsSent();
    EXPECT_EQ(WaitCursorDepth(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Worker, StalledServer,
    ::testing::Values(
        StallCase{"HttpConnectionNeverOpens",
                  [](Stall& s) {
                      std::uint16_t port = 0;
                      s.listenFd = test::ListenOnLoopback(0, port);
                      s.blockerFd = ::socket(AF_INET, SOCK_STREAM, 0);
                      sockaddr_in address{};
                      address.sin_family = AF_INET;
                      address.sin_port = htons(port);
                      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                      ASSERT_EQ(::connect(s.blockerFd, reinterpret_cast<sockaddr*>(&address),
                                          sizeof address),
                                0);
                      s.url = "http://127.0.0.1:" + std::to_string(port) + "/dir/file.bin";
                      s.reached.store(true);
                  },
                  "Verbindung herstellen...", Texts{kSession, kConnect, kAborted}, Kept::None},
        StallCase{"HttpNoResponseHead",
                  [](Stall& s) {
                      s.http = std::make_unique<test::ScriptedHttpServer>(
                          [&s](test::ScriptedConnection& connection) {
                              s.reached.store(true);
                              connection.HoldOpen();
                          });
                      s.url = s.http->Url("/dir/file.bin");
                  },
                  "Verbindung herstellen...", Texts{kSession, kConnect, kAborted}, Kept::None},
        StallCase{"HttpStallsMidBody",
                  [](Stall& s) {
                      s.http = std::make_unique<test::ScriptedHttpServer>(
                          [&s](test::ScriptedConnection& connection) {
                              if (connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 10485760"
                                                  "\r\n\r\n") &&
                                  connection.Send(SentBeforeStall())) {
                                  s.reached.store(true);
                                  connection.HoldOpen();
                              }
                          });
                      s.url = s.http->Url("/dir/file.bin");
                  },
                  "100.0 kB", Texts{kSession, kConnect, kStatusOk, kProgress, kAborted},
                  Kept::Sent},
        StallCase{"FtpNoAnswerToThePassword", [](Stall& s) { s.Ftp("PASS", s.FallSilent()); },
                  "Verbindung herstellen...", Texts{kSession, kConnect, kAborted}, Kept::None},
        StallCase{"FtpNoAnswerToRetr", [](Stall& s) { s.Ftp("RETR", s.FallSilent()); },
                  "Datei öffnen...", Texts{kSession, kConnect, kOpen, kAborted}, Kept::None},
        StallCase{"FtpStallsMidFile", [](Stall& s) { s.Ftp("RETR", s.SendPartThenFallSilent()); },
                  "100.0 kB", Texts{kSession, kConnect, kOpen, kProgress, kAborted}, Kept::Sent},
        StallCase{"FtpNoGreeting", [](Stall& s) { s.FtpWithoutGreeting(); },
                  "Verbindung herstellen...", Texts{kSession, kConnect, kAborted}, Kept::None},
        StallCase{"FtpNoAnswerToTheDirectory", [](Stall& s) { s.Ftp("CWD", s.FallSilent()); },
                  "Datei öffnen...", Texts{kSession, kConnect, kOpen, kAborted}, Kept::None},
        // The whole file has come and its data connection is closed; libcurl waits for the
        // reply after it inside one call, which a NAT that dropped the idle control connection
        // never lets come.
        StallCase{"FtpNoReplyAfterTheFile",
                  [](Stall& s) {
                      s.Ftp("RETR", test::FtpSendFile("150 Opening BINARY mode data connection.",
                                                      SentBeforeStall(), std::nullopt, &s.reached));
                  },
                  "100.0 kB", Texts{kSession, kConnect, kOpen, kProgress, kAborted}, Kept::Sent},
        StallCase{"FtpActiveServerNeverConnectsBack",
                  [](Stall& s) { s.Ftp("RETR", s.AcceptThenFallSilent()); }, "Datei öffnen...",
                  Texts{kSession, kConnect, kOpen, kProgress, kAborted}, Kept::Empty, true}),
    [](const ::testing::TestParamInfo<StallCase>& info) { return info.param.name; });

} // namespace
