// The UI-thread handoff: calls from workers run on the UI thread, in order, while the UI thread
// runs an event loop, a nested modal loop or ServeUiCallsFor; posted calls let their worker go
// on, a bounded number ahead, and the worker's next call, a failure and the worker's end wait
// for them. UiHandoffFloodTest.cpp floods it with the two sides' timings varied.
#include "UiHandoff.h"
#include "FailingAlignedArrays.h"
#include "WaitFor.h"
#include "WaitNotice.h"

#include <QCoreApplication>
#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <link.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// What one worker's calls saw on the UI thread.
struct CallLog {
    std::vector<int> values; // appended by the calls, on the UI thread
    bool allOnUiThread = true;
};

void LogCall(CallLog& log, int value) {
    platform::CallOnUiThread([&log, value] {
        log.allOnUiThread = log.allOnUiThread && platform::IsUiThread();
        log.values.push_back(value);
    });
}

std::vector<int> Iota(int count) {
    std::vector<int> values(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        values[static_cast<std::size_t>(i)] = i;
    }
    return values;
}

void BusyWait(std::chrono::nanoseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
    }
}

TEST(UiHandoff, CallsFromSeveralWorkersRunOnTheUiThreadInEachWorkersOrder) {
    constexpr int kWorkers = 3;
    constexpr int kCalls = 2000;
    std::vector<CallLog> logs(kWorkers);
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < kCalls; ++i) {
                LogCall(logs[static_cast<std::size_t>(w)], i);
            }
            finished.fetch_add(1);
        });
    }
    const bool done = test::WaitFor([&] { return finished.load() == kWorkers; }, 30s);
    if (!done) {
        platform::ServeUiCallsFor(1s);
    }
    for (auto& worker : workers) {
        worker.join();
    }
    ASSERT_TRUE(done);
    for (const CallLog& log : logs) {
        EXPECT_TRUE(log.allOnUiThread);
        EXPECT_EQ(log.values, Iota(kCalls));
    }
}

TEST(UiHandoff, OnTheUiThreadACallRunsAtOnce) {
    bool ran = false;
    platform::CallOnUiThread([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(UiHandoff, AnExceptionOfTheCallReachesTheWorker) {
    std::atomic<bool> caught{false};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        try {
            platform::CallOnUiThread([] { throw std::runtime_error("kaputt"); });
        } catch (const std::runtime_error& error) {
            caught = std::string(error.what()) == "kaputt";
        }
        finished = true;
    });
    EXPECT_TRUE(test::WaitFor([&] { return finished.load(); }));
    worker.join();
    EXPECT_TRUE(caught.load());
}

// Waits without serving anything (on the UI thread: no call runs meanwhile) until `condition`
// holds or `timeout` has passed.
template <class Condition> bool SpinUntil(Condition condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

TEST(UiHandoff, APostedCallLetsTheWorkerGoOnAndRunsBeforeItsNextCall) {
    std::atomic<bool> wentOn{false};
    std::atomic<bool> sawWorkerGoOn{false};
    std::atomic<bool> postedRan{false};
    std::atomic<bool> nextSawPosted{false};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        // A call that the worker waited for would never see it go on.
        platform::PostToUiThread([&] {
            sawWorkerGoOn = SpinUntil([&] { return wentOn.load(); }, 5000ms);
            BusyWait(20ms); // still running when the worker's next call comes
            postedRan = true;
        });
        wentOn = true;
        platform::CallOnUiThread([&] { nextSawPosted = postedRan.load(); });
        platform::WaitForPostedUiCall(); // nothing pending: returns at once
        finished = true;
    });
    EXPECT_TRUE(test::WaitFor([&] { return finished.load(); }));
    worker.join();
    EXPECT_TRUE(sawWorkerGoOn.load());
    EXPECT_TRUE(nextSawPosted.load());
}

