// The thread start: the procedure runs on a thread of its own with its argument, and a start
// that the system refuses comes back as a null record without running anything.
#include "Thread.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

struct Probe {
    std::atomic<bool> ran{false};
    std::thread::id thread;
};

UINT RecordThread(void* param) {
    auto* probe = static_cast<Probe*>(param);
    probe->thread = std::this_thread::get_id();
    probe->ran.store(true, std::memory_order_release);
    return 0;
}

TEST(Thread, RunsTheProcedureOnANewThreadWithItsArgument) {
    Probe probe;
    const std::shared_ptr<CWinThread> record = AfxBeginThread(RecordThread, &probe);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(test::WaitFor([&] { return probe.ran.load(std::memory_order_acquire); }));
    EXPECT_NE(probe.thread, std::this_thread::get_id());
    EXPECT_EQ(record->m_nThreadID, probe.thread);
}

TEST(Thread, ARefusedStartGivesNoRecordAndRunsNothing) {
    Probe probe;
    SetThreadStartFailsForTesting(true);
    const std::shared_ptr<CWinThread> record = AfxBeginThread(RecordThread, &probe);
    SetThreadStartFailsForTesting(false);
    EXPECT_EQ(record, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(probe.ran.load());
}

} // namespace
