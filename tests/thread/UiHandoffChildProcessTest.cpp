// The handoff once the UI thread has started a child process, as the tests start their servers:
// a worker's step after its call still follows everything that the call did. Built with
// ThreadSanitizer, the test fails where the sanitizer loses the UI thread's side of the handoff
// (see support/ThreadSanitizerClone.cpp) and reports the worker's step as a race with the call.
#include "UiHandoff.h"
#include "WaitFor.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(UiHandoffAfterAChildProcess, AWorkersStepAfterItsCallFollowsWhatTheCallRead) {
    QProcess child;
    child.start(QStringLiteral("/bin/true"), QStringList());
    ASSERT_TRUE(child.waitForFinished(10000)) << child.errorString().toStdString();
    ASSERT_EQ(child.exitCode(), 0);

    // Neither written by the worker before its call nor read by it: only the handoff orders the
    // worker's write after the call's read.
    int shared = 1;
    int seen = 0;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        platform::CallOnUiThread([&] { seen = shared; }); // as a message box reads its text
        shared = 2;
        finished = true;
    });
    EXPECT_TRUE(test::WaitFor([&] { return finished.load(); }));
    worker.join();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(shared, 2);
}

} // namespace
