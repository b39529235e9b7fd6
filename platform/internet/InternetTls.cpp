#include "InternetTls.h"

#include <cstdlib>
#include <mutex>

namespace {
std::mutex caBundleMutex;
std::string caBundle;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}
} // namespace

TrustLocations TrustLocationsInForce() {
    TrustLocations locations;
    {
        std::lock_guard lock(caBundleMutex);
        locations.strCaFile = caBundle;
    }
    if (!locations.strCaFile.empty()) {
        locations.bOnlyThese = true;
        return locations;
    }
    locations.strCaFile = Environment("SSL_CERT_FILE");
    locations.strCaPath = Environment("SSL_CERT_DIR");
    return locations;
}

void SetCaBundleForTesting(const std::string& path) {
    std::lock_guard lock(caBundleMutex);
    caBundle = path;
}
