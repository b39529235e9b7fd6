// Waiting in tests for a condition, always with a bound, while the UI thread goes on serving
// events and the calls that workers hand over.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>

namespace test {

// How often a wait looks at its condition when no event comes: a condition that another thread
// changes without posting anything is seen within this time.
inline constexpr std::chrono::milliseconds kWaitLook{2};

// Processes events until `condition` holds or `timeout` has passed; returns whether it held.
// Between looks the UI thread sleeps in its event loop, which any event wakes at once (a call
// that a worker hands over among them), and a timer wakes every kWaitLook.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (condition()) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QTimer look;
    look.start(kWaitLook);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace test
