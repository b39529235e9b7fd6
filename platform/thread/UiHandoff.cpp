#include "UiHandoff.h"

#include "WaitNotice.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>

#include <sched.h>
#include <sys/eventfd.h>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#endif
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

// The protocol.
//
// Calls. A worker (any thread but the UI thread) hands a waited call over in the slot, which a
// spinning UI thread keeps reading, when the slot is free, and else in a place on its own stack;
// it hands a posted call over in the next place of its ring of kUiPostedCallsAhead places, which
// its first post makes and which is its own until it ends. Places reach the UI thread on m_top,
// the stack that all workers share; a worker pushes its posted calls in chains (handOver). The
// UI thread takes the slot's call first, else the whole stack, which it keeps in arrival order
// (pop). It copies a call out of its place before it runs it (the place is free from then on),
// runs it and counts it in its worker's CallsRun line (run).
//
// Who writes what, each side on cache lines of its own. A worker writes a place until it hands
// it over; the UI thread reads it from then on, until it has copied the call out. Into a worker's
// memory the UI thread writes only that worker's CallsRun line: `ran`, and `error` when a call
// threw, which the worker reads; and the `next` links of the places that it relinks in arrival
// order when it takes more calls at once than m_takenOrder holds (pop).
//
// Who waits on what. A worker waits only for its `ran`: a waited call first until every earlier
// call has run (ran == handed), then hands over and waits until it has run too; a post into a
// full ring until handed - ran < kUiPostedCallsAhead; a thread that ends until ran == handed,
// as its places go with it (~ThreadCalls). It looks for `ran` for a while (spinUntilRun) and
// then sleeps on m_wakeSeq, counted in m_sleepingWorkers (sleepUntilRun). The UI thread looks
// for calls in bursts (serveBurst), each begun by onWake from its event loop or by
// ServeUiCallsFor. Between bursts it waits in its event loop for m_wakeFd, or for a queued call
// where its event dispatcher does not watch m_wakeFd yet (postWake); in ServeUiCallsFor it
// sleeps on m_uiWake. A worker makes sure that the UI thread will look (makeSureUiLooks), and
// the UI thread wakes sleeping workers as it counts a call (countRun).
//
// Which operations pair. Each pair is a store followed by a load on either side, all four
// sequentially consistent, so that one of the two sides sees the other's store:
//   hand-over:  worker pushes (m_top) or fills the slot, then reads m_uiState (makeUiThreadLook);
//               UI thread stores m_uiState idle, then reads m_top and the slot (stopSpinning).
//   event loop: worker pushes or fills the slot, then reads m_wakePosted (postWake);
//               UI thread stores m_wakePosted false (onWake), then reads m_top and the slot in
//               the burst's stopSpinning. The burst's acquire reads before that (takeNext) may
//               miss a call; stopSpinning's loads, which close the pair, may not.
//   completion: UI thread stores `ran`, then reads m_sleepingWorkers (countRun);
//               worker adds itself to m_sleepingWorkers, then reads `ran` (sleepUntilRun).
// ServeUiCallsFor's sleep pairs under m_mutex instead. The network-wait notice and m_uiCpu are
// hints, relaxed: nothing waits on them.
//
// A call that opens a nested event loop leaves the spinning state when that loop is about to
// wait (onEventLoopWaits); the nested loop serves further calls in the same arrival order.

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLine = 64;
constexpr unsigned kRing = kUiPostedCallsAhead;
// The posts of one batch (makeSureUiLooks): one wake-up of the UI thread takes that many.
constexpr std::uint32_t kPostsPerLook = kRing / 2;

