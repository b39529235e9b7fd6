#include "CurlGlobal.h"

#include <curl/curl.h>

int CurlGlobalResult() {
    // libcurl is never cleaned up: a worker thread may still be ending while the process exits.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    return static_cast<int>(result);
}

namespace {

// Runs the set-up before main, while the program has one thread only.
[[maybe_unused]] const int initialisedBeforeMain = CurlGlobalResult();

} // namespace
