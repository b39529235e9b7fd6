// Downloads over HTTP through the real window and worker against a scripted server on
// 127.0.0.1: what is stored under which name, the URLs and responses that store nothing, the
// status texts in order, the boxes, the busy cursor and the idle look afterwards.
#include "ControlIds.h"
#include "DownloadHarness.h"
#include "MessageBox.h"
#include "ScriptedHttpServer.h"
#include "StatusText.h"
#include "WaitCursor.h"
#include "WaitFor.h"
#include "WorkerTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QObject>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace test::expected;
using test::kProgress;
using test::ScriptedConnection;
using Texts = std::vector<std::string>;

// The test holds the busy cursor once itself, so that an EndWaitCursor of the worker without
// its BeginWaitCursor shows as a depth below this one instead of vanishing at 0.
class HeldCursor {
public:
    HeldCursor() {
        EXPECT_EQ(WaitCursorDepth(), 0);
        BeginWaitCursor();
    }
    ~HeldCursor() {
        EndWaitCursor();
        EXPECT_EQ(WaitCursorDepth(), 0);
    }
    HeldCursor(const HeldCursor&) = delete;
    HeldCursor& operator=(const HeldCursor&) = delete;
    static constexpr int kDepth = 1;
};

// `url` with every "@" replaced by the server's port.
std::string WithPort(std::string url, const test::ScriptedHttpServer& server) {
    const std::string port = std::to_string(server.Port());
    for (std::size_t at = url.find('@'); at != std::string::npos; at = url.find('@', at)) {
        url.replace(at, 1, port);
        at += port.size();
    }
    return url;
}

// How a case's server sends the body.
enum class Delivery { WithLength, WithoutLength, InSmallPieces };

// The target of a request's first line.
std::string RequestTarget(const std::string& request) {
    const std::string line = request.substr(0, request.find("\r\n"));
    const auto start = line.find(' ') + 1;
    return line.substr(start, line.rfind(' ') - start);
}

void Serve(ScriptedConnection& connection, Delivery delivery, const std::string& body) {
    // As apache does: a request target cannot hold a fragment.
    if (RequestTarget(connection.Request()).find('#') != std::string::npos) {
        connection.Send(test::HttpResponse(400, "Bad Request", "no # in a target"));
        return;
    }
    switch (delivery) {
    case Delivery::WithLength:
        connection.Send(test::HttpResponse(200, "OK", body));
        break;
    case Delivery::WithoutLength:
        connection.Send("HTTP/1.0 200 OK\r\nConnection: close\r\n\r\n" + body);
        break;
    case Delivery::InSmallPieces:
        // Reads of fewer than 512 bytes before the end: the loop must go on past each of them.
        connection.Send(test::HttpResponse(
            200, "OK", {}, "Content-Length: " + std::to_string(body.size()) + "\r\n"));
        for (std::size_t at = 0; at < body.size(); at += 100) {
            connection.Pause(std::chrono::milliseconds(2));
            if (!connection.Send(body.substr(at, 100))) {
                break;
            }
        }
        break;
    }
}

struct StoredCase {
    const char* name;
    const char* path;
    Delivery delivery;
    std::size_t size;
    const char* storedAs;
    const char* lastProgress;     // how the progress text of the last read, of 0 bytes, begins
    std::size_t existing;         // bytes in a file of the name before the download
    const char* target = nullptr; // what the request asks for, when it is not the path
};

void PrintTo(const StoredCase& c, std::ostream* out) {
    *out << c.name;
}

class StoredDownload : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredDownload, StoresTheBodyNextToTheProgram) {
    const StoredCase& c = GetParam();
    const std::string body = test::PatternBytes(c.size);
    test::ScriptedHttpServer server(
        [&](ScriptedConnection& connection) { Serve(connection, c.delivery, body); });
    test::DownloadHarness harness;
    if (c.existing != 0) {
        std::ofstream(harness.Directory() / c.storedAs, std::ios::binary)
            << std::string(c.existing, 'x');
    }
    HeldCursor cursor;

    EXPECT_EQ(test::DownloadForResult(harness, server.Url(c.path)), 1u);

