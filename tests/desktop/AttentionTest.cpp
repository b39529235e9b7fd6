// The call for attention at the end of a download, through the real window and worker: asked
// for exactly when the download ends by itself (done or failed) while another window is the
// active one; never when the main window is active, after an abort or when the window closes.
#include "AttentionRequest.h"
#include "DesktopTestSupport.h"
#include "WaitFor.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::vector<QWidget*> requests;

void Record(QWidget* window) {
    requests.push_back(window);
}

enum class Ending { Done, Failed, FailedWithTheBoxOpen, Aborted, Closed };

struct AttentionCase {
    const char* name;
    bool elsewhere; // another window is active when the download ends
    Ending ending;
    bool called;
};

void PrintTo(const AttentionCase& c, std::ostream* out) {
    *out << c.name;
}

class Attention : public ::testing::TestWithParam<AttentionCase> {
protected:
    void SetUp() override {
        requests.clear();
        SetAttentionObserverForTesting(&Record);
    }
    void TearDown() override { SetAttentionObserverForTesting(nullptr); }
};

TEST_P(Attention, IsCalledForExactlyWhenTheDownloadEndsByItselfUnseen) {
    const AttentionCase& c = GetParam();
    // Done: 8 pieces of 64 KiB, one every 150 ms; the others end the transfer themselves.
    const bool done = c.ending == Ending::Done;
    test::PacedResponse response(done ? 512 << 10 : 16 << 20, done ? 64 << 10 : 8 << 10,
                                 done ? 150ms : 20ms, true);
    test::ScriptedHttpServer server(response.Handler());
    test::DownloadHarness harness;
    QWidget other;
    other.setWindowTitle(QStringLiteral("elsewhere"));

    harness.Start(server.Url("/file.bin"));
    ASSERT_TRUE(test::WaitFor([&] { return harness.ProgressTextCount() > 0; }));
    if (c.elsewhere) {
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        ASSERT_FALSE(harness.Dialog().isActiveWindow());
    }
    bool calledWhileTheBoxWasOpen = false;
    switch (c.ending) {
    case Ending::Done:
        break;
    case Ending::FailedWithTheBoxOpen:
        harness.Boxes().Hold([&](const test::MessageBoxAnswerer::Record&) {
            calledWhileTheBoxWasOpen = test::WaitFor([] { return !requests.empty(); }, 5s);
            harness.Boxes().Release();
        });
        [[fallthrough]];
    case Ending::Failed:
        response.Break();
        break;
    case Ending::Aborted:
        harness.PressButton();
        break;
    case Ending::Closed:
        harness.Dialog().close();
        break;
    }
    ASSERT_TRUE(test::WaitUntilSettled(harness));
    if (c.ending == Ending::Done) {
        EXPECT_EQ(harness.StatusLine(), "Fertig.");
    }
    if (c.ending == Ending::Failed || c.ending == Ending::FailedWithTheBoxOpen) {
        EXPECT_EQ(harness.StatusLine(), "Fehler während des Verbindungsaufbaus!");
        EXPECT_EQ(harness.Boxes().Count(), 1u);
    }
    if (c.ending == Ending::FailedWithTheBoxOpen) {
        // The failure's box waits for the user: the call comes while it is open.
        EXPECT_TRUE(calledWhileTheBoxWasOpen);
    }

    if (c.called) {
        EXPECT_EQ(requests, std::vector<QWidget*>{&harness.Dialog()});
    } else {
        EXPECT_TRUE(requests.empty()) << requests.size() << " calls";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, Attention,
    ::testing::Values(
        AttentionCase{"DoneWhileTheWindowIsActive", false, Ending::Done, false},
        AttentionCase{"DoneWhileAnotherWindowIsActive", true, Ending::Done, true},
        AttentionCase{"FailedWhileTheWindowIsActive", false, Ending::Failed, false},
        AttentionCase{"FailedWhileAnotherWindowIsActive", true, Ending::Failed, true},
        AttentionCase{"FailedUnseenWithItsBoxHeldOpen", true, Ending::FailedWithTheBoxOpen, true},
        AttentionCase{"AbortedWhileAnotherWindowIsActive", true, Ending::Aborted, false},
        AttentionCase{"ClosedWhileAnotherWindowIsActive", true, Ending::Closed, false}),
    [](const ::testing::TestParamInfo<AttentionCase>& info) { return info.param.name; });

} // namespace
