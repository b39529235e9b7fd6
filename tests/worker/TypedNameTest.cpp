// Names as typed, through the real window and worker: a URL typed with blanks and umlauts is
// asked for with its path percent-encoded (UTF-8) and stored under the name as typed; an escape
// typed stays in the name; a "/" in the query decides the name, which stays in the program's
// directory. Over HTTP against Python's http.server, apache2, nginx and Caddy, whose access logs
// show the request line; over FTP against pyftpdlib, vsftpd and pure-ftpd, whose control
// connections show the name decoded for the server.
#include "ControlIds.h"
#include "DownloadHarness.h"
#include "FtpControlRecorder.h"
#include "FtpDaemons.h"
#include "FtpServer.h"
#include "TlsServer.h"
#include "WorkerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace test::expected;
using test::kProgress;
using test::TlsServer;
using Texts = std::vector<std::string>;

struct NameCase {
    const char* path;    // as typed after host and port
    const char* served;  // the file the server holds, below its root
    const char* request; // the HTTP request's target
    const char* file;    // the name the FTP server is asked for, after "CWD d"
    const char* stored;  // the local file's name
};

const NameCase kCases[] = {
    {"/d/grüße bericht.bin", "d/grüße bericht.bin", "/d/gr%C3%BC%C3%9Fe%20bericht.bin",
     "grüße bericht.bin", "grüße bericht.bin"},
    {"/d/übersicht 2026.pdf", "d/übersicht 2026.pdf", "/d/%C3%BCbersicht%202026.pdf",
     "übersicht 2026.pdf", "übersicht 2026.pdf"},
    {"/d/with%20space.bin", "d/with space.bin", "/d/with%20space.bin", "with space.bin",
     "with%20space.bin"},
    // HTTP only: over FTP the query is part of the path
    {"/d/f.bin?x=/../../esc.bin", "d/f.bin", "/d/f.bin?x=/../../esc.bin", nullptr, "esc.bin"},
};

// Different bytes for each served file, so that a name stored with another's bytes fails.
std::string BytesOf(const NameCase& c) {
    return std::string(c.served) + "\n" + test::PatternBytes(70000);
}

// Runs the download of `url` and expects the file stored under the case's name alone, holding
// the served bytes exactly, with the status texts of `pattern`.
void ExpectStored(test::DownloadHarness& harness, const std::string& url, const NameCase& c,
                  const Texts& pattern) {
    EXPECT_EQ(test::DownloadForResult(harness, url), 1u);
    EXPECT_TRUE(test::TextsMatch(harness.StatusTexts(), pattern));
    EXPECT_EQ(harness.Boxes().Count(), 0u);
    EXPECT_EQ(harness.FileNames(), Texts{c.stored});
    // Compared whole, not printed: a failure names the files instead of 70,000 bytes.
    EXPECT_TRUE(harness.FileContents(c.stored) == BytesOf(c))
        << c.stored << " does not hold the served bytes";
    std::filesystem::remove(harness.Directory() / c.stored);
}

class TypedNameOverHttp : public ::testing::TestWithParam<TlsServer::Program> {};

TEST_P(TypedNameOverHttp, AsksForThePathEncodedAndStoresTheNameAsTyped) {
    TlsServer server(GetParam());
    ASSERT_TRUE(server.Start()) << server.Error();
    for (const NameCase& c : kCases) {
        server.WriteFile(c.served, BytesOf(c));
    }
    test::DownloadHarness harness;
    std::size_t requests = 0;
    for (const NameCase& c : kCases) {
        SCOPED_TRACE(c.path);

        ExpectStored(harness, server.Url(c.path), c,
                     {kSession, kConnect, kStatusOk, kProgress, kDone});

        ++requests;
        const Texts lines = server.RequestLines(requests);
        ASSERT_EQ(lines.size(), requests);
        EXPECT_EQ(lines.back(), std::string("GET ") + c.request + " HTTP/1.0");
    }
}