// How long the UI thread serves calls that keep coming before it lets input and painting in. On
// one CPU a burst keeps the worker from running too: a shorter budget keeps input's wait as short.
constexpr std::chrono::microseconds kServeBudget{3000};
constexpr std::chrono::microseconds kOneCpuServeBudget{1000};
// How long each side looks for the other before it sleeps: fixed, as neither side judges from how
// long calls took, which would count the other side's wake-ups as the worker's pace. The UI
// thread's after a waited call (spinAfter); the worker's long enough to cover the UI thread's
// wake-up from its event loop on a virtual machine (spinUntilRun).
constexpr std::chrono::nanoseconds kDefaultUiSpin = std::chrono::microseconds(150);
constexpr std::chrono::nanoseconds kDefaultWorkerSpin = std::chrono::microseconds(100);
// How long a worker yields to the UI thread on the CPU they share, while the process may use
// more, before it sleeps once so that its wake-up places it on a free CPU.
constexpr std::chrono::microseconds kSharedCpuSleepAfter{500};
// How many looks a spinning side makes between two readings of the clock, pausing; a side that
// yields reads it after every look, as a yield costs more than a reading.
constexpr int kUiLooksPerClockReading = 8;
constexpr int kWorkerLooksPerClockReading = 16;

// ---- Waiting primitives ----------------------------------------------------------------------

// The CPUs this process may run on: its affinity mask, which taskset or a container's cpuset
// may narrow to fewer than the machine has.
unsigned UsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::thread::hardware_concurrency();
}

// One look of a spinning side: a pause, or a yield to the other side on the same CPU.
inline void Relax(bool yield) {
    if (yield) {
        sched_yield();
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// Sleeps while `word` holds `value`. The futex itself: the standard library's wait yields a few
// times before it sleeps, system calls that a wake-up from the event loop does not need.
void SleepWhile(std::atomic<std::uint32_t>& word, std::uint32_t value) {
#if defined(__linux__)
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
            nullptr, 0);
#else
    word.wait(value, std::memory_order_seq_cst);
#endif
}

// Wakes everyone who sleeps on `word`.
void WakeAll(std::atomic<std::uint32_t>& word) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX,
            nullptr, nullptr, 0);
#else
    word.notify_all();
#endif
}

// ---- The network-wait notice -------------------------------------------------------------------

// Raised by a worker that is about to block until the network brings data (its next call is far
// away); lowered by the UI thread when it has seen it, and by the worker as it hands its next
// call over, when that wait is behind it. A hint, relaxed: it pairs with nothing.
alignas(kLine) std::atomic<bool> g_networkWaitAhead{false};

// Worker. Read first, so that the line the UI thread keeps reading is written only when the
// notice stands.
void WithdrawNetworkWaitNotice() {
    if (g_networkWaitAhead.load(std::memory_order_relaxed)) {
        g_networkWaitAhead.store(false, std::memory_order_relaxed);
    }
}

// UI thread: whether a worker has given notice, forgetting it.
bool TakeNetworkWaitNotice() {
    if (!g_networkWaitAhead.load(std::memory_order_relaxed)) {
        return false;
    }
    g_networkWaitAhead.store(false, std::memory_order_relaxed);
    return true;
}

// ---- Calls and where they wait ---------------------------------------------------------------

// What the UI thread has done of one worker's calls; written by the UI thread alone.
struct alignas(kLine) CallsRun {
    // Calls run so far. Stored by countRun, then m_sleepingWorkers read; pairs with the worker's
    // m_sleepingWorkers increment followed by its load of `ran` (both sides seq_cst).
    std::atomic<std::uint32_t> ran{0};
    std::exception_ptr error; // the first that a call threw, until the worker throws it
};

// One call: fn on `context`, which points at `copy` when the call carries its object.
struct Call {
    void (*fn)(void*) = nullptr;
    void* context = nullptr;
    CallsRun* owner = nullptr; // its worker's line
    int cpu = -1;              // the worker's CPU as it handed the call over
    bool waited = false;       // the worker waits for it, rather than having posted it
    alignas(void*) unsigned char copy[kUiCallInlineBytes];
};

// A place of a worker's ring: the UI thread finds all it needs in two fetched lines.
struct alignas(kLine) Request {
    Call call;
    Request* next = nullptr; // pushed before this one
};
static_assert(sizeof(Request) == 2 * kLine);

// The slot: a waited call, found by a spinning UI thread on the line it keeps reading.
enum SlotState : std::uint32_t {
    kSlotFree,
    kSlotFilling, // claimed by a worker, which writes the call in
    kSlotPosted,  // holds a call for the UI thread
};

