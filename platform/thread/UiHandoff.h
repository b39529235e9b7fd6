// Carries out work handed over by a worker thread on the UI thread, while the worker waits.
// Every change that a worker makes to a window or a control goes through CallOnUiThread. It is
// the hottest path of a download (one status change per chunk): handing a call over allocates
// nothing but the ring of a thread's first post (PostToUiThreadCopied). While calls keep coming,
// the UI thread still lets input and painting in every few milliseconds. A worker may also post
// calls and go on with its own work while the UI thread carries them out, a bounded number ahead
// of it. How the two sides meet, and the rules by which each waits, are told in UiHandoff.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace platform {

// True on the thread that created the QApplication.
bool IsUiThread();

// Runs fn(context) on the UI thread and returns once it has run; calls from one thread run in
// the order in which they were made. On the UI thread itself fn runs at once. An exception that
// fn throws is thrown again on the calling thread. Without an application object there is no UI
// thread, and fn runs on the calling thread.
void CallOnUiThread(void (*fn)(void*), void* context);

// The bytes that a call can carry inside itself: a copy there reaches the UI thread with the
// call, instead of being fetched from the worker's stack piece by piece.
inline constexpr std::size_t kUiCallInlineBytes = 80;

// As above, but runs fn on a copy of the `size` bytes at `object`, made inside the call
// (size <= kUiCallInlineBytes, object aligned for a pointer).
void CallOnUiThreadCopied(void (*fn)(void*), const void* object, std::size_t size);

// A small, trivially copyable f (a lambda whose captures are plain values or references) travels
// as a copy inside the call; any other f is run where it is.
template <class F> void CallOnUiThread(F&& f) {
    using Fn = std::remove_reference_t<F>;
    using Object = std::remove_cv_t<Fn>;
    if constexpr (std::is_trivially_copyable_v<Object> && sizeof(Object) <= kUiCallInlineBytes &&
                  alignof(Object) <= alignof(void*)) {
        CallOnUiThreadCopied(
            [](void* c) { (*std::launder(static_cast<Object*>(c)))(); },
            static_cast<const void*>(std::addressof(f)), sizeof(Object));
    } else {
        CallOnUiThread([](void* c) { (*static_cast<Fn*>(c))(); }, static_cast<void*>(&f));
    }
}

// How many posted calls of one thread may be handed over and not yet taken by the UI thread.
inline constexpr unsigned kUiPostedCallsAhead = 1024;

// As CallOnUiThreadCopied, but returns as soon as the call is handed over, so that the calling
// thread goes on with work of its own while the UI thread carries it out. Up to
// kUiPostedCallsAhead posted calls of a thread may wait for the UI thread; a further post first
// waits until the UI thread has taken the oldest. The thread's next waited call through the
// handoff, or WaitForPostedUiCall, first waits until every posted call has run and throws again
// the first error that one of them threw; so a thread's calls still start one at a time and in
// order. A thread that ends with posted calls pending waits for them first. Posted calls reach
// the UI thread in batches: each at the latest once the thread has posted half of
// kUiPostedCallsAhead more, waits for the handoff in any way, or says that it is about to block
// (NoticeBlockingWait). A thread's first post makes the ring that holds its posted calls until
// it ends, and throws std::bad_alloc, having handed nothing over, where there is no memory for
// it. On the UI thread, or without an application object, fn runs at once.
void PostToUiThreadCopied(void (*fn)(void*), const void* object, std::size_t size);

// Posts a small, trivially copyable f (as CallOnUiThread would copy it) in that way.
template <class F> void PostToUiThread(const F& f) {
    static_assert(std::is_trivially_copyable_v<F> && sizeof(F) <= kUiCallInlineBytes &&
                      alignof(F) <= alignof(void*),
                  "a posted call travels as a copy inside the call");
    PostToUiThreadCopied([](void* c) { (*std::launder(static_cast<F*>(c)))(); },
                         static_cast<const void*>(std::addressof(f)), sizeof(F));
}

// Waits until the calling thread's posted calls, if any, have run; throws what the first of them
// that failed threw.
void WaitForPostedUiCall();

// UI thread only. Carries out the calls that workers hand over during the next `timeout`
// and nothing else: no input, no painting, no other events. Used by waits that must keep a
// worker going without letting the user act, such as the main window's close-wait.
void ServeUiCallsFor(std::chrono::milliseconds timeout);

// Tests and benchmarks: the longest the UI side goes on looking for a further call after its
// last one, and the longest a worker looks for its call's completion, before each goes to sleep.
// A negative value restores that side's default.
void SetHandoffSpinForTesting(std::chrono::nanoseconds uiSpin, std::chrono::nanoseconds workerSpin);

} // namespace platform
