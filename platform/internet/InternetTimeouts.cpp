/*
 * Keeps the process-wide time-outs behind a mutex and copies them whole, so that no reader sees a
 * half-changed pair.
 */
#include "InternetTimeouts.h"

#include <mutex>

namespace {
std::mutex timeoutsMutex;
InternetTimeouts currentTimeouts;
} // namespace

InternetTimeouts GetInternetTimeouts() {
    std::lock_guard lock(timeoutsMutex);
    return currentTimeouts;
}

void SetInternetTimeoutsForTesting(const InternetTimeouts& timeouts) {
    std::lock_guard lock(timeoutsMutex);
    currentTimeouts = timeouts;
}