struct alignas(kLine) Slot {
    // Filled: stored seq_cst, then m_uiState read; pairs with stopSpinning's store and load.
    std::atomic<std::uint32_t> state{kSlotFree};
    Call call;
};
static_assert(sizeof(Slot) == 2 * kLine);

// One worker's calls, with the thread: a few lines of its own, and the ring of its posted calls,
// made at its first post rather than given to every thread that the process starts (libcurl's
// resolver starts one per look-up).
struct ThreadCalls {
    std::unique_ptr<Request[]> ring; // kRing places; freed after the thread's calls have run
    std::uint32_t handed = 0;        // calls handed over so far
    std::uint32_t ranAtLastRead = 0; // run.ran as this thread last read it
    // Posted since the thread last made sure that the UI thread looks: a chain of places not yet
    // pushed, newest first.
    std::uint32_t unlooked = 0;
    Request* unpushedNewest = nullptr;
    Request* unpushedOldest = nullptr;
    // Since when the thread has found itself on the UI thread's CPU while it looked for `ran`.
    std::optional<Clock::time_point> sharedCpuSince;
    CallsRun run;
    ~ThreadCalls();
};

thread_local ThreadCalls t_calls;

enum UiState : int {
    kIdle,     // in an event loop or busy elsewhere: needs a wake-up through m_wakeFd
    kSpinning, // looking for calls, or carrying one out: finds a new one by itself
    kSleeping, // in ServeUiCallsFor, asleep on m_uiWake
};

// What one burst of the UI thread has learnt so far.
struct Burst {
    std::chrono::nanoseconds spin; // how long it looks on after the last call
    Clock::time_point lastCall;    // when the last call ended
    int workerCpu = -1;            // the CPU of the last call's worker
    bool yield = false;            // looks yield the CPU instead of pausing
    int looks = 0;                 // since the clock was last read
};

class Handoff {
public:
    // Never destroyed: a detached worker may still hand over a call while the program ends.
    static Handoff& instance() {
        static Handoff* handoff = new Handoff;
        return *handoff;
    }

    void setSpin(std::chrono::nanoseconds uiSpin, std::chrono::nanoseconds workerSpin) {
        m_uiSpinNs.store(uiSpin.count() < 0 ? kDefaultUiSpin.count() : uiSpin.count());
        m_workerSpinNs.store(workerSpin.count() < 0 ? kDefaultWorkerSpin.count()
                                                    : workerSpin.count());
    }

    // ---- Worker side ----

    // Hands over fn(context), or fn on a copy of the `size` bytes at `object`, once every earlier
    // call of the thread has run, and returns when it has run too. Its place, where the slot is
    // taken, is on this stack: the call has run before it returns.
    void call(void (*fn)(void*), void* context, const void* object, std::size_t size) {
        ThreadCalls& mine = t_calls;
        settle(mine);
        Request place;
        handOver(mine, place, true, fn, context, object, size);
        settle(mine);
    }

    // Hands over fn on a copy of the `size` bytes at `object` and returns; with a full ring it
    // first waits for a free place. The thread's first post makes its ring.
    void post(void (*fn)(void*), const void* object, std::size_t size) {
        ThreadCalls& mine = t_calls;
        if (!mine.ring) {
            mine.ring.reset(new Request[kRing]);
        }
        // `ran` is read only when the ring looks full by the count read last: while the UI thread
        // keeps writing its line, every read would fetch the line anew.
        if (mine.handed - mine.ranAtLastRead >= kRing) {
            waitUntilRun(mine, kRing - 1);
        }
        handOver(mine, mine.ring[mine.handed % kRing], false, fn, nullptr, object, size);
    }

    // Waits until every call of the thread has run and throws the first error one of them threw.
    void settle(ThreadCalls& mine) {
        waitUntilRun(mine, 0);
        if (mine.run.error) {
            std::rethrow_exception(std::exchange(mine.run.error, nullptr));
        }
    }

