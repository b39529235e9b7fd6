// The job by itself: SetParams puts the job into its block, Start lowers the abort flag and
// raises the running flag before the worker exists, and a refused start lowers it again.
#include "DownloadFile.h"
#include "Thread.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// What a worker found on entry; it ends as the job's contract says.
struct EntryLook {
    std::atomic<bool> seen{false};
    bool running = false;
    bool abort = true;
    std::string url;
};
EntryLook entryLook;

UINT LookOnEntry(void* param) {
    const DownloadParams copy = *static_cast<const DownloadParams*>(param);
    entryLook.running = copy.pJob->m_bRunning.load();
    entryLook.abort = copy.pJob->m_bAbort.load();
    entryLook.url = copy.strUrl;
    entryLook.seen.store(true, std::memory_order_release);
    copy.pJob->m_bRunning.store(false, std::memory_order_release);
    return 0;
}

TEST(DownloadFile, SetParamsReplacesPJobWithTheJobItself) {
    CDownloadFile job(LookOnEntry);
    CDownloadFile other(LookOnEntry);
    DownloadParams params;
    params.pJob = &other;
    params.strUrl = "http://127.0.0.1/a";
    job.SetParams(params);
    EXPECT_EQ(job.m_params.pJob, &job);
    EXPECT_EQ(job.m_params.strUrl, "http://127.0.0.1/a");
    EXPECT_EQ(params.pJob, &other);
}

TEST(DownloadFile, StartLowersTheAbortAndRaisesRunningBeforeTheWorkerRuns) {
    CDownloadFile job(LookOnEntry);
    DownloadParams params;
    params.strUrl = "http://127.0.0.1/b";
    job.SetParams(params);
    job.RequestAbort();
    ASSERT_TRUE(job.Start());
    EXPECT_NE(job.m_pThread, nullptr);
    ASSERT_TRUE(test::WaitFor([] { return entryLook.seen.load(std::memory_order_acquire); }));
    EXPECT_TRUE(test::WaitFor([&] { return !job.m_bRunning.load(std::memory_order_acquire); }));
    EXPECT_TRUE(entryLook.running);
    EXPECT_FALSE(entryLook.abort);
    EXPECT_EQ(entryLook.url, "http://127.0.0.1/b");
}

TEST(DownloadFile, ARefusedStartReturnsFalseWithRunningLowered) {
    CDownloadFile job(LookOnEntry);
    job.SetParams(DownloadParams{});
    SetThreadStartFailsForTesting(true);
    const bool started = job.Start();
    SetThreadStartFailsForTesting(false);
    EXPECT_FALSE(started);
    EXPECT_EQ(job.m_pThread, nullptr);
    EXPECT_FALSE(job.m_bRunning.load());
}

} // namespace
