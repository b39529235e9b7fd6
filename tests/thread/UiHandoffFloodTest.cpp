// The handoff under a long flood, one table of timings: workers hand over calls back to back,
// waited for, posted, or both at random, with random pauses on both sides, while the UI thread
// waits in its event loop (where it is also busy elsewhere at random moments, and some calls
// open a nested loop) or in ServeUiCallsFor. Bursts of posts run a worker's ring full, so that it
// waits for the UI thread's count of calls run; quiet stretches let the UI thread run out of
// calls and go idle or to sleep, so that the worker's next call must wake it. Spin times from the
// defaults down to none send either side to sleep on every wait, and the pauses move which side
// comes first. A wake-up lost between a side's store and its load of the other's shows as a
// stall: a whole watch interval in which no call runs while a worker still hands calls over. The
// watch never serves calls itself, so it cannot hide one. Every call runs on the UI thread, once,
// in its worker's order.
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

// How the UI thread waits for calls.
enum class UiSide { EventLoop, ServeUiCallsFor };

// Which calls a worker waits for.
enum class Calls {
    Waited,     // every call
    HalfPosted, // about half, at random; the other half is posted
    Posted,     // none, but one in `waitedEvery` when that is not 0
};

struct FloodCase {
    const char* name;
    std::chrono::nanoseconds uiSpin; // negative: the default
    std::chrono::nanoseconds workerSpin;
    UiSide uiSide;
    int workers;
    int calls;                            // per worker
    std::chrono::nanoseconds callPause;   // longest time a call takes (one call in four)
    std::chrono::nanoseconds workerPause; // longest pause before a call (one call in four)
    Calls kind;
    int waitedEvery = 0;
};

void PrintTo(const FloodCase& c, std::ostream* os) {
    *os << c.name;
}

// A random span below `longest`, or none.
std::chrono::nanoseconds Below(std::minstd_rand& random, std::chrono::nanoseconds longest) {
    return longest.count() > 0
               ? std::chrono::nanoseconds(random() % static_cast<unsigned>(longest.count()))
               : 0ns;
}

// What the calls saw, on the UI thread.
struct FloodState {
    std::atomic<long> ran{0};
    std::atomic<int> finished{0};
    std::vector<std::vector<int>> values; // per worker
    bool allOnUiThread = true;
};

// One worker's calls.
void Flood(FloodState* state, const FloodCase& c, int worker) {
    std::minstd_rand random(static_cast<unsigned>(1234 + worker));
    for (int i = 0; i < c.calls; ++i) {
        if (random() % 256 == 0) {
            BusyWait(Below(random, c.workerPause) * 64); // a quiet stretch
        } else if (random() % 4 == 0) {
            BusyWait(Below(random, c.workerPause));
        }
        const auto callTime = random() % 4 == 0 ? Below(random, c.callPause) : 0ns;
        const bool nested = c.uiSide == UiSide::EventLoop && random() % 64 == 0;
        const auto call = [state, worker, i, callTime, nested] {
            state->allOnUiThread = state->allOnUiThread && platform::IsUiThread();
            state->values[static_cast<std::size_t>(worker)].push_back(i);
            state->ran.fetch_add(1, std::memory_order_relaxed);
            BusyWait(callTime);
            if (nested) {
                QCoreApplication::processEvents();
            }
        };
        bool waited = true;
        switch (c.kind) {
        case Calls::Waited:
            break;
        case Calls::HalfPosted:
            waited = random() % 2 == 0;
            break;
        case Calls::Posted:
            waited = c.waitedEvery > 0 && i % c.waitedEvery == 0;
            break;
        }
        if (waited) {
            platform::CallOnUiThread(call);
        } else {
            platform::PostToUiThread(call);
        }
    }
    platform::WaitForPostedUiCall();
    state->finished.fetch_add(1);
}

class UiHandoffFlood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(UiHandoffFlood, NoCallIsLostOrReordered) {
    const FloodCase& c = GetParam();
    struct SpinDefaults {
        ~SpinDefaults() { platform::SetHandoffSpinForTesting(-1ns, -1ns); }
    } restore;
    platform::SetHandoffSpinForTesting(c.uiSpin, c.workerSpin);
    auto state = std::make_shared<FloodState>();
    state->values.resize(static_cast<std::size_t>(c.workers));
    for (auto& values : state->values) {
        values.reserve(static_cast<std::size_t>(c.calls));
    }
    std::vector<std::thread> workers;
    for (int w = 0; w < c.workers; ++w) {
        workers.emplace_back([state, c, w] { Flood(state.get(), c, w); });
    }

