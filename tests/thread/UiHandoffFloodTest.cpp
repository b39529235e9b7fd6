// The handoff's sleeping paths under a long flood of posted calls: a worker that runs its ring
// full waits for the UI thread's count of calls run, and the UI thread, served calls, wakes it;
// the UI thread that runs out of calls goes idle or to sleep, and the worker's next call wakes
// it. Spin times down to none send either side to sleep on every wait, and random pauses on
// both sides move which one comes first. A wake-up lost between a side's store and its load of
// the other's shows as a stall: a whole watch interval in which no call runs.
#include "UiHandoff.h"
#include "WaitFor.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

void BusyWait(std::chrono::nanoseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
    }
}

struct PairCase {
    const char* name;
    std::chrono::nanoseconds uiSpin; // negative: the default
    std::chrono::nanoseconds workerSpin;
    bool serveFor;                        // the UI thread in ServeUiCallsFor, else its event loop
    std::chrono::nanoseconds uiPause;     // longest pause inside a call
    std::chrono::nanoseconds workerPause; // longest pause between two posts
    int waitedEvery;                      // one call in so many is waited for
};

void PrintTo(const PairCase& c, std::ostream* os) {
    *os << c.name;
}

// What the calls saw, on the UI thread.
struct Shared {
    std::atomic<long> ran{0};
    std::atomic<bool> finished{false};
    std::vector<int> values;
};

class UiHandoffPairs : public ::testing::TestWithParam<PairCase> {};

TEST_P(UiHandoffPairs, NoWakeUpIsLostWhenTheRingRunsFull) {
    const PairCase& c = GetParam();
    constexpr int kCalls = 200000;
    platform::SetHandoffSpinForTesting(c.uiSpin, c.workerSpin);
    auto shared = std::make_shared<Shared>();
    shared->values.reserve(kCalls);

    std::thread worker([shared, c] {
        std::minstd_rand random(7);
        const auto pause = [&random](std::chrono::nanoseconds longest) {
            return longest.count() > 0
                       ? std::chrono::nanoseconds(random() % static_cast<unsigned>(longest.count()))
                       : 0ns;
        };
        for (int i = 0; i < kCalls; ++i) {
            // Bursts of posts that fill the ring, then quiet stretches that let the UI side
            // run out of calls and sleep.
            if (random() % 256 == 0) {
                BusyWait(pause(c.workerPause) * 64);
            } else if (random() % 8 == 0) {
                BusyWait(pause(c.workerPause));
            }
            const auto inCall = random() % 16 == 0 ? pause(c.uiPause) : 0ns;
            const auto call = [shared = shared.get(), i, inCall] {
                shared->values.push_back(i);
                shared->ran.fetch_add(1, std::memory_order_relaxed);
                BusyWait(inCall);
            };
            if (c.waitedEvery > 0 && i % c.waitedEvery == 0) {
                platform::CallOnUiThread(call);
            } else {
                platform::PostToUiThread(call);
            }
        }
        platform::WaitForPostedUiCall();
        shared->finished.store(true);
    });

    // Stalled: no call has run for a whole watch interval while the worker still runs. The
    // watch never serves calls itself, so it cannot hide a lost wake-up.
    constexpr auto kWatch = 2000ms;
    constexpr auto kLook = 20ms;
    bool stalled = false;
    long seen = -1;
    auto lastProgress = std::chrono::steady_clock::now();
    const auto over = [&] {
        if (shared->finished.load()) {
            return true;
        }
        const long now = shared->ran.load();
        if (now != seen) {
            seen = now;
            lastProgress = std::chrono::steady_clock::now();
            return false;
        }
        stalled = std::chrono::steady_clock::now() - lastProgress >= kWatch;
        return stalled;
    };
    if (c.serveFor) {
        while (!over()) {
            platform::ServeUiCallsFor(kLook);
        }
    } else {
        QEventLoop loop;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &loop, [&] {
            if (over()) {
                loop.quit();
            }
        });
        look.start(kLook);
        loop.exec();
    }

    EXPECT_FALSE(stalled) << "stalled after " << shared->ran.load() << " calls";
    if (stalled) {
        // Let a stuck worker finish if it can; never wait on it without a bound.
        test::WaitFor([&] { return shared->finished.load(); }, 2s);
    }
    if (shared->finished.load()) {
        worker.join();
    } else {
        worker.detach();
        return;
    }
    platform::SetHandoffSpinForTesting(-1ns, -1ns);
    ASSERT_EQ(shared->values.size(), static_cast<std::size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_EQ(shared->values[static_cast<std::size_t>(i)], i);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Timings, UiHandoffPairs,
    ::testing::Values(PairCase{"NoSpinSlowUiEventLoop", 0ns, 0ns, false, 20us, 1us, 0},
                      PairCase{"NoSpinSlowUiServe", 0ns, 0ns, true, 20us, 1us, 0},
                      PairCase{"NoSpinSlowWorkerEventLoop", 0ns, 0ns, false, 1us, 20us, 0},
                      PairCase{"NoSpinSlowWorkerServe", 0ns, 0ns, true, 1us, 20us, 0},
                      PairCase{"ShortSpinEventLoop", 1us, 1us, false, 5us, 5us, 0},
                      PairCase{"ShortSpinServeWithWaitedCalls", 1us, 1us, true, 5us, 5us, 97},
                      PairCase{"NoSpinEventLoopWithWaitedCalls", 0ns, 0ns, false, 5us, 5us, 131},
                      PairCase{"DefaultSpinEventLoop", -1ns, -1ns, false, 20us, 20us, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
