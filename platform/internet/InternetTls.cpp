/*
 * Picks the CA locations afresh on each call, from a mutex-guarded path or, when that is empty,
 * from the environment, then writes them with the peer and host name checks into a curl handle,
 * stopping at the first option refused.
 */
#include "InternetTls.h"

#include <cstdlib>
#include <mutex>

namespace {
std::mutex caBundleMutex;
std::string caBundle;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and one set to nothing both give an empty text, so either keeps the
    // default.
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

CURLcode SetTrustOptions(CURL* easy, TrustFor who) {
    const bool proxy = who == TrustFor::Proxy;
    const TrustLocations trust = TrustLocationsInForce();
    CURLcode code =
        curl_easy_setopt(easy, proxy ? CURLOPT_PROXY_SSL_VERIFYPEER : CURLOPT_SSL_VERIFYPEER, 1L);
    if (code == CURLE_OK) {
        code = curl_easy_setopt(easy, proxy ? CURLOPT_PROXY_SSL_VERIFYHOST : CURLOPT_SSL_VERIFYHOST,
                                2L);
    }
    // libcurl copies the string, so the local `trust` need not outlive the call.
    if (code == CURLE_OK && !trust.strCaFile.empty()) {
        code = curl_easy_setopt(easy, proxy ? CURLOPT_PROXY_CAINFO : CURLOPT_CAINFO,
                                trust.strCaFile.c_str());
    }
    // With a test bundle the path is empty and null clears libcurl's default folder; otherwise an
    // empty path skips the option, which keeps that folder.
    if (code == CURLE_OK && (!trust.strCaPath.empty() || trust.bOnlyThese)) {
        // Only the test's CA: no folder of the system's beside it.
        code = curl_easy_setopt(easy, proxy ? CURLOPT_PROXY_CAPATH : CURLOPT_CAPATH,
                                trust.strCaPath.empty() ? nullptr : trust.strCaPath.c_str());
    }
    return code;
}
