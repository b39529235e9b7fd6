/*
 * Starts detached threads and turns the standard library's exception for a failed start into a
 * null record.
 */
#include "Thread.h"

#include <atomic>
#include <system_error>

namespace {
std::atomic<bool> startFails{false};
}  // namespace

std::shared_ptr<CWinThread> AfxBeginThread(AFX_THREADPROC proc, void* param) {
    if (startFails.load()) {
        return nullptr;
    }
    auto record = std::make_shared<CWinThread>();
    try {
        std::thread thread([proc, param] { proc(param); });
        // Read before the detach, after which the thread object no longer refers to the thread and
        // its id is empty.
        record->m_nThreadID = thread.get_id();
        thread.detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    return record;
}

void SetThreadStartFailsForTesting(bool fails) {
    startFails.store(fails);
}
