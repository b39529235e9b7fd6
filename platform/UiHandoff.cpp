#include "UiHandoff.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace platform {
namespace {

struct Request {
    void (*fn)(void*);
    void* context;
    bool done = false;
};

class Handoff : public QObject {
public:
    static Handoff& instance() {
        static Handoff* handoff = [] {
            auto* h = new Handoff;
            if (h->thread() != QCoreApplication::instance()->thread()) {
                h->moveToThread(QCoreApplication::instance()->thread());
            }
            return h;
        }();
        return *handoff;
    }

    void call(Request& request) {
        std::unique_lock lock(m_mutex);
        const bool wasEmpty = m_queue.empty();
        m_queue.push_back(&request);
        m_uiCv.notify_one();
        lock.unlock();
        if (wasEmpty) {
            QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        }
        lock.lock();
        m_workerCv.wait(lock, [&] { return request.done; });
    }

    void serveFor(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(m_mutex);
        for (;;) {
            serveLocked(lock);
            if (m_uiCv.wait_until(lock, deadline, [&] { return !m_queue.empty(); })) {
                continue;
            }
            return;
        }
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) {
            return QObject::event(e);
        }
        std::unique_lock lock(m_mutex);
        serveLocked(lock);
        return true;
    }

private:
    void serveLocked(std::unique_lock<std::mutex>& lock) {
        while (!m_queue.empty()) {
            Request* request = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            request->fn(request->context);
            lock.lock();
            request->done = true;
            m_workerCv.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_uiCv;
    std::condition_variable m_workerCv;
    std::deque<Request*> m_queue;
};

}  // namespace

bool IsUiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void CallOnUiThread(void (*fn)(void*), void* context) {
    if (IsUiThread()) {
        fn(context);
        return;
    }
    Request request{fn, context};
    Handoff::instance().call(request);
}

void ServeUiCallsFor(std::chrono::milliseconds timeout) {
    Handoff::instance().serveFor(timeout);
}

}  // namespace platform
