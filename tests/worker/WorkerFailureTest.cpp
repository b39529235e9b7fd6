// Failures of a download through the real window and worker: a host name that cannot be
// resolved; a port of 127.0.0.1 where nothing listens, over HTTP and FTP; in the middle of a
// download, the local file refused by its file system (full, read-only) and the connection broken
// by the server, each with its status text, its box, and the file keeping what was written.
#include "ConstrainedFolder.h"
#include "DownloadHarness.h"
#include "LoopbackSockets.h"
#include "Module.h"
#include "PrivateNetwork.h"
#include "ScriptedHttpServer.h"
#include "WaitCursor.h"
#include "WorkerTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace test::expected;
using test::ConstrainedFolder;
using test::IsPrefix;
using test::kProgress;
using test::TricklingBody;
using Texts = std::vector<std::string>;

// The system's resolver, asked in a network without a way out, finds no such host.
TEST(UnresolvableHost, ShowsTheConnectionFailureAndItsBox) {
    if (!test::InPrivateNetwork()) {
        test::RunCurrentTestInPrivateNetwork();
        return;
    }
    test::DownloadHarness harness;

    EXPECT_EQ(test::DownloadForResult(harness, "http://no-such-host.invalid/dir/file.bin"), 0u);

    EXPECT_EQ(harness.StatusTexts(), (Texts{kSession, kConnect, kConnectionFailure}));
    EXPECT_EQ(harness.FileNames(), Texts{});
    ASSERT_EQ(harness.Boxes().Count(), 1u);
    EXPECT_TRUE(test::IsFailureBox(
        harness.Boxes().Records()[0],
        "Der Name des Servers no-such-host.invalid lässt sich nicht auflösen.", &harness.Dialog()));
    EXPECT_EQ(WaitCursorDepth(), 0);
    EXPECT_TRUE(harness.LooksIdle());
}

// Nothing listens on the port: the box names the server, the port and the system's reason.
TEST(ClosedPort, ShowsTheConnectionFailureAndItsBoxOverHttpAndFtp) {
    for (const char* scheme : {"http", "ftp"}) {
        SCOPED_TRACE(scheme);
        const std::uint16_t port = test::FreeLoopbackPort();
        ASSERT_FALSE(test::ListensOnLoopback(port));
        test::DownloadHarness harness;

        EXPECT_EQ(test::DownloadForResult(harness, std::string(scheme) + "://127.0.0.1:" +
                                                       std::to_string(port) + "/dir/file.bin"),
                  0u);

        EXPECT_EQ(harness.StatusTexts(), (Texts{kSession, kConnect, kConnectionFailure}));
        EXPECT_EQ(harness.FileNames(), Texts{});
        ASSERT_EQ(harness.Boxes().Count(), 1u);
        EXPECT_TRUE(test::IsFailureBox(harness.Boxes().Records()[0],
                                       "Keine Verbindung zum Server 127.0.0.1 an Port " +
                                           std::to_string(port) + ": Verbindungsaufbau abgelehnt.",
                                       &harness.Dialog()));
        EXPECT_TRUE(harness.LooksIdle());
    }
}

struct FileCase {
    const char* name;
    ConstrainedFolder::Kind kind;
    const char* before; // the sentence of the box: before the file's full path, and after it
    const char* after;
};

void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

class FileFailure : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileFailure, ShowsTheCauseAndKeepsWhatWasWritten) {
    const FileCase& c = GetParam();
    const std::string body = test::PatternBytes(256 * 1024);
    test::ScriptedHttpServer server(
        test::ScriptedHttpServer::Respond(test::HttpResponse(200, "OK", body)));
    test::DownloadHarness harness;
    const ConstrainedFolder folder(c.kind);
    ASSERT_FALSE(folder.Path().empty());
    RecordProperty("folder", folder.How());
    SetModuleFileNameForTesting(folder.Path() + "Vantrel");

    EXPECT_EQ(test::DownloadForResult(harness, server.Url("/dir/file.bin")), 0u);

