/*
 * Installs a message box handler that leads to Answer, which records the request, picks the answer
 * and, while holding is on, runs a nested event loop until Release or the time bound ends it. The
 * mutex guards the script, the records and the hold settings; Release and IsOpen reach the open
 * loop through the UI thread instead.
 */
#include "MessageBoxAnswerer.h"

#include "UiHandoff.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

namespace test {

MessageBoxAnswerer::MessageBoxAnswerer(int answer) : m_answer(answer) {
    SetMessageBoxHandler([this](const MessageBoxRequest& request) { return Answer(request); });
}

MessageBoxAnswerer::~MessageBoxAnswerer() {
    SetMessageBoxHandler({});
}

void MessageBoxAnswerer::Script(std::vector<int> answers) {
    std::lock_guard lock(m_mutex);
    // Replaces answers not yet used. With IDYES and IDNO scripted and the default IDOK, three
    // boxes get IDYES, IDNO, IDOK.
    m_script.assign(answers.begin(), answers.end());
}

void MessageBoxAnswerer::Hold(std::function<void(const Record&)> whileOpen,
                              std::chrono::milliseconds bound) {
    std::lock_guard lock(m_mutex);
    m_hold = true;
    m_whileOpen = std::move(whileOpen);
    m_bound = bound;
}

void MessageBoxAnswerer::Release() {
    {
        std::lock_guard lock(m_mutex);
        m_hold = false;
    }
    // Called after the lock is released, because the UI thread may itself be waiting for the mutex
    // in Answer.
    platform::CallOnUiThread([this] {
        if (m_openLoop != nullptr) {
            m_openLoop->quit();
        }
    });
}

bool MessageBoxAnswerer::IsOpen() const {
    bool open = false;
    platform::CallOnUiThread([&] { open = m_openLoop != nullptr; });
    return open;
}

std::size_t MessageBoxAnswerer::Count() const {
    std::lock_guard lock(m_mutex);
    return m_records.size();
}

std::vector<MessageBoxAnswerer::Record> MessageBoxAnswerer::Records() const {
    std::lock_guard lock(m_mutex);
    return m_records;
}

int MessageBoxAnswerer::Answer(const MessageBoxRequest& request) {
    Record record{request, std::this_thread::get_id(), platform::IsUiThread()};
    bool hold = false;
    std::function<void(const Record&)> whileOpen;
    std::chrono::milliseconds bound{0};
    int answer = m_answer;
    {
        std::lock_guard lock(m_mutex);
        m_records.push_back(record);
        if (!m_script.empty()) {
            answer = m_script.front();
            m_script.pop_front();
        }
        // Copied so that the loop runs without the mutex, which whileOpen needs free to call
        // Release or Records.
        hold = m_hold;
        whileOpen = m_whileOpen;
        bound = m_bound;
    }
    if (hold) {
        QEventLoop loop;
        bool timedOut = false;
        QTimer::singleShot(bound, &loop, [&] {
            timedOut = true;
            loop.quit();
        });
        if (whileOpen) {
            // Queued rather than called, because quitting a loop that does not run yet has no
            // effect.
            QTimer::singleShot(0, &loop, [&] { whileOpen(record); });
        }
        m_openLoop = &loop;
        loop.exec();
        m_openLoop = nullptr;
        EXPECT_FALSE(timedOut) << "message box \"" << record.request.text << "\" held open";
    }
    return answer;
}

} // namespace test
