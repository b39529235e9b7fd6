// Ending a transfer from the window while it runs, through the real window and worker, with a
// server that keeps trickling data: "Abbruch", closing the window by each of its close paths,
// and a failure found while the window closes.
#include "ConstrainedFolder.h"
#include "DownloadHarness.h"
#include "Module.h"
#include "ScriptedHttpServer.h"
#include "SystemMenu.h"
#include "WaitCursor.h"
#include "WaitFor.h"
#include "WorkerTestSupport.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace test::expected;
using test::IsPrefix;
using test::kProgress;
using test::TricklingBody;

// How many descriptors of this process are open on `path`.
int DescriptorsOn(const std::filesystem::path& path) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable) == path) {
            ++count;
        }
    }
    return count;
}

// Starts a download from a trickling server and waits until a few chunks have arrived.
void StartTransfer(test::DownloadHarness& harness, const test::ScriptedHttpServer& server) {
    ASSERT_TRUE(test::StartAndAwaitReads(harness, server.Url("/dir/file.bin"), 3,
                                         std::chrono::seconds(30)));
}

TEST(AbortDuringTransfer, EndsAfterTheReadUnderWayAndKeepsTheChunksBeforeIt) {
    TricklingBody trickle;
    test::ScriptedHttpServer server(trickle.Handler());
    test::DownloadHarness harness;
    test::RecordNextResult(harness);
    StartTransfer(harness, server);

    harness.PressButton(); // "Abbruch"
    ASSERT_TRUE(harness.WaitUntilIdle());

    EXPECT_EQ(test::ResultOfRun(), 1u); // an abort is no failure
    EXPECT_TRUE(test::TextsMatch(harness.StatusTexts(),
                                 {kSession, kConnect, kStatusOk, kProgress, kAborted}));
    // Every read of the trickling server returns 512 bytes, each followed by its progress
    // text; the chunk of the last read, after which the abort was seen, is not written.
    const std::size_t reads = harness.ProgressTextCount();
    const std::optional<std::string> kept = harness.FileContents("file.bin");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->size(), (reads - 1) * 512);
    EXPECT_TRUE(IsPrefix(*kept, trickle.Sent()));
    EXPECT_LT(kept->size(), trickle.Promised());

    EXPECT_EQ(harness.Boxes().Count(), 0u);
    EXPECT_EQ(DescriptorsOn(harness.Directory() / "file.bin"), 0);
    EXPECT_TRUE(test::WaitFor([&] { return trickle.ClientGone(); }));
    EXPECT_EQ(WaitCursorDepth(), 0);
    EXPECT_TRUE(harness.LooksIdle());
    EXPECT_EQ(harness.StatusLine(), kAborted);
}

// "Abbruch" pressed as the response's status is shown, once the head has arrived and before
// the local file is opened: the run ends there, and a file of the name that was there before
// keeps its bytes.
TEST(AbortWithTheResponse, LeavesAnExistingFileUntouched) {
    test::ScriptedHttpServer server(test::ScriptedHttpServer::Respond(
        test::HttpResponse(200, "OK", test::PatternBytes(64 * 1024))));
    test::DownloadHarness harness;
    const std::string kept = "what an earlier download stored";
    std::ofstream(harness.Directory() / "file.bin", std::ios::binary) << kept;
    harness.OnStatusText([&](const std::string& text) {
        if (text == kStatusOk) {
            harness.PressButton(); // "Abbruch", before the worker goes on
        }
    });
    test::RecordNextResult(harness);

    harness.Start(server.Url("/dir/file.bin"));
    ASSERT_TRUE(harness.WaitUntilIdle());

    EXPECT_EQ(test::ResultOfRun(), 1u);
    EXPECT_EQ(harness.StatusTexts(), (std::vector<std::string>{kSession, kConnect, kStatusOk,
                                                                kAborted}));
    EXPECT_EQ(harness.FileContents("file.bin"), kept);
    EXPECT_EQ(harness.Boxes().Count(), 0u);
    EXPECT_TRUE(harness.LooksIdle());
}

struct CloseCase {
    const char* name;
    void (*close)(CDialog& dialog); // returns once the window has ended
};

void PrintTo(const CloseCase& c, std::ostream* out) {
    *out << c.name;
}

