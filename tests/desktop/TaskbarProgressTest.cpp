// The download's progress on the task-bar entry, through the real window and worker, heard by a
// listener on the test's own session bus: shown while an HTTP download of known size runs,
// rising, hidden at every end and never shown without a size; a few updates a second however
// many chunks arrive.
#include "TaskbarProgress.h"
#include "DesktopTestSupport.h"
#include "ScriptedFtpServer.h"
#include "Version.h"
#include "WaitFor.h"

#include <QGuiApplication>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Update = test::LauncherEntryListener::Update;

// Sync comes first because an update the program has already sent may still be crossing the bus;
// read without it, the list could lack the last ones, the hiding update above all. A failed Sync
// is recorded but does not stop the caller, which then gets whatever has arrived so far.
std::vector<Update> UpdatesSoFar() {
    EXPECT_TRUE(test::Listener()->Sync());
    return test::Listener()->Updates();
}

// An update without "progress-visible" counts as hidden here, so callers that judge the end by
// this also run WellFormed, which rejects such an update.
bool Shows(const Update& update) {
    return update.visible.value_or(false);
}

// Every update names the program's desktop entry and carries both properties, the progress
// within 0 to 1.
::testing::AssertionResult WellFormed(const std::vector<Update>& updates) {
    for (const Update& update : updates) {
        if (update.appUri != QStringLiteral("application://vantrel.desktop")) {
            return ::testing::AssertionFailure() << "app uri " << update.appUri.toStdString();
        }
        // Both properties must be present before the range check below dereferences progress; an
        // update without it has to end here.
        if (!update.progress || !update.visible) {
            return ::testing::AssertionFailure() << "an update lacks a property";
        }
        if (*update.progress < 0.0 || *update.progress > 1.0) {
            return ::testing::AssertionFailure() << "progress " << *update.progress;
        }
    }
    return ::testing::AssertionSuccess();
}

class TaskbarProgressTest : public ::testing::Test {
protected:
    // The order matters: Sync first drains updates that an earlier test's download sent, then
    // Clear drops them. Cleared first, such a late update would land in the new test's list and
    // break its counts. A failed assertion here keeps the test body from running.
    void SetUp() override {
        ASSERT_NE(test::Listener(), nullptr);
        ASSERT_TRUE(test::Listener()->Sync());
        test::Listener()->Clear();
    }
};

