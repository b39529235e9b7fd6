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

#include <algorithm>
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

// How the two sides meet.
//
// A worker puts a call that it waits for into the slot, one place for a call that the UI thread
// keeps looking at, if the slot is free (the usual case: one worker, whose previous call is done);
// otherwise, and for a posted call, it pushes the call onto m_top, a stack of calls not yet taken.
// Then it looks at m_uiState to learn whether the UI thread will find the call by itself (it is
// spinning), has to be woken from ServeUiCallsFor (it is sleeping on m_uiWake) or has to be woken
// from its event loop (an eventfd that a socket notifier of the UI thread watches, written only
// when no wake-up is on its way; the very first wake-up, which sets up the notifier, is a queued
// call). If the UI thread was spinning, the worker spins on its call's `done` for a while and after
// that sleeps on m_doneSeq; if the UI thread had to be woken, which takes longer than a spin is
// worth, it sleeps at once.
//
// The UI thread, woken, takes the slot's call, or the whole stack at once, turned into arrival
// order, and serves calls for as long as they come back to back, at most for a budget of a few
// milliseconds. After a waited call it looks for a further one for the whole spin time (150
// microseconds), unless the worker has said that it is about to block for network data (the
// base room's wait notice): then it stops at once. Neither side judges how long to wait from how
// long its calls took, which includes the other side's wake-ups that its own sleeping caused; a
// link slower than the disk shows itself by the notice, and the long steps of a fast one (a
// receive, the file's write-out) are what the spin time covers. For a worker that waits, a
// wake-up costs more than the spin it would save. After a posted call the UI thread looks no
// further: its worker is ahead by the calls in its ring, and the wake-up that its next call
// posts takes all of those that have come meanwhile in one go, at a fraction of the CPU time
// that looking for them one by one costs.
//
// A worker spins for its call's completion whatever the UI thread was doing: if the UI thread had
// to be woken, the worker waits for that wake-up awake, so that the UI thread finds it awake and
// the next call comes back to back. Only a call that takes longer than the worker's spin time (a
// modal box, a slow repaint, a UI thread that does not get its CPU) sends the worker to sleep, and
// the UI thread, which then wakes it, spins for its next call as after any other. So a slow
// wake-up costs one wake-up, not a run of them: the next call finds both sides awake again.
//
// A worker may post a call instead: it pushes the call onto the stack and returns at once,
// doing work of its own (the write of the chunk whose progress the call shows, the next chunks)
// while the UI thread carries the call out. The requests of posted calls live with the thread,
// in a ring of kUiPostedCallsAhead, rather than on its stack. The UI thread copies a posted call
// out of the ring before it runs it and counts, in the thread's progress line, the calls taken
// and the calls run; it writes nothing into the ring, so that the ring's lines only travel from
// the worker to the UI thread. A post into a full ring waits, in the same way, until the oldest
// call is taken, a waited call waits until all have run, and so does a thread that ends. So the
// round trip of a call costs the worker only what its own work does not cover, and where the
// two threads share one CPU they meet once per ring instead of once per call. The slot holds
// waited calls only: they come after all of their thread's posted calls have run.
//
// A call that opens a nested event loop (a modal box) leaves the spinning state as soon as that
// loop is about to wait, so that calls from other threads wake it meanwhile. Calls that the
// same thread posted after it may run inside that loop, still in the order of their posting.
//
// Where the process may run on one CPU only, a spinning side yields the CPU to the other on
// every look instead of pausing: the two threads then meet by handing the CPU to each other,
// which costs less than a sleep and a wake-up per call. A spinning side that finds itself on the
// CPU where the other side last was does the same: with two CPUs, when another program takes
// one, the scheduler puts both threads on the other, and a side that paused there would spin out
// its whole time for a call that cannot come until it stops.
//
// Both hand-overs are a store followed by a load on each side: the worker posts its call (in the
// slot or on the stack) and then reads the UI state, the UI thread leaves the spinning state and
// then reads the slot and the stack; the UI thread marks a call done (or counts a posted one as
// run or taken) and then reads the count of sleeping workers, the worker counts itself as
// sleeping and then reads `done` (or the counts). With release stores
// and acquire loads both sides could read the old value and both sleep for ever. All four
// operations of each pair are sequentially consistent, which puts them into one order that both
// sides agree on.
//
// What the two sides write is kept on separate cache lines, and a call's own fields, which only
// the worker and then the UI thread touch, on lines of their own. A round trip through the slot
// moves few lines between the two CPUs: the slot's two to the UI thread (one fetch each, the
// call's small copy included), and the worker's `done` line there and back.

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long the UI thread serves calls that keep coming before it lets input and painting in. On
// one CPU a burst keeps the worker from running too, and input waits for the worker's share as
// well as for the burst: a shorter budget keeps the wait as short as with two CPUs.
constexpr std::chrono::microseconds kServeBudget{3000};
constexpr std::chrono::microseconds kOneCpuServeBudget{1000};
constexpr std::chrono::nanoseconds kDefaultUiSpin = std::chrono::microseconds(150);
// Long enough to cover the UI thread's wake-up from its event loop on a virtual machine.
constexpr std::chrono::nanoseconds kDefaultWorkerSpin = std::chrono::microseconds(100);
constexpr std::size_t kLine = 64;
// How long a worker yields to the UI thread on the CPU they share, where the process may use
// more, before it sleeps once to be placed anew.
constexpr std::chrono::microseconds kSharedCpuSleepAfter{500};

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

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

