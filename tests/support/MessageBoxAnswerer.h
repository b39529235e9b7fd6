// Tests: answers the application's message boxes instead of showing them. While an answerer
// lives, every AfxMessageBox is recorded and answered (IDOK, or the scripted answers in turn);
// a box can be held open, running an event loop of its own as a real box does, until the test
// releases it. Destroying the answerer brings the real boxes back.
#pragma once

#include "MessageBox.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QEventLoop;

namespace test {

class MessageBoxAnswerer {
public:
    // One box as it was asked for.
    struct Record {
        MessageBoxRequest request;
        std::thread::id thread; // the thread its handler ran on
        bool onUiThread = false;
    };

    explicit MessageBoxAnswerer(int answer = IDOK);
    ~MessageBoxAnswerer();
    MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
    MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;

    // Answers for the next boxes, in turn; after them, the default answer.
    void Script(std::vector<int> answers);

    // From now on every box stays open until Release(). `whileOpen`, if given, runs inside the
    // box's loop once it is open: there a test looks at the window behind the box, and may call
    // Release(). A box held longer than `bound` fails the test and is answered.
    void Hold(std::function<void(const Record&)> whileOpen = {},
              std::chrono::milliseconds bound = std::chrono::seconds(30));
    // Closes a held box and stops holding. From any thread.
    void Release();

    bool IsOpen() const;
    std::size_t Count() const;
    std::vector<Record> Records() const;

private:
    int Answer(const MessageBoxRequest& request);

    mutable std::mutex m_mutex;
    int m_answer;
    std::deque<int> m_script;
    std::vector<Record> m_records;
    bool m_hold = false;
    std::function<void(const Record&)> m_whileOpen;
    std::chrono::milliseconds m_bound{0};
    QEventLoop* m_openLoop = nullptr; // the held box's loop, UI thread only
};

} // namespace test