TEST(TaskbarProgressText, IsThePercentageOfAProgressTextWithASize) {
    const struct {
        const char* text;
        // No value means the text must yield no progress. The accepted rows show what counts: a
        // size and a percentage with a decimal, then "geladen - ", while the rate may be "inf" or
        // absent. "75 %" without its decimal, a leading blank, a letter or a non-ASCII digit
        // inside the number each make the whole text unusable rather than half read.
        std::optional<double> progress;
    } cases[] = {
        {"1.5 kB (75.0 %) geladen - 0.75 kB/s", 0.75},
        {"0.0 kB (0.0 %) geladen - 0.00 kB/s", 0.0},
        {"2.0 kB (100.0 %) geladen - 2.00 kB/s", 1.0},
        {"65536.0 kB (12.5 %) geladen - inf kB/s", 0.125},
        {"3.0 kB (42.5 %) geladen - ", 0.425},
        {"10.0 kB geladen - 2.50 kB/s", std::nullopt},
        {"1.5 kB (75 %) geladen - 0.75 kB/s", std::nullopt},
        {"15 kB (75.0 %) geladen - 0.75 kB/s", std::nullopt},
        {"1.5 kB (75.0 %) geladen", std::nullopt},
        {" 1.5 kB (75.0 %) geladen - 0.75 kB/s", std::nullopt},
        {"1.5 kB (7a.0 %) geladen - 0.75 kB/s", std::nullopt},
        {"1.5 kB (\u0667.0 %) geladen - 0.75 kB/s", std::nullopt},
        {"Bereichsfehler!", std::nullopt},
        {"Fertig.", std::nullopt},
        {"Abgebrochen!", std::nullopt},
        {" HTTP-Status: OK", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<double> progress = ProgressOfStatusText(QString::fromUtf8(c.text));
        // Fatal, because the comparison below dereferences both optionals and may do so only when
        // they agree on holding a value.
        ASSERT_EQ(progress.has_value(), c.progress.has_value()) << c.text;
        if (progress) {
            // Compared with a tolerance of a few units in the last place, as a fraction such as
            // 0.425 has no exact binary form.
            EXPECT_DOUBLE_EQ(*progress, *c.progress) << c.text;
        }
    }
}

TEST(TaskbarProgressEntry, NamesTheInstalledDesktopFile) {
    EXPECT_EQ(std::string(kDesktopFileName) + ".desktop", "vantrel.desktop");
    EXPECT_EQ(QGuiApplication::desktopFileName(), QString::fromUtf8(kDesktopFileName));
}

TEST_F(TaskbarProgressTest, RisesWhileADownloadOfKnownSizeRunsAndIsHiddenAtItsEnd) {
    test::PacedResponse response(1 << 20, 64 << 10, 100ms, true); // 16 pieces, about 1.6 s
    test::ScriptedHttpServer server(response.Handler());
    test::DownloadHarness harness;

    harness.Start(server.Url("/dir/file.bin"));
    // The list is judged only after the download has settled, since its last entry has to be the
    // one sent at the end.
    ASSERT_TRUE(test::WaitUntilSettled(harness));
    EXPECT_EQ(harness.StatusLine(), "Fertig.");
    EXPECT_EQ(harness.FileContents("file.bin"), response.Body());

    const std::vector<Update> updates = UpdatesSoFar();
    ASSERT_TRUE(WellFormed(updates));
    ASSERT_GE(updates.size(), 3u); // at least two looks at the running download, then the end
    // Stops before the last entry, which is the hiding one. With 7 updates, entries 0 to 5 must be
    // shown and each of 1 to 5 must be greater than the one before it; entry 6 is checked after
    // the loop. Strictly greater means that sending the same progress twice fails too.
    for (std::size_t i = 0; i + 1 < updates.size(); ++i) {
        EXPECT_TRUE(Shows(updates[i])) << "update " << i;
        if (i > 0) {
            EXPECT_GT(*updates[i].progress, *updates[i - 1].progress) << "update " << i;
        }
    }
    EXPECT_FALSE(Shows(updates.back()));
}

// Downloads without a size: FTP, and an HTTP body without Content-Length.
struct UnsizedCase {
    const char* name;
    // Starts the download and also waits for its end, because the server it talks to is a local of
    // the function and is gone once it returns.
    std::function<void(test::DownloadHarness&)> run;
};

// Found by GoogleTest through the argument's type; failure messages then show the case's name
// instead of the raw bytes of the struct.
void PrintTo(const UnsizedCase& c, std::ostream* out) {
    *out << c.name;
}

class WithoutSize : public TaskbarProgressTest,
                    public ::testing::WithParamInterface<UnsizedCase> {};

TEST_P(WithoutSize, NeverShowsProgress) {
    test::DownloadHarness harness;
    // Taken before run, which returns only after the download has settled, so the span measured
    // below covers the whole transfer.
    const auto begin = std::chrono::steady_clock::now();
    GetParam().run(harness);
    // An assertion that fails inside run leaves only that function, so the wait is repeated here
    // to end the test itself.
    ASSERT_TRUE(test::WaitUntilSettled(harness));
    // The window's watcher has looked at the running download several times.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 4 * TaskbarProgress::kIntervalMs * 1ms);
    EXPECT_EQ(harness.StatusLine(), "Fertig.");
    // Progress texts did appear, so an empty update list comes from the missing size and not from
    // a download that reported nothing.
    EXPECT_GT(harness.ProgressTextCount(), 0u);

    const std::vector<Update> updates = UpdatesSoFar();
    EXPECT_TRUE(updates.empty()) << updates.size() << " updates";
}

// 256 KiB, sent by the FTP case in 16 pieces of 16 KiB. At namespace scope the handler can read it
// without capturing it.
const std::string kPaced = test::Bytes(256 << 10);

INSTANTIATE_TEST_SUITE_P(
    Desktop, WithoutSize,
    ::testing::Values(
        UnsizedCase{"HttpWithoutContentLength",
                    [](test::DownloadHarness& harness) {
                        // 16 pieces at 100 ms take about 1.6 s, enough for the four intervals
                        // NeverShowsProgress demands. Declared before the server, the response is
                        // destroyed after it.
                        test::PacedResponse response(256 << 10, 16 << 10, 100ms, false);
                        test::ScriptedHttpServer server(response.Handler());
                        harness.Start(server.Url("/file.bin"));
                        ASSERT_TRUE(test::WaitUntilSettled(harness));
                        EXPECT_EQ(harness.FileContents("file.bin"), response.Body());
                    }},
        UnsizedCase{
            "Ftp",
            [](test::DownloadHarness& harness) {
                // Must outlive the server, whose session function holds it by reference; hence the
                // order of the declarations.
                test::FtpScript script;
                script.actions["RETR"] = [](test::ScriptedFtpSession& s, const std::string&) {
                    // The data connection is opened only once the 150 reply has gone out; if
                    // either step fails, the handler gives up at once.
                    if (!s.Reply("150 Opening BINARY mode data connection.") || !s.OpenData()) {
                        return false;
                    }
                    bool sent = true;
                    // Each piece waits 100 ms first, so the 16 rounds last at least 1.6 s. A
                    // failed send ends the loop and selects the 426 reply below.
                    for (std::size_t offset = 0; sent && offset < kPaced.size();
                         offset += 16 << 10) {
                        std::this_thread::sleep_for(100ms);
                        sent = s.SendData(std::string_view(kPaced).substr(offset, 16 << 10));
                    }
                    // Closed before the final reply: in FTP's stream mode the end of the data
                    // connection is what marks the end of the file.
                    s.CloseData();
                    return s.Reply(sent ? "226 Transfer complete." : "426 Aborted.");
                };
                test::ScriptedFtpServer server(
                    [&script](test::ScriptedFtpSession& s) { test::FtpDialogue(s, script); });
                harness.Start(server.Url("/pub/file.bin"));
                ASSERT_TRUE(test::WaitUntilSettled(harness));
                EXPECT_EQ(harness.FileContents("file.bin"), kPaced);
            }}),
    [](const ::testing::TestParamInfo<UnsizedCase>& info) { return info.param.name; });

// A download of known size that ends early, each way it can.
struct EndCase {
    const char* name;
    void (*end)(test::DownloadHarness& harness, test::PacedResponse& response);
    const char* lastText; // the status line at the end; null when the window has closed
};

void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.name;
}