// One look of a spinning side. Pausing only helps when the other side runs at the same time;
// on the other side's CPU (the only one, or the one the scheduler has put both sides on for now)
// the spinner lets the other side run instead.
inline void Relax(bool yield) {
    if (yield) {
        sched_yield();
    } else {
        CpuRelax();
    }
}

// Sleeps while `word` holds `value`, and wakes everyone who does. The standard library's wait
// yields the CPU a few times before it sleeps: four system calls for every wake-up from the event
// loop, which a link slower than the disk needs for every burst of chunks.
void SleepWhile(std::atomic<std::uint32_t>& word, std::uint32_t value) {
#if defined(__linux__)
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
            nullptr, 0);
#else
    word.wait(value, std::memory_order_seq_cst);
#endif
}

void WakeAll(std::atomic<std::uint32_t>& word) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX,
            nullptr, nullptr, 0);
#else
    word.notify_all();
#endif
}

// How many looks a spinning UI thread makes between two readings of the clock.
constexpr int kLooksPerClockReading = 8;

// Raised by a worker that is about to block until the network brings data: its next call is
// far away, and the UI thread stops spinning for it. Lowered by the UI thread when it has seen
// it, and by the worker as it hands its next call over, when the wait is behind it: a notice
// given while a posted call runs is about the wait after that call. A hint only.
alignas(kLine) std::atomic<bool> g_workerBlocks{false};

void WorkerBlocks() {
    g_workerBlocks.store(true, std::memory_order_relaxed);
}

// Worker side: the wait it gave notice of is over. Read first, so that the line the UI thread
// keeps reading is written only when the notice stands.
void WorkerWaitIsOver() {
    if (g_workerBlocks.load(std::memory_order_relaxed)) {
        g_workerBlocks.store(false, std::memory_order_relaxed);
    }
}

const bool waitNoticeInstalled = (SetWaitNotice(&WorkerBlocks), true);

// UI thread: whether a worker has said it blocks, forgetting it.
bool TakeWorkerBlocks() {
    if (!g_workerBlocks.load(std::memory_order_relaxed)) {
        return false;
    }
    g_workerBlocks.store(false, std::memory_order_relaxed);
    return true;
}

// How far the UI thread has got with one thread's posted calls. Written by the UI thread alone,
// on a line of its own, so that the lines of the calls themselves travel one way only: from the
// worker, which writes them, to the UI thread, which reads them.
struct alignas(kLine) PostedProgress {
    std::atomic<std::uint32_t> taken{0}; // calls copied out of the ring, whose places are free
    std::atomic<std::uint32_t> ran{0};   // calls carried out
    std::exception_ptr error;            // the first that one of them threw, until it is thrown
};

