// Reaching a window's controls by id from a worker thread: the change is made on the UI thread
// while the worker waits, and a status change allocates nothing on either side.
#include "DialogItems.h"
#include "ControlIds.h"
#include "MainDialogFixture.h"
#include "MallocCounter.h"
#include "StatusText.h"
#include "UiHandoff.h"

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

using DialogItemsTest = MainDialogFixture;

TEST_F(DialogItemsTest, WorkerSetsTextsAndEnabledStatesThroughTheUiThread) {
    std::atomic<bool> done{false};
    std::atomic<bool> textAfterReturn{false};
    CDialog* window = &dlg;
    std::thread worker([&] {
        SetDlgItemText(window, IDC_STATUS, "Verbindung herstellen...");
        EnableDlgItem(window, IDC_REFERER, FALSE);
        SetDlgItemText(window, IDC_LOAD, "Laden \xC3\xBC");
        // Each call has returned only once its change was made.
        textAfterReturn = true;
        SetDlgItemText(nullptr, IDC_STATUS, "nobody");
        EnableDlgItem(nullptr, IDC_STATUS, FALSE);
        done = true;
    });
    EXPECT_TRUE(test::WaitFor([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS), QStringLiteral("Verbindung herstellen..."));
    EXPECT_FALSE(Item(IDC_REFERER)->isEnabled());
    EXPECT_EQ(dlg.GetDlgItemText(IDC_LOAD), QString::fromUtf8("Laden ü"));
}

TEST_F(DialogItemsTest, OnTheUiThreadTheChangeIsImmediate) {
    SetDlgItemText(&dlg, IDC_URL, "ftp://host/x");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_URL), QStringLiteral("ftp://host/x"));
    EnableDlgItem(&dlg, IDC_URL, FALSE);
    EXPECT_FALSE(Item(IDC_URL)->isEnabled());
    EnableDlgItem(&dlg, 4711, FALSE); // no such control: nothing happens
    SetDlgItemText(&dlg, 4711, "x");
}

// How a worker hands a status text over: waiting until it is shown (the step texts), or posting
// it and going on (the progress texts of every chunk).
struct StatusChange {
    const char* name;
    void (*change)(CDialog*, int, const std::string&);
};

void PrintTo(const StatusChange& c, std::ostream* out) {
    *out << c.name;
}

class DialogItemsAllocationTest : public MainDialogFixture,
                                  public ::testing::WithParamInterface<StatusChange> {};

// A download's progress texts, back to back and then with pauses, the way a fast and a slow link
// give them: the status line copies the bytes into its buffer and converts them only when it is
// read, and the handoff wakes the UI thread without allocating. The window is hidden, so that
// painting (which allocates, but once per interval and not per change) stays out of the count.
TEST_P(DialogItemsAllocationTest, StatusChangesFromAWorkerAllocateNothingPerChange) {
    if (!MallocCount()) {
        GTEST_SKIP() << "the heap cannot be counted under a sanitizer";
    }
    dlg.hide();
    constexpr int kWarmUp = 200;
    constexpr int kBackToBack = 20000;
    constexpr int kPaused = 200; // each after a pause long enough for both sides to sleep
    const auto change = GetParam().change;
    std::atomic<std::size_t> allocations{0};
    std::atomic<bool> done{false};
    QEventLoop loop;
    CDialog* window = &dlg;
    std::thread worker([&] {
        std::string text;
        text.reserve(64);
        const auto show = [&](int i) {
            char digits[32];
            const int n = std::snprintf(digits, sizeof digits, "%d kB (%d%%)", i / 2, i % 100);
            text.assign(digits, static_cast<std::size_t>(n));
            change(window, IDC_STATUS, text);
        };
        for (int i = 0; i < kWarmUp; ++i) {
            show(i);
        }
        WaitForDlgItemChanges();
        const std::size_t before = *MallocCount();
        for (int i = 0; i < kBackToBack; ++i) {
            show(i);
        }
        for (int i = 0; i < kPaused; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            show(i);
        }
        WaitForDlgItemChanges(); // what the UI thread does for a posted text is counted too
        allocations = *MallocCount() - before;
        SetDlgItemText(window, IDC_STATUS, "Fertig.");
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // The UI thread waits in an event loop, as it does during a download.
    QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(test::WaitFor([&] { return done.load(); }));
    worker.join();
    // What the UI thread's timers allocate now and then; far below one per change.
    EXPECT_LT(allocations.load(), static_cast<std::size_t>(kBackToBack + kPaused) / 1000);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS), QStringLiteral("Fertig."));
    EXPECT_EQ(Item<StatusText>(IDC_STATUS)->text(), QStringLiteral("Fertig."));
}

INSTANTIATE_TEST_SUITE_P(
    DialogItems, DialogItemsAllocationTest,
    ::testing::Values(StatusChange{"Waited", &SetDlgItemText},
                      StatusChange{"Posted",
                                   [](CDialog* dialog, int id, const std::string& text) {
                                       // as a download posts each chunk's text, with a
                                       // flag that would drop it once raised
                                       static const std::atomic<bool> never{false};
                                       PostDlgItemText(dialog, id, text, &never);
                                   }}),
    [](const ::testing::TestParamInfo<StatusChange>& info) {
        return std::string(info.param.name);
    });