    // Returns once at most `ahead` of the thread's calls have not yet run.
    void waitUntilRun(ThreadCalls& mine, std::uint32_t ahead) {
        if (fewEnoughAhead(mine, ahead)) {
            return;
        }
        if (mine.unlooked != 0) {
            makeSureUiLooks(mine);
        }
        if (!spinUntilRun(mine, ahead)) {
            sleepUntilRun(mine, ahead);
        }
    }

    // About to block for the network: the calls the thread posted are shown meanwhile.
    void beforeNetworkWait() {
        ThreadCalls& mine = t_calls;
        if (mine.unlooked != 0) {
            makeSureUiLooks(mine);
        }
    }

    // ---- UI side ----

    // Everything that arrives within `timeout`, sleeping while nothing does.
    void serveFor(std::chrono::milliseconds timeout) {
        hookEventLoops();
        armWakeNotifier();
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            serveBurst(deadline);
            if (Clock::now() >= deadline) {
                break;
            }
            std::unique_lock lock(m_mutex);
            m_uiState.store(kSleeping, std::memory_order_seq_cst);
            m_uiWake.wait_until(lock, deadline, [&] { return anyWaiting(); });
            m_uiState.store(kIdle, std::memory_order_seq_cst);
        }
        // A call that came in after the last look is served from the event loop.
        if (anyWaiting()) {
            postWake();
        }
    }

