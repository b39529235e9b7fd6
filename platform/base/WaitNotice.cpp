/*
 * Holds one listener for the process; a notice runs it on the calling thread, or does nothing
 * without one.
 */
#include "WaitNotice.h"

#include <atomic>

namespace {
std::atomic<WaitNotice> listener{nullptr};
} // namespace

void SetWaitNotice(WaitNotice notice) {
    listener.store(notice, std::memory_order_release);
}

void NoticeBlockingWait() {
    if (const WaitNotice notice = listener.load(std::memory_order_acquire)) {
        notice();
    }
}