    EXPECT_TRUE(
        test::TextsMatch(harness.StatusTexts(), {kSession, kConnect, kStatusOk, kProgress, kDone}));
    // One progress text per read, the last one of 0 bytes included.
    if (c.size == 0) {
        EXPECT_EQ(harness.ProgressTextCount(), 1u);
    } else {
        EXPECT_GE(harness.ProgressTextCount(), (c.size + 511) / 512 + 1);
    }
    const Texts texts = harness.StatusTexts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2].rfind(c.lastProgress, 0), 0u) << texts[texts.size() - 2];

    EXPECT_EQ(harness.FileContents(c.storedAs), body);
    EXPECT_EQ(harness.FileNames(), Texts{c.storedAs});
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string target = c.target != nullptr ? c.target : c.path;
    EXPECT_EQ(server.Requests()[0].rfind("GET " + target + " HTTP/1.0\r\n", 0), 0u)
        << server.Requests()[0];
    EXPECT_EQ(harness.Boxes().Count(), 0u);

    // On from the URL check to the clean-up, once: every text was shown under one more level.
    EXPECT_EQ(harness.CursorDepths(), std::vector<int>(texts.size(), HeldCursor::kDepth + 1));
    EXPECT_EQ(WaitCursorDepth(), HeldCursor::kDepth);
    EXPECT_TRUE(harness.LooksIdle());
    EXPECT_EQ(harness.StatusLine(), kDone);
}

INSTANTIATE_TEST_SUITE_P(
    Http, StoredDownload,
    ::testing::Values(StoredCase{"WithContentLength", "/dir/file.bin", Delivery::WithLength, 5000,
                                 "file.bin", "4.9 kB (100.0 %) geladen - ", 0},
                      StoredCase{"WithoutContentLength", "/dir/file.bin", Delivery::WithoutLength,
                                 5000, "file.bin", "4.9 kB geladen - ", 0},
                      StoredCase{"InShortReads", "/file.bin", Delivery::InSmallPieces, 1300,
                                 "file.bin", "1.3 kB (100.0 %) geladen - ", 0},
                      StoredCase{"QueryCutFromTheName", "/dir/file.zip?id=7", Delivery::WithLength,
                                 700, "file.zip", "0.7 kB (100.0 %) geladen - ", 0},
                      StoredCase{"LeadingQuestionMarkKept", "/dir/?id=7", Delivery::WithLength, 700,
                                 "?id=7", "0.7 kB (100.0 %) geladen - ", 0},
                      // The fragment stays in the name but is not asked for.
                      StoredCase{"FragmentKeptInTheNameOnly", "/dir/file.bin#top",
                                 Delivery::WithLength, 700, "file.bin#top",
                                 "0.7 kB (100.0 %) geladen - ", 0, "/dir/file.bin"},
                      StoredCase{"QueryKeptFragmentNotAskedFor", "/dir/file.zip?id=7#sha256=ab",
                                 Delivery::WithLength, 700, "file.zip",
                                 "0.7 kB (100.0 %) geladen - ", 0, "/dir/file.zip?id=7"},
                      StoredCase{"ExistingFileOverwrittenFromItsStart", "/dir/file.bin",
                                 Delivery::WithLength, 3000, "file.bin",
                                 "2.9 kB (100.0 %) geladen - ", 20000},
                      // A known total of 0 counts as none: no percentage.
                      StoredCase{"EmptyFile", "/dir/empty.bin", Delivery::WithLength, 0,
                                 "empty.bin", "0.0 kB geladen - ", 0}),
    [](const ::testing::TestParamInfo<StoredCase>& info) { return info.param.name; });

struct UnstoredCase {
    const char* name;
    const char* url;         // "@" stands for the server's port
    int status;              // of the server's response
    Texts texts;             // exactly, in order
    const char* boxPath;     // the box names the program's directory followed by this, if any
    std::size_t connections; // that reached the server
    UINT result;
    bool parsed; // the parser accepts the URL: the worker shows texts under the busy cursor
};

void PrintTo(const UnstoredCase& c, std::ostream* out) {
    *out << c.name;
}

class UnstoredDownload : public ::testing::TestWithParam<UnstoredCase> {};

