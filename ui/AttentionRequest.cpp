#include "AttentionRequest.h"

#include "WindowAlert.h"

namespace {
AttentionObserver observer = nullptr; // UI thread only
} // namespace

void RequestAttention(QWidget* window) {
    if (observer != nullptr) {
        observer(window);
    }
    platform::AlertWindow(window);
}

void SetAttentionObserverForTesting(AttentionObserver newObserver) {
    observer = newObserver;
}
