#include "InternetCancel.h"

#include <curl/curl.h>

void CInternetCancel::Wake() noexcept {
    std::lock_guard lock(m_mutex);
    if (m_pWaiting != nullptr) {
        // Should it fail, the wait still ends within its longest poll.
        curl_multi_wakeup(static_cast<CURLM*>(m_pWaiting));
    }
}

void CInternetCancel::Attach(void* multi) noexcept {
    std::lock_guard lock(m_mutex);
    m_pWaiting = multi;
}

void CInternetCancel::Detach() noexcept {
    std::lock_guard lock(m_mutex);
    m_pWaiting = nullptr;
}
