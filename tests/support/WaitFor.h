// Waiting in tests for a condition, always with a bound, while the UI thread goes on serving
// events and the calls that workers hand over.
#pragma once

#include <QCoreApplication>
#include <QThread>

#include <chrono>

namespace test {

// Processes events until `condition` holds or `timeout` has passed; returns whether it held.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

}  // namespace test