private:
    Handoff() : m_yield(UsableCpus() <= 1), m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        setSpin(std::chrono::nanoseconds(-1), std::chrono::nanoseconds(-1));
    }

    // ---- Worker side: handing over ----

    // Puts the call into the slot if it is waited and the slot is free, else into `place`: onto
    // the stack at once if it is waited, into the chain of posts not yet pushed if it is posted.
    // Posted calls never use the slot, so that they keep their order among themselves; a waited
    // call comes after every earlier call of its thread has run.
    void handOver(ThreadCalls& mine, Request& place, bool waited, void (*fn)(void*), void* context,
                  const void* object, std::size_t size) {
        WithdrawNetworkWaitNotice();
        ++mine.handed;
        std::uint32_t free = kSlotFree;
        if (waited &&
            m_slot.state.compare_exchange_strong(free, kSlotFilling, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
            fill(m_slot.call, mine, waited, fn, context, object, size);
            m_slot.state.store(kSlotPosted, std::memory_order_seq_cst);
        } else if (waited) {
            fill(place.call, mine, waited, fn, context, object, size);
            push(place, place);
        } else {
            // Plain stores: the chain reaches the stack, with one locked operation, only when
            // the UI thread is to look.
            fill(place.call, mine, waited, fn, context, object, size);
            place.next = mine.unpushedNewest;
            if (mine.unpushedOldest == nullptr) {
                mine.unpushedOldest = &place;
            }
            mine.unpushedNewest = &place;
        }
        if (waited || ++mine.unlooked >= kPostsPerLook) {
            makeSureUiLooks(mine);
        }
    }

    static void fill(Call& call, ThreadCalls& mine, bool waited, void (*fn)(void*), void* context,
                     const void* object, std::size_t size) {
        call.fn = fn;
        call.owner = &mine.run;
        call.cpu = sched_getcpu();
        call.waited = waited;
        call.context = context;
        if (object != nullptr) {
            std::memcpy(call.copy, object, size);
            call.context = call.copy;
        }
    }

    // Pushes the chain from `newest` to `oldest`, linked by `next`, onto the stack.
    void push(Request& newest, Request& oldest) {
        Request* top = m_top.load(std::memory_order_relaxed);
        do {
            oldest.next = top;
        } while (!m_top.compare_exchange_weak(top, &newest, std::memory_order_seq_cst,
                                              std::memory_order_relaxed));
    }

    // Makes sure that the UI thread will look for the thread's calls, pushing the chain of its
    // posts first. A worker does so after a waited call, after kPostsPerLook posts in a row, before
    // it waits for `ran` and before it blocks for the network (beforeNetworkWait).
    void makeSureUiLooks(ThreadCalls& mine) {
        if (mine.unpushedNewest != nullptr) {
            push(*mine.unpushedNewest, *mine.unpushedOldest);
            mine.unpushedNewest = nullptr;
            mine.unpushedOldest = nullptr;
        }
        mine.unlooked = 0;
        makeUiThreadLook();
    }

    // After a hand-over: the first of the pairs `hand-over` and `event loop`.
    void makeUiThreadLook() {
        switch (m_uiState.load(std::memory_order_seq_cst)) {
        case kSpinning:
            break;
        case kSleeping:
            // The UI thread looks at the stack and falls asleep under the mutex.
            { std::lock_guard lock(m_mutex); }
            m_uiWake.notify_one();
            break;
        default:
            postWake();
            break;
        }
    }

    // ---- Worker side: waiting for `ran` ----

    bool fewEnoughAhead(ThreadCalls& mine, std::uint32_t ahead) const {
        mine.ranAtLastRead = mine.run.ran.load(std::memory_order_seq_cst);
        return mine.handed - mine.ranAtLastRead <= ahead;
    }

    // Looks for `ran` for the worker spin time, whatever the UI thread was doing; false if the
    // worker is to sleep. It yields instead of pausing where the process has one CPU or where it
    // finds itself on the UI thread's CPU, and gives up early when that lasts (sharedTooLong).
    bool spinUntilRun(ThreadCalls& mine, std::uint32_t ahead) {
        const auto spin = std::chrono::nanoseconds(m_workerSpinNs.load(std::memory_order_relaxed));
        if (spin.count() <= 0) {
            return false;
        }
        bool yield = m_yield;
        std::optional<Clock::time_point> end; // read when the first looks found nothing
        for (;;) {
            for (int i = 0, looks = yield ? 1 : kWorkerLooksPerClockReading; i < looks; ++i) {
                if (fewEnoughAhead(mine, ahead)) {
                    return true;
                }
                Relax(yield);
            }
            const bool shared =
                !m_yield && sched_getcpu() == m_uiCpu.load(std::memory_order_relaxed);
            yield = m_yield || shared;
            const auto now = Clock::now();
            if (sharedTooLong(mine, shared, now)) {
                return false;
            }
            if (!end) {
                end = now + spin;
            } else if (now >= *end) {
                return false;
            }
        }
    }

    // Two sides that yield to each other both stay runnable, and the scheduler moves neither of
    // them off the CPU they share while another idles: the worker sleeps once instead.
    static bool sharedTooLong(ThreadCalls& mine, bool shared, Clock::time_point now) {
        if (!shared) {
            mine.sharedCpuSince.reset();
            return false;
        }
        if (!mine.sharedCpuSince) {
            mine.sharedCpuSince = now;
            return false;
        }
        if (now - *mine.sharedCpuSince < kSharedCpuSleepAfter) {
            return false;
        }
        mine.sharedCpuSince.reset();
        return true;
    }

    // The second half of the pair `completion`.
    void sleepUntilRun(ThreadCalls& mine, std::uint32_t ahead) {
        m_sleepingWorkers.fetch_add(1, std::memory_order_seq_cst);
        for (;;) {
            const std::uint32_t seq = m_wakeSeq.load(std::memory_order_seq_cst);
            if (fewEnoughAhead(mine, ahead)) {
                break;
            }
            SleepWhile(m_wakeSeq, seq);
        }
        m_sleepingWorkers.fetch_sub(1, std::memory_order_seq_cst);
    }

    // ---- UI side: waking up ----

    // From the event loop: one burst, and another one after the waiting events if the budget ran
    // out while calls were still coming.
    void onWake() {
        hookEventLoops();
        armWakeNotifier();
        // Emptied before the flag falls: a wake-up written after this stays pending.
        std::uint64_t count = 0;
        if (m_wakeFd >= 0 && read(m_wakeFd, &count, sizeof count) < 0) {
            count = 0; // nothing pending
        }
        m_wakePosted.store(false, std::memory_order_seq_cst); // pair `event loop`
        if (serveBurst(Clock::now() + (m_yield ? kOneCpuServeBudget : kServeBudget))) {
            postWake();
        }
    }

    void postWake() {
        // Read first: while the UI thread has yet to wake, every call handed over meanwhile finds
        // the flag raised without writing its line.
        if (m_wakePosted.load(std::memory_order_seq_cst) ||
            m_wakePosted.exchange(true, std::memory_order_seq_cst)) {
            return;
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) {
            m_wakePosted.store(false);
            return;
        }
        QAbstractEventDispatcher* dispatcher = QCoreApplication::eventDispatcher();
        if (dispatcher != nullptr && m_armed.load(std::memory_order_acquire) == dispatcher) {
            // No allocation, unlike a queued call: a slow link wakes the UI thread per chunk.
            const std::uint64_t one = 1;
            if (write(m_wakeFd, &one, sizeof one) == sizeof one) {
                return;
            }
        }
        // Reached through instance(), whose guard also orders the UI thread's first look at the
        // handoff after the worker that made it.
        QMetaObject::invokeMethod(
            app, [] { instance().onWake(); }, Qt::QueuedConnection);
    }

    // UI thread: watch the eventfd in the UI thread's event loops, once per event dispatcher.
    void armWakeNotifier() {
        QAbstractEventDispatcher* dispatcher = QCoreApplication::eventDispatcher();
        if (m_wakeFd < 0 || dispatcher == nullptr ||
            m_armed.load(std::memory_order_relaxed) == dispatcher) {
            return;
        }
        // Never deleted, as the handoff itself is not; one for an event dispatcher before, if
        // any, is left to it.
        m_notifier = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { onWake(); });
        m_armed.store(dispatcher, std::memory_order_release);
    }

    // UI thread. Every burst begins in onWake or serveFor, which run this first: the UI thread
    // alone connects to its event dispatcher.
    void hookEventLoops() {
        QAbstractEventDispatcher* dispatcher = QCoreApplication::eventDispatcher();
        if (dispatcher == nullptr || m_hooked == dispatcher) {
            return;
        }
        QObject::connect(
            dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher,
            [this] { onEventLoopWaits(); }, Qt::DirectConnection);
        m_hooked = dispatcher;
    }

    // An event loop is about to wait: inside a call that runs a nested loop, stop spinning.
    void onEventLoopWaits() {
        if (m_uiState.load(std::memory_order_relaxed) == kSpinning && stopSpinning()) {
            postWake();
        }
    }

    // ---- UI side: one burst ----

    // Serves calls until none has come for the spin time after the last (spinAfter), which a
    // worker's network-wait notice cuts short, or until `end`. Leaves the UI state idle. Returns
    // true if it stopped at `end`, when further calls may be waiting.
    bool serveBurst(Clock::time_point end) {
        m_uiState.store(kSpinning, std::memory_order_seq_cst);
        Burst burst{spinAfter(nullptr), Clock::now()};
        burst.yield = m_yield;
        for (;;) {
            if (Call* call = takeNext()) {
                burst.workerCpu = call->cpu;
                burst.spin = spinAfter(call);
                run(*call);
                burst.lastCall = Clock::now();
                burst.looks = 0;
                if (burst.lastCall >= end) {
                    m_uiState.store(kIdle, std::memory_order_seq_cst);
                    return true;
                }
                continue;
            }
            if (++burst.looks < (burst.yield ? 1 : kUiLooksPerClockReading)) {
                Relax(burst.yield);
                continue;
            }
            burst.looks = 0;
            if (TakeNetworkWaitNotice()) {
                burst.spin = std::chrono::nanoseconds(0); // its next call is far away
            }
            burst.yield = m_yield || noteUiCpu() == burst.workerCpu;
            const auto now = Clock::now();
            if (now - burst.lastCall < burst.spin && now < end) {
                Relax(burst.yield);
                continue;
            }
            if (!stopSpinning()) {
                return false;
            }
            if (now >= end) {
                return true;
            }
            m_uiState.store(kSpinning, std::memory_order_seq_cst);
        }
    }

    // How long the UI thread looks on after `call` (before the first: the full spin). A waited
    // call's worker makes its next call at once; one that posted is ahead by its ring, which the
    // next wake-up takes in one go. On one CPU a wake-up would take the CPU from the worker at
    // once, while a UI thread that yields lets it run until its ring is full.
    std::chrono::nanoseconds spinAfter(const Call* call) const {
        if (call != nullptr && !call->waited && !m_yield) {
            return std::chrono::nanoseconds(0);
        }
        return std::chrono::nanoseconds(m_uiSpinNs.load(std::memory_order_relaxed));
    }

    // Records where the UI thread runs, for a worker's check whether it shares that CPU.
    int noteUiCpu() {
        const int cpu = sched_getcpu();
        if (m_uiCpu.load(std::memory_order_relaxed) != cpu) {
            m_uiCpu.store(cpu, std::memory_order_relaxed);
        }
        return cpu;
    }

    // Leaves the spinning state and looks once more: the second half of the pair `hand-over`.
    // A worker that read "spinning" has handed its call over before; one that hands it over after
    // reads "idle" and wakes the UI thread. True if a call waits.
    bool stopSpinning() {
        m_uiState.store(kIdle, std::memory_order_seq_cst);
        return anyWaiting();
    }

    // Calls taken from the stack but not yet run, calls on the stack, or a call in the slot.
    bool anyWaiting() const {
        return m_takenNext != m_takenEnd || m_taken != nullptr ||
               m_top.load(std::memory_order_seq_cst) != nullptr ||
               m_slot.state.load(std::memory_order_seq_cst) == kSlotPosted;
    }

    // The next call to run: the slot's, else the oldest one taken from the stack.
    Call* takeNext() {
        if (m_slot.state.load(std::memory_order_acquire) == kSlotPosted) {
            return &m_slot.call;
        }
        Request* request = pop();
        return request != nullptr ? &request->call : nullptr;
    }

    // The oldest call taken from the stack. The stack is taken whole and kept in arrival order,
    // which nested bursts share: in the UI thread's own array, so that the calls' lines are only
    // read here, or, for more calls than it holds, relinked in m_taken.
    Request* pop() {
        if (m_takenNext == m_takenEnd && m_taken == nullptr) {
            if (m_top.load(std::memory_order_acquire) == nullptr) {
                return nullptr;
            }
            Request* stack = m_top.exchange(nullptr, std::memory_order_acquire);
            std::size_t count = 0;
            for (Request* r = stack; r != nullptr && count <= kTakenOrder; r = r->next) {
                ++count;
            }
            if (count <= kTakenOrder) {
                m_takenNext = 0;
                m_takenEnd = count;
                for (Request* r = stack; r != nullptr; r = r->next) {
                    m_takenOrder[--count] = r;
                }
            } else {
                Request* ordered = nullptr;
                while (stack != nullptr) {
                    Request* next = stack->next;
                    stack->next = ordered;
                    ordered = stack;
                    stack = next;
                }
                m_taken = ordered;
            }
        }
        if (m_takenNext != m_takenEnd) {
            return m_takenOrder[m_takenNext++];
        }
        Request* request = m_taken;
        m_taken = request->next;
        return request;
    }

    // Runs a call on a copy made here, so that its place (or the slot) is free before it runs:
    // a nested loop inside may serve the next calls. Then counts it.
    void run(const Call& call) {
        Call taken = call;
        if (call.context == call.copy) {
            taken.context = taken.copy;
        }
        if (&call == &m_slot.call) {
            m_slot.state.store(kSlotFree, std::memory_order_release); // pairs with the claim
        }
        CallsRun& owner = *taken.owner;
        try {
            taken.fn(taken.context);
        } catch (...) {
            if (!owner.error) {
                owner.error = std::current_exception();
            }
        }
        // A nested loop in the call may have left the spinning state.
        if (m_uiState.load(std::memory_order_relaxed) != kSpinning) {
            m_uiState.store(kSpinning, std::memory_order_seq_cst);
        }
        countRun(owner);
    }

    // The first half of the pair `completion`.
    void countRun(CallsRun& owner) {
        owner.ran.store(owner.ran.load(std::memory_order_relaxed) + 1, std::memory_order_seq_cst);
        if (m_sleepingWorkers.load(std::memory_order_seq_cst) != 0) {
            m_wakeSeq.fetch_add(1, std::memory_order_seq_cst);
            WakeAll(m_wakeSeq);
        }
    }

    // Written by workers, polled by the UI thread: each alone on its line. m_top: pushed
    // seq_cst, then m_uiState read; pairs with stopSpinning.
    alignas(kLine) std::atomic<Request*> m_top{nullptr};
    Slot m_slot;
    // Set once: the process may run on one CPU only. The eventfd that wakes the event loop.
    alignas(kLine) const bool m_yield;
    const int m_wakeFd;
    // The dispatcher whose loops a notifier of m_wakeFd watches: stored with release once it
    // does (armWakeNotifier), loaded with acquire by postWake before it writes the eventfd.
    std::atomic<QAbstractEventDispatcher*> m_armed{nullptr};
    // Written by the UI thread, read by workers after a hand-over (pair `hand-over`).
    alignas(kLine) std::atomic<int> m_uiState{kIdle};
    std::atomic<int> m_uiCpu{-1}; // where the UI thread last looked for calls; a hint
    // A wake-up through m_wakeFd is on its way (pair `event loop`).
    std::atomic<bool> m_wakePosted{false};
    // Workers asleep on m_wakeSeq, which the UI thread bumps when it wakes them (pair
    // `completion`).
    alignas(kLine) std::atomic<std::uint32_t> m_sleepingWorkers{0};
    std::atomic<std::uint32_t> m_wakeSeq{0};
    // Read by both, written by tests.
    alignas(kLine) std::atomic<std::int64_t> m_uiSpinNs{0};
    std::atomic<std::int64_t> m_workerSpinNs{0};
    // The UI thread's own.
    static constexpr std::size_t kTakenOrder = 2 * kRing;
    alignas(kLine) Request* m_taken = nullptr;
    Request* m_takenOrder[kTakenOrder]; // calls taken, in arrival order, from m_takenNext on
    std::size_t m_takenNext = 0;
    std::size_t m_takenEnd = 0;
    QSocketNotifier* m_notifier = nullptr; // kept, like the handoff, for the program's life
    std::mutex m_mutex;                    // m_uiWake sleeps on it
    std::condition_variable m_uiWake;
    QAbstractEventDispatcher* m_hooked = nullptr; // connected to for nested loops
};

