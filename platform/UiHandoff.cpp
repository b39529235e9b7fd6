#include "UiHandoff.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

// How the two sides meet.
//
// A worker links its call into a queue, counts it in m_pending and then looks at m_uiState to
// learn whether the UI thread will find the call by itself (it is spinning), has to be woken
// from ServeUiCallsFor (it is sleeping on m_uiWake) or has to be woken from its event loop (a
// queued call on the application object, posted only when none is on its way). It then spins on
// its call's `done` for a while and after that sleeps on m_doneSeq.
//
// The UI thread, woken, serves calls for as long as they come back to back and at most for a
// budget of a few milliseconds; after its last call it keeps looking for a further one for a
// few tens of microseconds, then returns to whatever loop it came from.
//
// Both hand-overs are a store followed by a load on each side: the worker counts its call and
// then reads the UI state, the UI thread leaves the spinning state and then reads the count; the
// UI thread marks a call done and then reads the count of sleeping workers, the worker counts
// itself as sleeping and then reads `done`. With release stores and acquire loads both sides
// could read the old value and both sleep for ever. All four operations of each pair are
// sequentially consistent, which puts them into one order that both sides agree on.

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long the UI thread serves calls that keep coming before it lets input and painting in.
constexpr std::chrono::microseconds kServeBudget{3000};
constexpr std::chrono::nanoseconds kDefaultUiSpin = std::chrono::microseconds(30);
constexpr std::chrono::nanoseconds kDefaultWorkerSpin = std::chrono::microseconds(50);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// Spinning only helps when the other side runs at the same time.
std::chrono::nanoseconds SpinDefault(std::chrono::nanoseconds spin) {
    return std::thread::hardware_concurrency() > 1 ? spin : std::chrono::nanoseconds(0);
}

struct Request {
    void (*fn)(void*) = nullptr;
    void* context = nullptr;
    Request* next = nullptr;
    std::exception_ptr error;
    std::atomic<bool> done{false};
};

enum UiState : int {
    kIdle,     // in an event loop or busy elsewhere: needs a posted wake-up
    kSpinning, // looking for calls: finds a new one by itself
    kSleeping, // in ServeUiCallsFor, asleep on m_uiWake
};

class Handoff {
public:
    // Never destroyed: a detached worker may still hand over a call while the program ends.
    static Handoff& instance() {
        static Handoff* handoff = new Handoff;
        return *handoff;
    }

    void setSpin(std::chrono::nanoseconds uiSpin, std::chrono::nanoseconds workerSpin) {
        m_uiSpinNs.store(uiSpin.count() < 0 ? SpinDefault(kDefaultUiSpin).count() : uiSpin.count());
        m_workerSpinNs.store(workerSpin.count() < 0 ? SpinDefault(kDefaultWorkerSpin).count()
                                                    : workerSpin.count());
    }

    // Worker side: hand over `request` and wait until it has been carried out.
    void call(Request& request) {
        {
            std::lock_guard lock(m_mutex);
            (m_tail != nullptr ? m_tail->next : m_head) = &request;
            m_tail = &request;
            m_pending.fetch_add(1, std::memory_order_seq_cst);
        }
        switch (m_uiState.load(std::memory_order_seq_cst)) {
        case kSpinning:
            break;
        case kSleeping:
            m_uiWake.notify_one();
            break;
        default:
            postWake();
            break;
        }
        waitDone(request);
        if (request.error) {
            std::rethrow_exception(request.error);
        }
    }

    // UI side: everything that arrives within `timeout`, sleeping while nothing does.
    void serveFor(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            serveBurst(deadline);
            if (Clock::now() >= deadline) {
                break;
            }
            std::unique_lock lock(m_mutex);
            m_uiState.store(kSleeping, std::memory_order_seq_cst);
            m_uiWake.wait_until(lock, deadline, [&] { return m_head != nullptr; });
            m_uiState.store(kIdle, std::memory_order_seq_cst);
        }
        // A call that came in after the last look is served from the event loop.
        if (m_pending.load(std::memory_order_seq_cst) != 0) {
            postWake();
        }
    }