class EndedEarly : public TaskbarProgressTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndedEarly, HidesTheProgress) {
    // 2048 pieces at 20 ms each: the transfer cannot finish by itself before the case ends it.
    test::PacedResponse response(16 << 20, 8 << 10, 20ms, true); // about 40 s in full
    test::ScriptedHttpServer server(response.Handler());
    test::DownloadHarness harness;
    harness.Start(server.Url("/file.bin"));
    // The end may come only after progress has been shown; ended before the watcher's first look,
    // the download might send nothing and there would be nothing to hide. The result of Sync is
    // ignored because the condition is simply tried again until the time is up.
    ASSERT_TRUE(test::WaitFor(
        [&] {
            test::Listener()->Sync();
            const std::vector<Update> updates = test::Listener()->Updates();
            return !updates.empty() && Shows(updates.back());
        },
        10s));

    GetParam().end(harness, response);
    ASSERT_TRUE(test::WaitUntilSettled(harness));
    if (GetParam().lastText != nullptr) {
        EXPECT_EQ(harness.StatusLine(), GetParam().lastText);
    } else {
        EXPECT_FALSE(harness.Dialog().isVisible());
    }

    const std::vector<Update> updates = UpdatesSoFar();
    ASSERT_TRUE(WellFormed(updates));
    ASSERT_GE(updates.size(), 2u);
    EXPECT_TRUE(Shows(updates.front()));
    EXPECT_FALSE(Shows(updates.back()));
    // Exactly one hidden update, and the last one is hidden, so all before it were shown: shown,
    // shown, hidden passes, while hiding twice or flickering in between fails.
    EXPECT_EQ(
        std::count_if(updates.begin(), updates.end(), [](const Update& u) { return !Shows(u); }),
        1);
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, EndedEarly,
    ::testing::Values(
        EndCase{"Aborted",
                [](test::DownloadHarness& harness, test::PacedResponse&) { harness.PressButton(); },
                "Abgebrochen!"},
        EndCase{"Failed",
                [](test::DownloadHarness&, test::PacedResponse& response) { response.Break(); },
                "Fehler während des Verbindungsaufbaus!"},
        EndCase{
            "WindowClosed",
            [](test::DownloadHarness& harness, test::PacedResponse&) { harness.Dialog().close(); },
            nullptr}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

TEST_F(TaskbarProgressTest, SendsAFewUpdatesASecondHoweverManyChunksArrive) {
    test::PacedResponse response(64 << 20, 1 << 20, 0ms, true);
    test::ScriptedHttpServer server(response.Handler());
    test::DownloadHarness harness;

    const auto begin = std::chrono::steady_clock::now();
    harness.Start(server.Url("/big.bin"));
    ASSERT_TRUE(test::WaitUntilSettled(harness, 120s));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - begin);
    EXPECT_EQ(harness.StatusLine(), "Fertig.");
    // A progress text for every read of at most 512 bytes.
    EXPECT_GE(harness.ProgressTextCount(), (64u << 20) / 512 + 1);

    const std::vector<Update> updates = UpdatesSoFar();
    ASSERT_TRUE(WellFormed(updates));
    // One look per interval of 250 ms, each sending at most one update: no more than five a
    // second, whatever the timer's slack, and the end.
    const auto bound = static_cast<std::size_t>(elapsed.count() / 200) + 2;
    EXPECT_LE(updates.size(), bound) << "over " << elapsed.count() << " ms";
    // An empty list is accepted, since a fast run can be over before the first look; if anything
    // was sent, the last update must hide the progress.
    if (!updates.empty()) {
        EXPECT_FALSE(Shows(updates.back()));
    }
    std::printf("64 MiB in %lld ms: %zu updates for %zu reads\n",
                static_cast<long long>(elapsed.count()), updates.size(),
                harness.ProgressTextCount());
}

} // namespace