class CloseDuringTransfer : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseDuringTransfer, WaitsForTheWorkerThatChangesNothingMore) {
    TricklingBody trickle;
    test::ScriptedHttpServer server(trickle.Handler());
    test::DownloadHarness harness;
    StartTransfer(harness, server);
    const std::size_t textsBefore = harness.StatusTexts().size();

    GetParam().close(harness.Dialog());

    // The close path has waited until the worker ended, and then the window ended.
    EXPECT_FALSE(harness.Dialog().m_job.m_bRunning.load());
    EXPECT_FALSE(harness.Dialog().isVisible());
    // A status change that the worker had begun before the request is carried out; no text
    // after it, no final text and no box.
    const std::vector<std::string> texts = harness.StatusTexts();
    EXPECT_LE(texts.size(), textsBefore + 1);
    for (std::size_t i = textsBefore; i < texts.size(); ++i) {
        EXPECT_TRUE(test::IsProgressText(texts[i])) << texts[i];
    }
    EXPECT_EQ(harness.Boxes().Count(), 0u);
    // No idle look either: the window went away looking busy.
    EXPECT_EQ(harness.ButtonCaption(), "Abbruch");
    EXPECT_EQ(WaitCursorDepth(), 0);

    // The file and the connection are closed; the file holds a prefix of what was sent.
    EXPECT_EQ(DescriptorsOn(harness.Directory() / "file.bin"), 0);
    EXPECT_TRUE(test::WaitFor([&] { return trickle.ClientGone(); }));
    const std::optional<std::string> kept = harness.FileContents("file.bin");
    ASSERT_TRUE(kept.has_value());
    EXPECT_GE(kept->size(), 2 * 512u);
    EXPECT_TRUE(IsPrefix(*kept, trickle.Sent()));
}

INSTANTIATE_TEST_SUITE_P(
    Worker, CloseDuringTransfer,
    ::testing::Values(CloseCase{"EscapeKey",
                                [](CDialog& dialog) {
                                    QWidget* focused = QApplication::focusWidget();
                                    QTest::keyClick(focused != nullptr ? focused : &dialog,
                                                    Qt::Key_Escape);
                                }},
                      CloseCase{"CloseBox", [](CDialog& dialog) { dialog.close(); }},
                      CloseCase{"SystemMenuClose",
                                [](CDialog& dialog) { dialog.OnSysCommand(SC_CLOSE, 0); }}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

// The window closes while the file holds more than the disk takes: the read under way ends at
// once, and writing the file out then finds the disk full. That failure, caught while the window
// closes, shows neither text nor box.
TEST(CloseWhileFailing, ShowsNoTextAndNoBox) {
    constexpr std::size_t kCapacity = 64 * 1024;
    constexpr std::size_t kReads = 2 * kCapacity / 512; // more than fits, less than a buffer
    TricklingBody trickle;
    test::ScriptedHttpServer server(trickle.Handler());
    test::DownloadHarness harness;
    const test::ConstrainedFolder folder(test::ConstrainedFolder::Kind::Full, kCapacity);
    ASSERT_FALSE(folder.Path().empty());
    RecordProperty("folder", folder.How());
    SetModuleFileNameForTesting(folder.Path() + "Vantrel");
    test::RecordNextResult(harness);
    ASSERT_TRUE(test::StartAndAwaitReads(harness, server.Url("/dir/file.bin"), kReads,
                                         std::chrono::seconds(60)));
    // The worker has read every piece and waits in its next read when the window closes.
    ASSERT_TRUE(trickle.Hold());
    ASSERT_TRUE(test::WaitFor([&] {
        return harness.ProgressTextCount() == trickle.Sent().size() / 512 &&
               test::WorkerWaitsForNetwork();
    }));
    const std::size_t textsBefore = harness.StatusTexts().size();

    harness.Dialog().close();

    EXPECT_EQ(test::ResultOfRun(), 0u); // the run ended in the failure, not in the abort
    EXPECT_FALSE(harness.Dialog().isVisible());
    EXPECT_EQ(harness.StatusTexts().size(), textsBefore);
    EXPECT_EQ(harness.Boxes().Count(), 0u);
    EXPECT_EQ(harness.ButtonCaption(), "Abbruch");
    EXPECT_EQ(WaitCursorDepth(), 0);
    const std::optional<std::string> kept = folder.FileContents("file.bin");
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(IsPrefix(*kept, trickle.Sent()));
    EXPECT_GT(kept->size(), kCapacity - 4096);
    EXPECT_LE(kept->size(), kCapacity);
}

} // namespace