// The first error of a thread's posted calls is thrown by its next wait, a WaitForPostedUiCall
// or a waited call, and nowhere else: not by the posts made while it is pending, and not again
// by a later wait. A later call's error while one is pending is not thrown at all.
TEST(UiHandoff, AnExceptionOfAPostedCallReachesTheWorkerWhenItWaitsAndOnlyThen) {
    struct Round {
        int thrownByPosts = 0;
        std::string thrownByWait; // what the wait threw, if anything
        int thrownAfterwards = 0;
        int laterCallsRan = 0;
    };
    Round rounds[2];
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        for (int i = 0; i < 2; ++i) {
            Round& round = rounds[i];
            std::atomic<bool> pending{false};
            const auto post = [&round](auto call) {
                try {
                    platform::PostToUiThread(call);
                } catch (const std::exception&) {
                    ++round.thrownByPosts;
                }
            };
            post([] { throw std::runtime_error("eins"); });
            post([&pending] { pending = true; }); // runs once the error is kept
            // The UI thread takes posted calls when the worker is about to block, as a download
            // does before it waits for the network. The posts made while the error is pending go
            // on as before.
            NoticeBlockingWait();
            if (!SpinUntil([&] { return pending.load(); }, 5000ms)) {
                round.thrownByWait = "the calls did not run: ";
            }
            post([] { throw std::runtime_error("zwei"); });
            post([] {});
            try {
                if (i == 0) {
                    platform::WaitForPostedUiCall();
                } else {
                    platform::CallOnUiThread([] {});
                }
            } catch (const std::runtime_error& error) {
                round.thrownByWait += error.what();
            }
            try {
                platform::WaitForPostedUiCall();
                platform::CallOnUiThread([&round] { ++round.laterCallsRan; });
                platform::WaitForPostedUiCall();
            } catch (const std::exception&) {
                ++round.thrownAfterwards;
            }
        }
        finished = true;
    });
    EXPECT_TRUE(test::WaitFor([&] { return finished.load(); }));
    worker.join();
    for (const Round& round : rounds) {
        EXPECT_EQ(round.thrownByPosts, 0);
        EXPECT_EQ(round.thrownByWait, "eins");
        EXPECT_EQ(round.thrownAfterwards, 0);
        EXPECT_EQ(round.laterCallsRan, 1);
    }
}

// A worker runs ahead of a UI thread that serves nothing by exactly the ring of posted calls:
// the post after it waits for the oldest. Served again, the UI thread runs every call in order,
// and the last one's error reaches the worker's wait.
TEST(UiHandoff, PostedCallsRunAheadByTheRingAndNoFurtherAndKeepTheirOrder) {
    constexpr int kCalls = 3 * static_cast<int>(platform::kUiPostedCallsAhead) + 5;
    constexpr int kFailing = kCalls - 1; // the last: no later post finds it
    CallLog log;
    std::atomic<int> returned{0};
    std::atomic<bool> caught{false};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        for (int i = 0; i < kCalls; ++i) {
            platform::PostToUiThread([&log, i] {
                log.allOnUiThread = log.allOnUiThread && platform::IsUiThread();
                log.values.push_back(i);
                if (i == kFailing) {
                    throw std::runtime_error("kaputt");
                }
            });
            returned.fetch_add(1);
        }
        try {
            platform::WaitForPostedUiCall();
        } catch (const std::runtime_error&) {
            caught = true;
        }
        finished = true;
    });
    // Not serving: the worker's posts return until the ring is full, and then no further.
    int seen = -1;
    for (auto end = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(100ms);
        const int now = returned.load();
        if (now == seen) {
            break;
        }
        seen = now;
    }
    EXPECT_EQ(returned.load(), static_cast<int>(platform::kUiPostedCallsAhead));
    EXPECT_TRUE(log.values.empty());

    EXPECT_TRUE(test::WaitFor([&] { return finished.load(); }));
    worker.join();
    EXPECT_EQ(log.values, Iota(kCalls));
    EXPECT_TRUE(log.allOnUiThread);
    EXPECT_TRUE(caught.load());
}

// The posted call's place is in the worker's ring, which goes with the thread, so the thread must
// not end before the UI thread is done with it.
TEST(UiHandoff, AWorkerThatEndsWithAPostedCallWaitsForIt) {
    struct Shared {
        pthread_t worker{};
        std::atomic<bool> ran{false};
        std::atomic<bool> workerAliveWhileItRan{false};
    } shared;
    const auto body = [](void* argument) -> void* {
        auto* s = static_cast<Shared*>(argument);
        platform::PostToUiThread([s] {
            std::this_thread::sleep_for(100ms); // time enough for a thread that did not wait to end
            s->workerAliveWhileItRan = pthread_tryjoin_np(s->worker, nullptr) == EBUSY;
            s->ran = true;
        });
        return nullptr; // ends with the call pending
    };
    ASSERT_EQ(pthread_create(&shared.worker, nullptr, body, &shared), 0);
    EXPECT_TRUE(test::WaitFor([&] { return shared.ran.load(); }));
    if (shared.workerAliveWhileItRan.load()) {
        pthread_join(shared.worker, nullptr);
    }
    EXPECT_TRUE(shared.workerAliveWhileItRan.load());
}