void GiveNetworkWaitNotice() {
    Handoff::instance().beforeNetworkWait();
    g_networkWaitAhead.store(true, std::memory_order_relaxed);
}

const bool networkWaitNoticeInstalled = (SetWaitNotice(&GiveNetworkWaitNotice), true);

// A thread that ends waits until its calls have run: their places go with it, its ring after
// this wait. A thread that never handed a call over waits for nothing.
ThreadCalls::~ThreadCalls() {
    Handoff::instance().waitUntilRun(*this, 0);
}

// Whether calls of this thread go through the handoff: there is a UI thread, and this is not it.
bool HandsOver() {
    return QCoreApplication::instance() != nullptr && !IsUiThread();
}

} // namespace

bool IsUiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void CallOnUiThread(void (*fn)(void*), void* context) {
    if (!HandsOver()) {
        fn(context);
        return;
    }
    Handoff::instance().call(fn, context, nullptr, 0);
}

void CallOnUiThreadCopied(void (*fn)(void*), const void* object, std::size_t size) {
    if (!HandsOver()) {
        fn(const_cast<void*>(object));
        return;
    }
    Handoff::instance().call(fn, nullptr, object, size);
}

void PostToUiThreadCopied(void (*fn)(void*), const void* object, std::size_t size) {
    if (!HandsOver()) {
        fn(const_cast<void*>(object));
        return;
    }
    Handoff::instance().post(fn, object, size);
}

void WaitForPostedUiCall() {
    if (HandsOver()) {
        Handoff::instance().settle(t_calls);
    }
}

void ServeUiCallsFor(std::chrono::milliseconds timeout) {
    Handoff::instance().serveFor(timeout);
}

void SetHandoffSpinForTesting(std::chrono::nanoseconds uiSpin,
                              std::chrono::nanoseconds workerSpin) {
    Handoff::instance().setSpin(uiSpin, workerSpin);
}

} // namespace platform