TEST_P(UnstoredDownload, StoresNothing) {
    const UnstoredCase& c = GetParam();
    test::ScriptedHttpServer server(test::ScriptedHttpServer::Respond(
        test::HttpResponse(c.status, c.status == 200 ? "OK" : "Not Found", "the body")));
    test::DownloadHarness harness;
    harness.Dialog().SetDlgItemText(IDC_STATUS, QStringLiteral("Fertig."));
    HeldCursor cursor;

    EXPECT_EQ(test::DownloadForResult(harness, WithPort(c.url, server)), c.result);

    EXPECT_EQ(harness.StatusTexts(), c.texts);
    // A text the parser rejects leaves the line with the previous run's text.
    EXPECT_EQ(harness.StatusLine(), c.texts.empty() ? kDone : c.texts.back());
    EXPECT_EQ(harness.FileNames(), Texts{});
    EXPECT_EQ(server.ConnectionCount(), c.connections);
    if (c.boxPath != nullptr) {
        ASSERT_EQ(harness.Boxes().Count(), 1u);
        const std::string path = (harness.Directory() / "").string() + c.boxPath;
        EXPECT_TRUE(test::IsFailureBox(harness.Boxes().Records()[0],
                                       path + " contains an invalid path.", &harness.Dialog()));
    } else {
        EXPECT_EQ(harness.Boxes().Count(), 0u);
    }
    EXPECT_EQ(harness.CursorDepths(),
              std::vector<int>(c.texts.size(), HeldCursor::kDepth + (c.parsed ? 1 : 0)));
    EXPECT_EQ(WaitCursorDepth(), HeldCursor::kDepth);
    EXPECT_TRUE(harness.LooksIdle());
}

const std::string kOnlyHttpAndFtp = "Fehlerhafte URL - Nur HTTP und FTP möglich!";

INSTANTIATE_TEST_SUITE_P(
    Http, UnstoredDownload,
    ::testing::Values(
        UnstoredCase{"RefusedByTheStatus",
                     "http://127.0.0.1:@/dir/missing.bin",
                     404,
                     {kSession, kConnect, " HTTP-Fehler: Not Found"},
                     nullptr,
                     1,
                     1,
                     true},
        UnstoredCase{"HttpPathSlash",
                     "http://127.0.0.1:@/",
                     200,
                     {"Explizites Ziel angeben!"},
                     nullptr,
                     0,
                     0,
                     true},
        UnstoredCase{"FtpPathSlash",
                     "ftp://127.0.0.1:@/",
                     200,
                     {"Explizites Ziel angeben!"},
                     nullptr,
                     0,
                     0,
                     true},
        UnstoredCase{
            "Https", "https://127.0.0.1:@/file.bin", 200, {kOnlyHttpAndFtp}, nullptr, 0, 0, true},
        UnstoredCase{
            "Gopher", "gopher://127.0.0.1:@/file.bin", 200, {kOnlyHttpAndFtp}, nullptr, 0, 0, true},
        UnstoredCase{"EmptyText", "", 200, {}, nullptr, 0, 0, false},
        UnstoredCase{"NoScheme", "127.0.0.1/file.bin", 200, {}, nullptr, 0, 0, false},
        // The name is empty: refused as a file that cannot be created, before any read.
        UnstoredCase{"PathEndingInSlash",
                     "http://127.0.0.1:@/dir/",
                     200,
                     {kSession, kConnect, kStatusOk, kFileFailure},
                     "",
                     1,
                     0,
                     true},
        // Before a "?" the parser escapes a "\"; in the query it stays, and so in the name.
        UnstoredCase{"NameWithBackslash",
                     "http://127.0.0.1:@/dir/?a\\..\\b",
                     200,
                     {kSession, kConnect, kStatusOk, kFileFailure},
                     "?a\\..\\b",
                     1,
                     0,
                     true}),
    [](const ::testing::TestParamInfo<UnstoredCase>& info) { return info.param.name; });

struct LargeLengthCase {
    const char* name;
    std::uint64_t announced;  // the Content-Length, beyond what 32 bits hold
    const char* lastProgress; // how the progress text after the whole short body begins
};

void PrintTo(const LargeLengthCase& c, std::ostream* out) {
    *out << c.name;
}

class LargeContentLength : public ::testing::TestWithParam<LargeLengthCase> {};