// The ring of a thread's posted calls is made at the thread's first post, not given to every
// thread: the program's own thread-local storage, which every thread that the process starts
// gets zeroed (libcurl's resolver starts one per look-up), holds less than a ring would take.
TEST(UiHandoff, AThreadIsGivenNoRingUntilItPosts) {
    std::size_t ownStorage = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type == PT_TLS) {
                    *static_cast<std::size_t*>(data) = info->dlpi_phdr[i].p_memsz;
                }
            }
            return 1; // the first module is the program itself
        },
        &ownStorage);
    EXPECT_LT(ownStorage, platform::kUiPostedCallsAhead * 64); // a line per place, at the least
}

// Without memory for the ring, a thread's first post throws and hands nothing over: the call
// never runs, and the thread's next waited call does not wait for it. The next post that finds
// memory makes the ring.
TEST(UiHandoff, AFirstPostWithoutMemoryForItsRingThrowsAndHandsNothingOver) {
    std::atomic<bool> thrown{false};
    std::atomic<bool> refusedRan{false};
    std::atomic<bool> waitedRan{false};
    std::atomic<bool> laterRan{false};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        test::FailAlignedArraysOnThisThread(true);
        try {
            platform::PostToUiThread([&refusedRan] { refusedRan = true; });
        } catch (const std::bad_alloc&) {
            thrown = true;
        }
        test::FailAlignedArraysOnThisThread(false);
        platform::CallOnUiThread([&waitedRan] { waitedRan = true; });
        platform::PostToUiThread([&laterRan] { laterRan = true; });
        platform::WaitForPostedUiCall();
        finished = true;
    });
    EXPECT_TRUE(test::WaitFor([&] { return finished.load(); }));
    worker.join();
    EXPECT_TRUE(thrown.load());
    EXPECT_FALSE(refusedRan.load());
    EXPECT_TRUE(waitedRan.load());
    EXPECT_TRUE(laterRan.load());
}

// The UI thread sits in a modal dialog's loop, opened by a UI handler or by a call that a worker
// handed over (as a message box from the worker is); another worker's calls are served in it,
// and its last call closes the dialog.
class UiHandoffNested : public ::testing::TestWithParam<bool> {};

TEST_P(UiHandoffNested, CallsAreServedInsideAModalLoop) {
    const bool openedByWorkerCall = GetParam();
    constexpr int kCalls = 500;
    QDialog dialog;
    QTimer::singleShot(20s, &dialog, &QDialog::reject); // bound: a lost call would hang here
    CallLog log;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    int result = -1;
    std::thread caller([&] {
        while (!started.load()) {
            std::this_thread::sleep_for(1ms);
        }
        for (int i = 0; i < kCalls; ++i) {
            LogCall(log, i);
        }
        platform::CallOnUiThread([&] { dialog.accept(); });
        finished = true;
    });
    // The caller begins once the modal loop runs.
    auto runDialog = [&] {
        QTimer::singleShot(0, &dialog, [&] { started = true; });
        result = dialog.exec();
    };
    if (openedByWorkerCall) {
        std::thread opener([&] { platform::CallOnUiThread(runDialog); });
        EXPECT_TRUE(test::WaitFor([&] { return result != -1; }, 30s));
        opener.join();
    } else {
        runDialog();
    }
    EXPECT_TRUE(test::WaitFor([&] { return finished.load(); }));
    caller.join();
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_TRUE(log.allOnUiThread);
    EXPECT_EQ(log.values, Iota(kCalls));
}

INSTANTIATE_TEST_SUITE_P(OpenedBy, UiHandoffNested, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WorkerCall" : "UiHandler"; });

TEST(UiHandoff, ServeUiCallsForServesCallsAndNoOtherEvent) {
    constexpr int kCalls = 1000;
    CallLog log;
    std::atomic<bool> finished{false};
    bool otherEventRan = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { otherEventRan = true; }, Qt::QueuedConnection);
    std::thread worker([&] {
        for (int i = 0; i < kCalls; ++i) {
            LogCall(log, i);
        }
        finished = true;
    });
    for (int round = 0; round < 300 && !finished.load(); ++round) {
        platform::ServeUiCallsFor(100ms);
    }
    const bool done = finished.load();
    EXPECT_FALSE(otherEventRan);
    if (!done) {
        test::WaitFor([&] { return finished.load(); });
    }
    worker.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(log.allOnUiThread);
    EXPECT_EQ(log.values, Iota(kCalls));
    EXPECT_TRUE(test::WaitFor([&] { return otherEventRan; }));
}

} // namespace
