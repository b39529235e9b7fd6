// The busy cursor: counted, switched from a worker, shown as Qt's override cursor, and an
// unmatched end leaves the count and someone else's override cursor alone.
#include "WaitCursor.h"
#include "UiHandoff.h"
#include "WaitFor.h"

#include <QCursor>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The override cursor's shape, or -1 without one; read on the UI thread.
int OverrideShape() {
    int shape = -1;
    platform::CallOnUiThread([&] {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        shape = cursor != nullptr ? static_cast<int>(cursor->shape()) : -1;
    });
    return shape;
}

struct Step {
    void (*call)();
    int depth; // WaitCursorDepth afterwards
    int shape; // the override cursor afterwards
};

TEST(WaitCursor, CountedFromAWorkerWithTheCursorOnTheUiThread) {
    const int wait = Qt::WaitCursor;
    const std::vector<Step> steps = {
        {BeginWaitCursor, 1, wait}, {BeginWaitCursor, 2, wait}, {EndWaitCursor, 1, wait},
        {EndWaitCursor, 0, -1},     {EndWaitCursor, 0, -1},     {BeginWaitCursor, 1, wait},
        {EndWaitCursor, 0, -1},
    };
    std::vector<std::pair<int, int>> seen;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        for (const Step& step : steps) {
            step.call();
            seen.emplace_back(WaitCursorDepth(), OverrideShape());
        }
        finished = true;
    });
    const bool done = test::WaitFor([&] { return finished.load(); });
    if (!done) {
        platform::ServeUiCallsFor(std::chrono::seconds(1));
    }
    worker.join();
    ASSERT_TRUE(done);
    ASSERT_EQ(seen.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].first, steps[i].depth);
        EXPECT_EQ(seen[i].second, steps[i].shape);
    }
}

TEST(WaitCursor, LeavesAnotherOverrideCursorInPlace) {
    QGuiApplication::setOverrideCursor(Qt::CrossCursor);
    EndWaitCursor();
    EXPECT_EQ(WaitCursorDepth(), 0);
    EXPECT_EQ(OverrideShape(), static_cast<int>(Qt::CrossCursor));
    BeginWaitCursor();
    EXPECT_EQ(OverrideShape(), static_cast<int>(Qt::WaitCursor));
    EndWaitCursor();
    EXPECT_EQ(OverrideShape(), static_cast<int>(Qt::CrossCursor));
    QGuiApplication::restoreOverrideCursor();
    EXPECT_EQ(OverrideShape(), -1);
}

} // namespace