// Two lines: what the UI thread needs of a call comes in one fetch of each, the copy that the
// call may carry included.
struct alignas(kLine) Request {
    void (*fn)(void*) = nullptr;
    void* context = nullptr;
    Request* next = nullptr; // the call pushed before this one
    std::exception_ptr error;
    PostedProgress* progress = nullptr; // a posted call's: its thread's progress, instead of `done`
    int cpu = -1;                       // the worker's CPU when it handed the call over
    std::atomic<bool> done{false};
    alignas(void*) unsigned char copy[kUiCallInlineBytes]; // CallOnUiThreadCopied's object
};
static_assert(sizeof(Request) == 2 * kLine);

// The slot: a call handed over there instead of onto the stack reaches the UI thread, which
// keeps looking at the slot's first line, with everything it needs in the slot's two lines.
enum SlotState : std::uint32_t {
    kSlotFree,
    kSlotFilling, // claimed by a worker, which writes the call in
    kSlotPosted,  // holds a call for the UI thread
};

struct alignas(kLine) Slot {
    std::atomic<std::uint32_t> state{kSlotFree};
    void (*fn)(void*) = nullptr;
    void* context = nullptr;
    Request* owner = nullptr; // the worker's request, which receives `done` and the error
    int cpu = -1;             // the worker's CPU when it handed the call over
    alignas(void*) unsigned char copy[kUiCallInlineBytes];
};
static_assert(sizeof(Slot) == 2 * kLine);

// Writes a call into a request or the slot: fn on `context`, or on a copy of the `size` bytes at
// `object` made inside the call when `object` is given.
template <class Call>
void FillCall(Call& call, void (*fn)(void*), void* context, const void* object, std::size_t size) {
    call.fn = fn;
    call.cpu = sched_getcpu();
    call.context = context;
    if (object != nullptr) {
        std::memcpy(call.copy, object, size);
        call.context = call.copy;
    }
}

// Runs a call, keeping what it throws for the worker that waits for it.
void Invoke(void (*fn)(void*), void* context, Request& request) {
    try {
        fn(context);
    } catch (...) {
        request.error = std::current_exception();
    }
}

enum UiState : int {
    kIdle,     // in an event loop or busy elsewhere: needs a posted wake-up
    kSpinning, // looking for calls, or carrying one out: finds a new one by itself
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
        m_uiSpinNs.store(uiSpin.count() < 0 ? kDefaultUiSpin.count() : uiSpin.count());
        m_workerSpinNs.store(workerSpin.count() < 0 ? kDefaultWorkerSpin.count()
                                                    : workerSpin.count());
    }

    // Worker side: hand over fn(context), or fn on a copy of the `size` bytes at `object`, and
    // wait until it has been carried out.
    void call(void (*fn)(void*), void* context, const void* object, std::size_t size) {
        settlePosted();
        Request request;
        handOver(request, fn, context, object, size);
        waitDone(request);
        if (request.error) {
            std::rethrow_exception(request.error);
        }
    }

    // Worker side: hand over fn on a copy of the `size` bytes at `object` and return; the
    // thread's next call, or settlePosted, waits for it. With kPostedAhead calls of the thread
    // not yet taken by the UI thread, it first waits for the oldest.
    void post(void (*fn)(void*), const void* object, std::size_t size) {
        PostedCalls& posted = t_posted;
        PostedProgress& progress = posted.progress;
        const std::uint32_t handed = posted.handed;
        // The progress line is read only when the ring looks full by what was read last time:
        // while the UI thread keeps writing it, every read would fetch it anew.
        if (handed - posted.takenSeen >= kPostedAhead) {
            posted.takenSeen = progress.taken.load(std::memory_order_acquire);
            if (handed - posted.takenSeen >= kPostedAhead) {
                waitUntil([&] {
                    posted.takenSeen = progress.taken.load(std::memory_order_seq_cst);
                    return handed - posted.takenSeen < kPostedAhead;
                });
            }
        }
        // The UI thread's last access to it was the copy that `taken` counts.
        Request& request = posted.ring[handed % kPostedAhead];
        request.progress = &progress;
        handOver(request, fn, nullptr, object, size);
        posted.handed = handed + 1;
    }

    // Worker side: waits until the thread's posted calls have run, and throws the first error
    // that one of them threw.
    void settlePosted() {
        PostedCalls& posted = t_posted;
        PostedProgress& progress = posted.progress;
        const std::uint32_t handed = posted.handed;
        if (progress.ran.load(std::memory_order_acquire) != handed) {
            waitUntil([&] { return progress.ran.load(std::memory_order_seq_cst) == handed; });
        }
        if (progress.error) {
            std::rethrow_exception(std::exchange(progress.error, nullptr));
        }
    }