// A server announces a file of several GiB and sends 6 MiB of it before it closes: every
// progress text measures against the whole announced length, none is "Bereichsfehler!", and
// the box tells how much was still missing.
TEST_P(LargeContentLength, MeasuresTheProgressAgainstTheWholeLength) {
    const LargeLengthCase& c = GetParam();
    const std::string body = test::PatternBytes(std::size_t{6} << 20);
    test::ScriptedHttpServer server([&](ScriptedConnection& connection) {
        connection.Send(test::HttpResponse(
            200, "OK", {}, "Content-Length: " + std::to_string(c.announced) + "\r\n"));
        connection.Send(body);
    });
    test::DownloadHarness harness;

    EXPECT_EQ(test::DownloadForResult(harness, server.Url("/big/disk.img")), 0u);

    const Texts texts = harness.StatusTexts();
    EXPECT_TRUE(
        test::TextsMatch(texts, {kSession, kConnect, kStatusOk, kProgress, kConnectionFailure}));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Bereichsfehler!"), 0);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2].rfind(c.lastProgress, 0), 0u) << texts[texts.size() - 2];
    EXPECT_EQ(harness.FileContents("disk.img"), body);
    ASSERT_EQ(harness.Boxes().Count(), 1u);
    EXPECT_TRUE(test::IsFailureBox(harness.Boxes().Records()[0],
                                   "Die Verbindung zum Server 127.0.0.1 wurde vor dem Ende der "
                                   "Daten geschlossen. Es fehlen noch " +
                                       std::to_string(c.announced - body.size()) + " von " +
                                       std::to_string(c.announced) + " Bytes.",
                                   &harness.Dialog()));
    EXPECT_TRUE(harness.LooksIdle());
}

INSTANTIATE_TEST_SUITE_P(
    Http, LargeContentLength,
    ::testing::Values(
        // 3 GiB: a signed 32-bit reading held it at 2 GiB - 1 and showed 0.3 %.
        LargeLengthCase{"AboveTwoGiB", std::uint64_t{3} << 30, "6144.0 kB (0.2 %) geladen - "},
        // 4 GiB and 1000 bytes: 32 bits cut to 1000 would show "Bereichsfehler!" at once.
        LargeLengthCase{"AboveFourGiB", (std::uint64_t{1} << 32) + 1000,
                        "6144.0 kB (0.1 %) geladen - "}),
    [](const ::testing::TestParamInfo<LargeLengthCase>& info) { return info.param.name; });

// With credentials typed into the URL, however many slashes it is written with, and "Referee"
// checked, neither the server nor the one it redirects to hears of them: the Referer is the
// directory of what the request asks for, without them and without the fragment.
TEST(RefererFromTheWindow, CarriesNoCredentialsInAnyUrlFormAlsoAfterARedirect) {
    const struct {
        const char* before; // the URL up to the server's address
        const char* path;
        const char* storedAs;
    } cases[] = {
        {"http://alice:geheim@", "/dir/f.bin", "f.bin"},
        {"http:/alice:geheim@", "/dir/f.bin", "f.bin"},
        {"http:///alice:geheim@", "/dir/f.bin", "f.bin"},
        {"http:/alice:geheim@", "/dir/f.bin#alice/geheim", "geheim"},
    };
    test::DownloadHarness harness;
    auto* referer = qobject_cast<QAbstractButton*>(harness.Dialog().GetDlgItem(IDC_REFERER));
    ASSERT_NE(referer, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.before) + c.path);
        const std::string body = test::PatternBytes(3000);
        test::ScriptedHttpServer target(
            test::ScriptedHttpServer::Respond(test::HttpResponse(200, "OK", body)));
        test::ScriptedHttpServer origin(test::ScriptedHttpServer::Respond(test::HttpResponse(
            302, "Found", {}, "Location: " + target.Url("/elsewhere/f.bin") + "\r\n")));
        const std::string url =
            c.before + std::string("127.0.0.1:") + std::to_string(origin.Port()) + c.path;
        harness.Dialog().SetDlgItemText(IDC_URL, QString::fromStdString(url));
        QTest::mouseClick(referer, Qt::LeftButton);
        const std::string expected = "http://127.0.0.1:" + std::to_string(origin.Port()) + "/dir/";
        EXPECT_EQ(harness.Dialog().GetDlgItemText(IDC_REFERER_TEXT).toStdString(), expected);

        EXPECT_EQ(test::DownloadForResult(harness, url), 1u);

        EXPECT_EQ(harness.FileContents(c.storedAs), body);
        std::vector<std::string> requests = origin.Requests();
        const std::vector<std::string> redirected = target.Requests();
        ASSERT_EQ(requests.size(), 1u);
        ASSERT_EQ(redirected.size(), 1u);
        EXPECT_EQ(RequestTarget(requests[0]), "/dir/f.bin");
        requests.push_back(redirected[0]);
        for (const std::string& request : requests) {
            SCOPED_TRACE(request);
            EXPECT_NE(request.find("\r\nReferer: " + expected + "\r\n"), std::string::npos);
            EXPECT_EQ(request.find("alice"), std::string::npos);
            EXPECT_EQ(request.find("geheim"), std::string::npos);
            EXPECT_EQ(request.find("Authorization"), std::string::npos);
        }
        QTest::mouseClick(referer, Qt::LeftButton); // cleared, for the next case to check it
        std::filesystem::remove(harness.Directory() / c.storedAs);
    }
}

