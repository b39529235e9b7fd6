#include "InternetCancel.h"

#include "CurlTransfer.h"

void CInternetCancel::Wake() noexcept {
    std::lock_guard lock(m_mutex);
    if (m_pDriving != nullptr) {
        m_pDriving->WakeUp();
    }
}

void CInternetCancel::Attach(CCurlTransfer* transfer) noexcept {
    std::lock_guard lock(m_mutex);
    m_pDriving = transfer;
}

void CInternetCancel::Detach() noexcept {
    std::lock_guard lock(m_mutex);
    m_pDriving = nullptr;
}