private:
    // How many posted calls of one thread may be handed over and not yet taken. A worker that
    // posts a progress text per chunk runs up to that many chunks ahead of the status line:
    // where both threads share one CPU they meet once per so many texts instead of once per
    // text, and elsewhere a UI thread that sleeps between its wake-ups, or a slow step of its
    // own (a repaint), holds the worker up only when it outlasts them.
    static constexpr unsigned kPostedAhead = kUiPostedCallsAhead;

    // A thread's calls handed over without waiting, in a ring: they live with the thread, and a
    // later waited call, or at the latest the thread's end, waits until the UI thread has run
    // them. A place is written again once the UI thread has copied its call out.
    struct PostedCalls {
        Request ring[kPostedAhead];
        std::uint32_t handed = 0;    // calls posted so far
        std::uint32_t takenSeen = 0; // progress.taken as the thread last read it
        PostedProgress progress;
        ~PostedCalls() {
            const std::uint32_t last = handed;
            if (progress.ran.load(std::memory_order_acquire) != last) {
                instance().waitUntil(
                    [&] { return progress.ran.load(std::memory_order_seq_cst) == last; });
            }
        }
    };
    static thread_local PostedCalls t_posted;

    // Puts the call into the slot, or onto the stack when the slot is busy, and makes sure that
    // the UI thread will find it.
    // A posted call always goes onto the stack, so that a thread's posted calls keep their order
    // among themselves; a waited call, which comes after all of them have run, finds them gone.
    void handOver(Request& request, void (*fn)(void*), void* context, const void* object,
                  std::size_t size) {
        WorkerWaitIsOver();
        std::uint32_t free = kSlotFree;
        if (request.progress == nullptr &&
            m_slot.state.compare_exchange_strong(free, kSlotFilling, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
            m_slot.owner = &request;
            FillCall(m_slot, fn, context, object, size);
            m_slot.state.store(kSlotPosted, std::memory_order_seq_cst);
        } else {
            // A posted call, or the slot is busy: another worker's call, or one that runs a
            // nested loop.
            FillCall(request, fn, context, object, size);
            Request* top = m_top.load(std::memory_order_relaxed);
            do {
                request.next = top;
            } while (!m_top.compare_exchange_weak(top, &request, std::memory_order_seq_cst,
                                                  std::memory_order_relaxed));
        }
        const int uiState = m_uiState.load(std::memory_order_seq_cst);
        switch (uiState) {
        case kSpinning:
            break;
        case kSleeping: {
            // The UI thread checks the stack and falls asleep under the mutex.
            { std::lock_guard lock(m_mutex); }
            m_uiWake.notify_one();
            break;
        }
        default:
            postWake();
            break;
        }
    }

public:
    // UI side: everything that arrives within `timeout`, sleeping while nothing does.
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

    // UI side, from the event loop: one burst, and another one after the waiting events if the
    // budget ran out while calls were still coming.
    void onWake() {
        hookEventLoops();
        armWakeNotifier();
        // Emptied before the flag falls: a wake-up written after this stays pending.
        std::uint64_t count = 0;
        if (m_wakeFd >= 0 && read(m_wakeFd, &count, sizeof count) < 0) {
            count = 0; // nothing pending
        }
        m_wakePosted.store(false, std::memory_order_seq_cst);
        if (serveBurst(Clock::now() + (m_yield ? kOneCpuServeBudget : kServeBudget))) {
            postWake();
        }
    }

    void postWake() {
        // Read first: while the UI thread has yet to wake, every call posted meanwhile finds the
        // flag raised without writing its line.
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

    // UI thread: an event loop is about to wait. Inside a call that runs a nested loop, stop
    // counting as spinning, then look once more.
    void onEventLoopWaits() {
        if (m_uiState.load(std::memory_order_relaxed) != kSpinning) {
            return;
        }
        m_uiState.store(kIdle, std::memory_order_seq_cst);
        if (anyWaiting()) {
            postWake();
        }
    }

    // UI thread: calls taken from the stack but not yet run, calls on the stack, or a call in
    // the slot not yet taken.
    bool anyWaiting() const {
        return m_takenNext != m_takenEnd || m_taken != nullptr ||
               m_top.load(std::memory_order_seq_cst) != nullptr ||
               (!m_slotTaken && m_slot.state.load(std::memory_order_seq_cst) == kSlotPosted);
    }

    // Serves calls until none has come for the UI spin time, or until `end`. Leaves the UI state
    // idle. Returns true if it stopped at `end`, when further calls may be waiting.
    bool serveBurst(Clock::time_point end) {
        m_uiState.store(kSpinning, std::memory_order_seq_cst);
        const auto fullSpin = std::chrono::nanoseconds(m_uiSpinNs.load(std::memory_order_relaxed));
        auto spin = fullSpin;
        auto lastCall = Clock::now();
        int workerCpu = -1; // the CPU of the last call's worker
        bool yield = m_yield;
        int looks = 0;
        for (;;) {
            const bool fromSlot = takeSlot();
            Request* request = fromSlot ? nullptr : pop();
            if (fromSlot || request != nullptr) {
                bool posted = false;
                if (fromSlot) {
                    workerCpu = m_slot.cpu;
                    runSlot();
                } else {
                    workerCpu = request->cpu;
                    posted = request->progress != nullptr;
                    if (posted) {
                        runPosted(*request);
                    } else {
                        run(*request); // the last access to the request
                    }
                }
                // A worker that waits for its call makes its next one at once; one that posted
                // it is ahead and has its further calls in the ring, which the next wake-up
                // takes in one go. On one CPU a wake-up would take the CPU from the worker at
                // once, while a UI thread that yields lets it run until its ring is full.
                spin = posted && !m_yield ? std::chrono::nanoseconds(0) : fullSpin;
                lastCall = Clock::now();
                looks = 0;
                if (lastCall >= end) {
                    m_uiState.store(kIdle, std::memory_order_seq_cst);
                    return true;
                }
                continue;
            }
            // A yield costs more than reading the clock.
            if (++looks < (yield ? 1 : kLooksPerClockReading)) {
                Relax(yield);
                continue;
            }
            looks = 0;
            if (TakeWorkerBlocks()) {
                spin = std::chrono::nanoseconds(0); // its next call is far away
            }
            const int cpu = sched_getcpu();
            if (m_uiCpu.load(std::memory_order_relaxed) != cpu) {
                m_uiCpu.store(cpu, std::memory_order_relaxed);
            }
            yield = m_yield || cpu == workerCpu;
            const auto now = Clock::now();
            if (now - lastCall < spin && now < end) {
                Relax(yield);
                continue;
            }
            // Stop spinning, then look once more: a worker that read "spinning" has pushed its
            // call before, and one that pushes it after will read "idle" and wake us.
            m_uiState.store(kIdle, std::memory_order_seq_cst);
            if (!anyWaiting()) {
                return false;
            }
            if (now >= end) {
                return true;
            }
            m_uiState.store(kSpinning, std::memory_order_seq_cst);
        }
    }

    // UI thread: the oldest call not yet run. The stack is taken whole and kept in arrival
    // order, which nested bursts share: in the UI thread's own array, so that the calls' lines
    // are only read here, or, for more calls than it holds, relinked in m_taken.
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

    // UI thread: the slot holds a call not yet taken; takes it. Until it has run, which may
    // take a nested loop, nested bursts leave it alone and workers use the stack.
    bool takeSlot() {
        if (m_slotTaken || m_slot.state.load(std::memory_order_acquire) != kSlotPosted) {
            return false;
        }
        m_slotTaken = true;
        return true;
    }

    void runSlot() {
        Request& request = *m_slot.owner;
        Invoke(m_slot.fn, m_slot.context, request);
        // Freed before `done`: the worker's next call finds the slot free again.
        m_slotTaken = false;
        m_slot.state.store(kSlotFree, std::memory_order_release);
        finish(request);
    }

    void run(Request& request) {
        Invoke(request.fn, request.context, request);
        finish(request);
    }

    // A posted call runs on a copy made here, so that its place in the ring is free at once and
    // the UI thread writes nothing into it: its thread learns of both from the progress.
    void runPosted(const Request& request) {
        PostedProgress& progress = *request.progress;
        void (*const fn)(void*) = request.fn;
        alignas(void*) unsigned char copy[kUiCallInlineBytes];
        std::memcpy(copy, request.copy, sizeof copy);
        progress.taken.store(progress.taken.load(std::memory_order_relaxed) + 1,
                             std::memory_order_release);
        try {
            fn(copy);
        } catch (...) {
            if (!progress.error) {
                progress.error = std::current_exception();
            }
        }
        // A nested loop in the call may have left the spinning state.
        if (m_uiState.load(std::memory_order_relaxed) != kSpinning) {
            m_uiState.store(kSpinning, std::memory_order_seq_cst);
        }
        progress.ran.store(progress.ran.load(std::memory_order_relaxed) + 1,
                           std::memory_order_seq_cst);
        wakeSleepingWorkers();
    }

    void finish(Request& request) {
        // A nested loop in the call may have left the spinning state.
        if (m_uiState.load(std::memory_order_relaxed) != kSpinning) {
            m_uiState.store(kSpinning, std::memory_order_seq_cst);
        }
        // The request lives on the worker's stack: `done` is the last access to it.
        request.done.store(true, std::memory_order_seq_cst);
        wakeSleepingWorkers();
    }

    void wakeSleepingWorkers() {
        if (m_sleepingWorkers.load(std::memory_order_seq_cst) != 0) {
            m_doneSeq.fetch_add(1, std::memory_order_seq_cst);
            WakeAll(m_doneSeq);
        }
    }

    void waitDone(const Request& request) {
        waitUntil([&] { return request.done.load(std::memory_order_seq_cst); });
    }

    // Spins until `done` holds for the worker spin time, whatever the UI thread was doing when
    // the call was handed over, then sleeps. `done` reads what the UI thread writes before it
    // wakes sleeping workers, sequentially consistent.
    template <class Done> void waitUntil(Done done) {
        const auto spin = std::chrono::nanoseconds(m_workerSpinNs.load(std::memory_order_relaxed));
        if (spin.count() > 0) {
            // The clock is read first when the first looks found the call not yet done: most
            // calls are done before.
            bool yield = m_yield;
            std::optional<Clock::time_point> end;
            for (;;) {
                for (int i = 0, looks = yield ? 1 : 16; i < looks; ++i) {
                    if (done()) {
                        return;
                    }
                    Relax(yield);
                }
                const bool shared =
                    !m_yield && sched_getcpu() == m_uiCpu.load(std::memory_order_relaxed);
                yield = m_yield || shared;
                const auto now = Clock::now();
                // Two sides that yield to each other both stay runnable, and the scheduler moves
                // neither of them, which have always just run, while the other CPU idles: after a
                // write that the disk's write-out held up, for instance, the UI thread's wake-up
                // can put it on the worker's CPU while a kernel thread has the other one for a
                // moment. Sharing a CPU for longer than that, the worker sleeps for one call, and
                // its wake-up lets the scheduler put it onto a CPU that is free.
                thread_local std::optional<Clock::time_point> sharedSince;
                if (!shared) {
                    sharedSince.reset();
                } else if (!sharedSince) {
                    sharedSince = now;
                } else if (now - *sharedSince >= kSharedCpuSleepAfter) {
                    sharedSince.reset();
                    break;
                }
                if (!end) {
                    end = now + spin;
                } else if (now >= *end) {
                    break;
                }
            }
        }
        m_sleepingWorkers.fetch_add(1, std::memory_order_seq_cst);
        for (;;) {
            const std::uint32_t seq = m_doneSeq.load(std::memory_order_seq_cst);
            if (done()) {
                break;
            }
            SleepWhile(m_doneSeq, seq);
        }
        m_sleepingWorkers.fetch_sub(1, std::memory_order_seq_cst);
    }

    // Written by workers, polled by the UI thread: each alone on its line.
    alignas(kLine) std::atomic<Request*> m_top{nullptr};
    Slot m_slot;
    // Set once: the process may run on one CPU only. The eventfd that wakes the event loop.
    alignas(kLine) const bool m_yield;
    const int m_wakeFd;
    std::atomic<QAbstractEventDispatcher*> m_armed{nullptr}; // watched by a notifier there
    // Written by the UI thread when it starts or stops spinning, read by workers.
    alignas(kLine) std::atomic<int> m_uiState{kIdle};
    std::atomic<int> m_uiCpu{-1}; // where the UI thread last looked for calls
    std::atomic<bool> m_wakePosted{false};
    // Written by workers that go to sleep and by the UI thread that wakes them.
    alignas(kLine) std::atomic<std::uint32_t> m_sleepingWorkers{0};
    std::atomic<std::uint32_t> m_doneSeq{0}; // bumped when a call is done while workers sleep
    // Read by both, written by tests.
    alignas(kLine) std::atomic<std::int64_t> m_uiSpinNs{0};
    std::atomic<std::int64_t> m_workerSpinNs{0};
    // The UI thread's own.
    static constexpr std::size_t kTakenOrder = 2 * kUiPostedCallsAhead;
    alignas(kLine) Request* m_taken = nullptr;
    Request* m_takenOrder[kTakenOrder]; // calls taken, in arrival order, from m_takenNext on
    std::size_t m_takenNext = 0;
    std::size_t m_takenEnd = 0;
    bool m_slotTaken = false;              // the slot's call runs
    QSocketNotifier* m_notifier = nullptr; // kept, like the handoff, for the program's life
    std::mutex m_mutex;                    // m_uiWake sleeps on it
    std::condition_variable m_uiWake;
    QAbstractEventDispatcher* m_hooked = nullptr; // connected to for nested loops
};

thread_local Handoff::PostedCalls Handoff::t_posted;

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
    Handoff::instance().call(fn, context, nullptr, 0);
}

void CallOnUiThreadCopied(void (*fn)(void*), const void* object, std::size_t size) {
    if (QCoreApplication::instance() == nullptr || IsUiThread()) {
        fn(const_cast<void*>(object));
        return;
    }
    Handoff::instance().call(fn, nullptr, object, size);
}

void PostToUiThreadCopied(void (*fn)(void*), const void* object, std::size_t size) {
    if (QCoreApplication::instance() == nullptr || IsUiThread()) {
        fn(const_cast<void*>(object));
        return;
    }
    Handoff::instance().post(fn, object, size);
}

void WaitForPostedUiCall() {
    if (QCoreApplication::instance() == nullptr || IsUiThread()) {
        return;
    }
    Handoff::instance().settlePosted();
}

void ServeUiCallsFor(std::chrono::milliseconds timeout) {
    Handoff::instance().serveFor(timeout);
}

void SetHandoffSpinForTesting(std::chrono::nanoseconds uiSpin,
                              std::chrono::nanoseconds workerSpin) {
    Handoff::instance().setSpin(uiSpin, workerSpin);
}

} // namespace platform