private:
    Handoff() { setSpin(std::chrono::nanoseconds(-1), std::chrono::nanoseconds(-1)); }

    // UI side, from the event loop: one burst, and another one after the waiting events if the
    // budget ran out while calls were still coming.
    void onWake() {
        m_wakePosted.store(false, std::memory_order_seq_cst);
        if (serveBurst(Clock::now() + kServeBudget)) {
            postWake();
        }
    }

    void postWake() {
        if (m_wakePosted.exchange(true, std::memory_order_seq_cst)) {
            return;
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) {
            m_wakePosted.store(false);
            return;
        }
        QMetaObject::invokeMethod(
            app, [this] { onWake(); }, Qt::QueuedConnection);
    }

    // Serves calls until none has come for the UI spin time, or until `end`. Leaves the UI state
    // idle. Returns true if it stopped at `end`, when further calls may be waiting.
    bool serveBurst(Clock::time_point end) {
        m_uiState.store(kSpinning, std::memory_order_seq_cst);
        const auto spin = std::chrono::nanoseconds(m_uiSpinNs.load(std::memory_order_relaxed));
        auto lastCall = Clock::now();
        for (;;) {
            if (Request* request = pop()) {
                run(*request);
                lastCall = Clock::now();
                if (lastCall >= end) {
                    m_uiState.store(kIdle, std::memory_order_seq_cst);
                    return true;
                }
                continue;
            }
            const auto now = Clock::now();
            if (now - lastCall < spin && now < end) {
                CpuRelax();
                continue;
            }
            // Stop spinning, then look once more: a worker that read "spinning" has counted its
            // call before, and one that counts it after will read "idle" and wake us.
            m_uiState.store(kIdle, std::memory_order_seq_cst);
            if (m_pending.load(std::memory_order_seq_cst) == 0) {
                return false;
            }
            if (now >= end) {
                return true;
            }
            m_uiState.store(kSpinning, std::memory_order_seq_cst);
        }
    }

    Request* pop() {
        if (m_pending.load(std::memory_order_seq_cst) == 0) {
            return nullptr;
        }
        std::lock_guard lock(m_mutex);
        Request* request = m_head;
        if (request != nullptr) {
            m_head = request->next;
            if (m_head == nullptr) {
                m_tail = nullptr;
            }
            m_pending.fetch_sub(1, std::memory_order_relaxed);
        }
        return request;
    }

    void run(Request& request) {
        // The call may run a nested event loop (a modal box); calls from other threads must be
        // able to wake that loop meanwhile.
        m_uiState.store(kIdle, std::memory_order_seq_cst);
        try {
            request.fn(request.context);
        } catch (...) {
            request.error = std::current_exception();
        }
        m_uiState.store(kSpinning, std::memory_order_seq_cst);
        // The request lives on the worker's stack: `done` is the last access to it.
        request.done.store(true, std::memory_order_seq_cst);
        if (m_sleepingWorkers.load(std::memory_order_seq_cst) != 0) {
            m_doneSeq.fetch_add(1, std::memory_order_seq_cst);
            m_doneSeq.notify_all();
        }
    }

    void waitDone(Request& request) {
        const auto spin = std::chrono::nanoseconds(m_workerSpinNs.load(std::memory_order_relaxed));
        if (spin.count() > 0) {
            const auto end = Clock::now() + spin;
            do {
                for (int i = 0; i < 16; ++i) {
                    if (request.done.load(std::memory_order_acquire)) {
                        return;
                    }
                    CpuRelax();
                }
            } while (Clock::now() < end);
        }
        m_sleepingWorkers.fetch_add(1, std::memory_order_seq_cst);
        for (;;) {
            const std::uint32_t seq = m_doneSeq.load(std::memory_order_seq_cst);
            if (request.done.load(std::memory_order_seq_cst)) {
                break;
            }
            m_doneSeq.wait(seq, std::memory_order_seq_cst);
        }
        m_sleepingWorkers.fetch_sub(1, std::memory_order_seq_cst);
    }

    std::mutex m_mutex; // guards the queue; m_uiWake sleeps on it
    Request* m_head = nullptr;
    Request* m_tail = nullptr;
    std::atomic<std::uint32_t> m_pending{0}; // calls in the queue
    std::condition_variable m_uiWake;
    std::atomic<int> m_uiState{kIdle};
    std::atomic<bool> m_wakePosted{false};
    std::atomic<std::uint32_t> m_sleepingWorkers{0};
    std::atomic<std::uint32_t> m_doneSeq{0}; // bumped when a call is done while workers sleep
    std::atomic<std::int64_t> m_uiSpinNs{0};
    std::atomic<std::int64_t> m_workerSpinNs{0};
};

} // namespace

bool IsUiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void CallOnUiThread(void (*fn)(void*), void* context) {
    if (QCoreApplication::instance() == nullptr || IsUiThread()) {
        fn(context);
        return;
    }
    Request request;
    request.fn = fn;
    request.context = context;
    Handoff::instance().call(request);
}

void ServeUiCallsFor(std::chrono::milliseconds timeout) {
    Handoff::instance().serveFor(timeout);
}

void SetHandoffSpinForTesting(std::chrono::nanoseconds uiSpin,
                              std::chrono::nanoseconds workerSpin) {
    Handoff::instance().setSpin(uiSpin, workerSpin);
}

} // namespace platform