// A server chooses the text of some boxes, here by the Location of a redirect that is refused:
// the box shows it exactly as received, as plain text, however much it looks like HTML.
TEST(ServerTextInABox, IsShownLiterallyAsPlainText) {
    const std::string location = "gopher://127.0.0.1/<a href='http://x'>Update</a>";
    test::ScriptedHttpServer server(test::ScriptedHttpServer::Respond(
        test::HttpResponse(302, "Found", {}, "Location: " + location + "\r\n")));
    test::DownloadHarness harness;
    SetMessageBoxHandler({}); // the real box, as the user sees it

    std::optional<std::pair<Qt::TextFormat, QString>> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box == nullptr || !box->isVisible()) {
                continue;
            }
            if (!seen && std::chrono::steady_clock::now() < deadline) {
                seen.emplace(box->textFormat(), box->text());
            }
            box->done(QMessageBox::Ok);
        }
    });
    poll.start(5);

    EXPECT_EQ(test::DownloadForResult(harness, server.Url("/dir/f.bin")), 0u);

    EXPECT_EQ(harness.StatusTexts(), (Texts{kSession, kConnect, kConnectionFailure}));
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->first, Qt::PlainText);
    EXPECT_EQ(seen->second.toStdString(),
              "Weiterleitung abgelehnt, ihr Ziel ist weder http noch https: " + location);
    EXPECT_TRUE(harness.LooksIdle());
}

// Counts the paints of a widget and notes the text it showed in the last one.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(StatusText* line) : m_line(line) { line->installEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override {
        if (object == m_line && event->type() == QEvent::Paint) {
            ++paints;
            lastPainted = m_line->text().toStdString();
        }
        return false;
    }
    int paints = 0;
    std::string lastPainted;

private:
    StatusText* m_line;
};

TEST(StatusLine, RepaintsAtMostOncePerIntervalAndEndsShowingTheLastText) {
    const std::string body = test::PatternBytes(2 << 20);
    test::ScriptedHttpServer server(
        test::ScriptedHttpServer::Respond(test::HttpResponse(200, "OK", body)));
    test::DownloadHarness harness;
    auto* line = qobject_cast<StatusText*>(harness.Dialog().GetDlgItem(IDC_STATUS));
    ASSERT_NE(line, nullptr);
    PaintCounter counter(line);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(harness.Download(server.Url("/big.bin")));
    const auto elapsed = std::chrono::steady_clock::now() - start;

    // Thousands of texts, a handful of paints: one per interval begun, and a last one.
    EXPECT_GE(harness.ProgressTextCount(), body.size() / 512)
        << harness.StatusLine() << " / " << harness.StatusTexts().size();
    const auto intervals = elapsed / std::chrono::milliseconds(StatusText::kRepaintMs);
    EXPECT_LE(counter.paints, intervals + 2);
    EXPECT_TRUE(test::WaitFor([&] { return counter.lastPainted == kDone; }))
        << "last painted: " << counter.lastPainted;
}

} // namespace
