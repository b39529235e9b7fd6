/*
 * Each request reaches the observer first, if one is set, then Qt; both functions share one
 * unsynchronised pointer.
 */
#include "AttentionRequest.h"

#include <QApplication>

namespace {
AttentionObserver observer = nullptr; // UI thread only
} // namespace

void RequestAttention(QWidget* window) {
    if (observer != nullptr) {
        observer(window);
    }
    QApplication::alert(window);
}

void SetAttentionObserverForTesting(AttentionObserver newObserver) {
    observer = newObserver;
}