    constexpr auto kWatch = 2000ms;
    constexpr auto kLook = 20ms;
    bool stalled = false;
    long seen = -1;
    auto lastProgress = std::chrono::steady_clock::now();
    const auto allFinished = [&] { return state->finished.load() == c.workers; };
    const auto over = [&] {
        if (allFinished()) {
            return true;
        }
        const long now = state->ran.load();
        if (now != seen) {
            seen = now;
            lastProgress = std::chrono::steady_clock::now();
            return false;
        }
        stalled = std::chrono::steady_clock::now() - lastProgress >= kWatch;
        return stalled;
    };
    if (c.uiSide == UiSide::ServeUiCallsFor) {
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
        // The UI thread is busy elsewhere now and then, without serving calls.
        std::minstd_rand random(99);
        QTimer busy;
        QObject::connect(&busy, &QTimer::timeout, &loop,
                         [&] { BusyWait(Below(random, c.callPause)); });
        busy.start(1);
        loop.exec();
    }

    EXPECT_FALSE(stalled) << "hand-over stalled after " << state->ran.load() << " calls";
    if (stalled) {
        // Let stuck workers finish if they can; never wait on them without a bound.
        platform::ServeUiCallsFor(500ms);
        test::WaitFor(allFinished, 2s);
    }
    for (auto& worker : workers) {
        if (allFinished()) {
            worker.join();
        } else {
            worker.detach();
        }
    }
    if (!allFinished()) {
        return;
    }
    EXPECT_TRUE(state->allOnUiThread);
    const std::vector<int> expected = [&] {
        std::vector<int> values(static_cast<std::size_t>(c.calls));
        for (int i = 0; i < c.calls; ++i) {
            values[static_cast<std::size_t>(i)] = i;
        }
        return values;
    }();
    for (const auto& values : state->values) {
        EXPECT_TRUE(values == expected)
            << "calls lost or reordered: " << values.size() << " of " << c.calls << " ran";
    }
}

// name, UI spin, worker spin, UI side, workers, calls each, longest call, longest pause, kind.
constexpr auto kLoop = UiSide::EventLoop;
constexpr auto kServe = UiSide::ServeUiCallsFor;
INSTANTIATE_TEST_SUITE_P(
    Timings, UiHandoffFlood,
    ::testing::Values(
        // Waited calls from one or two workers.
        FloodCase{"WaitedDefaultSpinEventLoop", -1ns, -1ns, kLoop, 1, 100000, 40us, 40us,
                  Calls::Waited},
        FloodCase{"WaitedDefaultSpinServe", -1ns, -1ns, kServe, 1, 100000, 40us, 40us,
                  Calls::Waited},
        FloodCase{"WaitedShortSpinEventLoop", 2us, 2us, kLoop, 2, 100000, 4us, 4us, Calls::Waited},
        FloodCase{"WaitedShortSpinOneWorkerEventLoop", 2us, 2us, kLoop, 1, 40000, 4us, 4us,
                  Calls::Waited},
        FloodCase{"WaitedShortSpinServe", 2us, 2us, kServe, 2, 100000, 4us, 4us, Calls::Waited},
        FloodCase{"WaitedNoSpinEventLoop", 0ns, 0ns, kLoop, 2, 20000, 2us, 2us, Calls::Waited},
        FloodCase{"WaitedNoSpinServe", 0ns, 0ns, kServe, 2, 20000, 2us, 2us, Calls::Waited},
        // Waited and posted calls mixed.
        FloodCase{"HalfPostedDefaultSpinEventLoop", -1ns, -1ns, kLoop, 1, 100000, 40us, 40us,
                  Calls::HalfPosted},
        FloodCase{"HalfPostedShortSpinServe", 2us, 2us, kServe, 2, 100000, 4us, 4us,
                  Calls::HalfPosted},
        FloodCase{"HalfPostedNoSpinEventLoop", 0ns, 0ns, kLoop, 2, 20000, 2us, 2us,
                  Calls::HalfPosted},
        // Posted calls that run the ring full: a slow UI thread, a slow worker, both.
        FloodCase{"PostedNoSpinSlowUiEventLoop", 0ns, 0ns, kLoop, 1, 200000, 20us, 1us,
                  Calls::Posted},
        FloodCase{"PostedNoSpinSlowUiServe", 0ns, 0ns, kServe, 1, 200000, 20us, 1us, Calls::Posted},
        FloodCase{"PostedNoSpinSlowWorkerEventLoop", 0ns, 0ns, kLoop, 1, 200000, 1us, 20us,
                  Calls::Posted},
        FloodCase{"PostedNoSpinSlowWorkerServe", 0ns, 0ns, kServe, 1, 200000, 1us, 20us,
                  Calls::Posted},
        FloodCase{"PostedShortSpinEventLoop", 1us, 1us, kLoop, 1, 200000, 5us, 5us, Calls::Posted},
        FloodCase{"PostedShortSpinServeWithWaitedCalls", 1us, 1us, kServe, 1, 200000, 5us, 5us,
                  Calls::Posted, 97},
        FloodCase{"PostedNoSpinEventLoopWithWaitedCalls", 0ns, 0ns, kLoop, 1, 200000, 5us, 5us,
                  Calls::Posted, 131},
        FloodCase{"PostedDefaultSpinEventLoop", -1ns, -1ns, kLoop, 1, 200000, 20us, 20us,
                  Calls::Posted}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
