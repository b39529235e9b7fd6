/*
 * Guards one process-wide path with a mutex and returns a copy, which a later change cannot touch.
 */
#include "InternetTls.h"

#include <mutex>

namespace {
std::mutex caBundleMutex;
std::string caBundle;
} // namespace

std::string CaBundleForTesting() {
    std::lock_guard lock(caBundleMutex);
    return caBundle;
}

void SetCaBundleForTesting(const std::string& path) {
    std::lock_guard lock(caBundleMutex);
    caBundle = path;
}
