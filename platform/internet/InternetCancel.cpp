#include "InternetCancel.h"

#include <curl/curl.h>

#include <sys/socket.h>

#include <algorithm>

void CInternetCancel::Wake() noexcept {
    std::lock_guard lock(m_mutex);
    // Both directions: a wait for the server's reply sees the end of the connection, and a
    // listener for the server's data connection stops listening.
    for (const int socket : m_sockets) {
        ::shutdown(socket, SHUT_RDWR);
    }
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

bool CInternetCancel::Track(int socket) {
    // Under the lock that Wake takes: either the flag is seen raised here, or the Wake that
    // follows its raising finds the socket tracked.
    std::lock_guard lock(m_mutex);
    if (Requested()) {
        return false;
    }
    m_sockets.push_back(socket);
    return true;
}

void CInternetCancel::Untrack(int socket) noexcept {
    std::lock_guard lock(m_mutex);
    const auto found = std::find(m_sockets.begin(), m_sockets.end(), socket);
    if (found != m_sockets.end()) {
        m_sockets.erase(found);
    }
}