    const std::string path = folder.Path() + "file.bin";
    ASSERT_EQ(harness.Boxes().Count(), 1u);
    EXPECT_TRUE(test::IsFailureBox(harness.Boxes().Records()[0], c.before + path + c.after,
                                   &harness.Dialog()));
    if (c.kind == ConstrainedFolder::Kind::Full) {
        // The write that found the disk full fails the run; what was written before stays.
        EXPECT_TRUE(test::TextsMatch(harness.StatusTexts(),
                                     {kSession, kConnect, kStatusOk, kProgress, kFileFailure}));
        const std::optional<std::string> kept = folder.FileContents("file.bin");
        ASSERT_TRUE(kept.has_value());
        EXPECT_GE(kept->size(), 512u);
        EXPECT_LT(kept->size(), body.size());
        EXPECT_TRUE(IsPrefix(*kept, body));
    } else {
        // The file cannot be created: nothing is read.
        EXPECT_EQ(harness.StatusTexts(), (Texts{kSession, kConnect, kStatusOk, kFileFailure}));
        EXPECT_EQ(folder.FileContents("file.bin"), std::nullopt);
    }
    EXPECT_EQ(harness.StatusLine(), kFileFailure);
    EXPECT_EQ(WaitCursorDepth(), 0);
    EXPECT_TRUE(harness.LooksIdle());
}

INSTANTIATE_TEST_SUITE_P(
    Worker, FileFailure,
    ::testing::Values(FileCase{"DiskFull", ConstrainedFolder::Kind::Full,
                               "Disk full while accessing ", "."},
                      FileCase{"ReadOnlyFolder", ConstrainedFolder::Kind::ReadOnly, "Access to ",
                               " was denied."}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

struct BreakCase {
    const char* name;
    TricklingBody::Ending ending;
};

void PrintTo(const BreakCase& c, std::ostream* out) {
    *out << c.name;
}

class BrokenConnection : public ::testing::TestWithParam<BreakCase> {};

TEST_P(BrokenConnection, ShowsTheFailureAndKeepsWhatWasWritten) {
    const BreakCase& c = GetParam();
    TricklingBody trickle;
    test::ScriptedHttpServer server(trickle.Handler());
    test::DownloadHarness harness;
    test::RecordNextResult(harness);

    ASSERT_TRUE(test::StartAndAwaitReads(harness, server.Url("/dir/file.bin"), 3,
                                         std::chrono::seconds(30)));
    trickle.End(c.ending);
    ASSERT_TRUE(harness.WaitUntilIdle());
    EXPECT_EQ(test::ResultOfRun(), 0u);

    EXPECT_TRUE(test::TextsMatch(harness.StatusTexts(),
                                 {kSession, kConnect, kStatusOk, kProgress, kConnectionFailure}));
    const std::optional<std::string> kept = harness.FileContents("file.bin");
    ASSERT_TRUE(kept.has_value());
    EXPECT_GE(kept->size(), 3 * 512u);
    // The box says what happened and how many of the announced bytes did not come: every byte
    // that the internet client received was read and written.
    const std::string missing = " Es fehlen noch " +
                                std::to_string(trickle.Promised() - kept->size()) + " von " +
                                std::to_string(trickle.Promised()) + " Bytes.";
    std::string message;
    if (c.ending == TricklingBody::Ending::Close) {
        // Everything sent before the server's close arrives.
        EXPECT_EQ(*kept, trickle.Sent());
        message = "Die Verbindung zum Server 127.0.0.1 wurde vor dem Ende der Daten geschlossen." +
                  missing;
    } else {
        // A reset may drop what the client had not yet taken off the socket.
        EXPECT_TRUE(IsPrefix(*kept, trickle.Sent()));
        message = "Die Verbindung zum Server 127.0.0.1 ist abgebrochen: Die Verbindung wurde vom "
                  "Kommunikationspartner zurückgesetzt." +
                  missing;
    }
    ASSERT_EQ(harness.Boxes().Count(), 1u);
    EXPECT_TRUE(test::IsFailureBox(harness.Boxes().Records()[0], message, &harness.Dialog()));
    EXPECT_EQ(WaitCursorDepth(), 0);
    EXPECT_TRUE(harness.LooksIdle());
}

INSTANTIATE_TEST_SUITE_P(
    Worker, BrokenConnection,
    ::testing::Values(BreakCase{"ClosedBeforeTheEnd", TricklingBody::Ending::Close},
                      BreakCase{"Reset", TricklingBody::Ending::Reset}),
    [](const ::testing::TestParamInfo<BreakCase>& info) { return info.param.name; });

} // namespace
