/*
 * Looks up the executable's path afresh on each call, unless a mutex-guarded override is set.
 */
#include "Module.h"

#include <filesystem>
#include <mutex>

namespace {
std::mutex overrideMutex;
std::string overridePath;
}  // namespace

std::string GetModuleFileName() {
    {
        std::lock_guard lock(overrideMutex);
        if (!overridePath.empty()) {
            return overridePath;
        }
    }
    // With an error_code, an unreadable link yields an empty string instead of an exception.
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

void SetModuleFileNameForTesting(const std::string& path) {
    std::lock_guard lock(overrideMutex);
    overridePath = path;
}