INSTANTIATE_TEST_SUITE_P(Worker, TypedNameOverHttp,
                         ::testing::Values(TlsServer::Program::Python, TlsServer::Program::Apache,
                                           TlsServer::Program::Nginx, TlsServer::Program::Caddy),
                         [](const ::testing::TestParamInfo<TlsServer::Program>& info) {
                             return std::string(TlsServer::NameOf(info.param));
                         });

// Downloads each FTP case from a server that holds its file: `url` makes the URL of a path,
// `dialogue` gives the lines of the control connections so far. The name is decoded for the
// server, after the change into the directory.
void ExpectFtpCases(test::DownloadHarness& harness,
                    const std::function<std::string(const std::string&)>& url,
                    const std::function<Texts()>& dialogue) {
    for (const NameCase& c : kCases) {
        if (c.file == nullptr) {
            continue;
        }
        SCOPED_TRACE(c.path);
        const std::size_t start = dialogue().size();

        ExpectStored(harness, url(c.path), c, {kSession, kConnect, kOpen, kProgress, kDone});

        const Texts lines = dialogue();
        const Texts commands = test::CommandsOf(
            Texts(lines.begin() + static_cast<std::ptrdiff_t>(start), lines.end()));
        const auto cwd = std::find(commands.begin(), commands.end(), "CWD d");
        EXPECT_NE(cwd, commands.end()) << ::testing::PrintToString(commands);
        EXPECT_NE(std::find(cwd, commands.end(), std::string("RETR ") + c.file), commands.end())
            << ::testing::PrintToString(commands);
    }
}

void LogInAsUser(test::DownloadHarness& harness) {
    harness.Dialog().SetDlgItemText(IDC_USER, QString::fromUtf8(test::FtpServer::kUser));
    harness.Dialog().SetDlgItemText(IDC_PASSWORD, QString::fromUtf8(test::FtpServer::kPassword));
}

TEST(TypedNameOverFtp, Pyftpdlib) {
    test::FtpServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    for (const NameCase& c : kCases) {
        server.WriteFile(c.served, BytesOf(c));
    }
    const test::FtpControlRecorder recorder(server.Port());
    test::DownloadHarness harness;
    LogInAsUser(harness);

    ExpectFtpCases(
        harness,
        [&](const std::string& path) {
            return "ftp://127.0.0.1:" + std::to_string(recorder.Port()) + path;
        },
        [&] { return recorder.Lines(); });
}

class TypedNameOverFtpDaemon : public ::testing::TestWithParam<test::FtpDaemon::Program> {};

// vsftpd serves anonymous log-ins only, pure-ftpd named users only (FtpDaemons.h).
TEST_P(TypedNameOverFtpDaemon, AsksForTheNameDecodedAndStoresItAsTyped) {
    test::FtpDaemon daemon(GetParam());
    if (!daemon.Start()) {
        if (daemon.Unavailable()) {
            GTEST_SKIP() << daemon.Error();
        }
        FAIL() << daemon.Error();
    }
    for (const NameCase& c : kCases) {
        daemon.WriteFile(c.served, BytesOf(c));
    }
    test::DownloadHarness harness;
    if (test::FtpDaemon::Serves(GetParam(), test::FtpDaemon::Login::User)) {
        LogInAsUser(harness);
    }

    ExpectFtpCases(
        harness, [&](const std::string& path) { return daemon.Url(path); },
        [&] { return daemon.Dialogue(); });
}

INSTANTIATE_TEST_SUITE_P(Worker, TypedNameOverFtpDaemon,
                         ::testing::Values(test::FtpDaemon::Program::Vsftpd,
                                           test::FtpDaemon::Program::PureFtpd),
                         [](const ::testing::TestParamInfo<test::FtpDaemon::Program>& info) {
                             return std::string(test::FtpDaemon::NameOf(info.param));
                         });

} // namespace
