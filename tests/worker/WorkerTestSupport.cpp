#include "WorkerTestSupport.h"

#include "DownloadThreadProc.h"
#include "WaitFor.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace test {
namespace {

constexpr long kNoResult = -1;
std::atomic<long> lastResult{kNoResult};
std::atomic<pid_t> workerThread{0};

// The worker as the job starts it, recording its thread and what it returns. The worker lowers
// the running flag before it returns, so the result is waited for on its own.
UINT RecordingThreadProc(void* param) {
    // Stored before the download begins, so that WorkerWaitsForNetwork can find the thread while
    // it still runs.
    workerThread.store(gettid());
    const UINT result = DownloadThreadProc(param);
    lastResult.store(static_cast<long>(result));
    return result;
}

std::string Listing(const std::vector<std::string>& texts) {
    std::ostringstream out;
    for (const std::string& text : texts) {
        out << "\n  \"" << text << '"';
    }
    return out.str();
}

} // namespace

::testing::AssertionResult TextsMatch(const std::vector<std::string>& texts,
                                      const std::vector<std::string>& pattern) {
    // Counts the texts matched so far. For the pattern session, progress, done and the texts
    // session, two progress texts, done it goes 1, 3, 4.
    std::size_t at = 0;
    bool matched = true;
    for (const std::string& expected : pattern) {
        if (expected == kProgress) {
            const std::size_t first = at;
            while (at < texts.size() && IsProgressText(texts[at])) {
                ++at;
            }
            // At least one progress text is needed. The loop takes the whole run of them, so two
            // kProgress in a row can never match.
            matched = at > first;
        } else {
            matched = at < texts.size() && texts[at] == expected;
            ++at;
        }
        if (!matched) {
            break;
        }
    }
    // Texts left over after the pattern's end fail the match too.
    if (matched && at == texts.size()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the status texts were:" << Listing(texts) << "\nexpected:" << Listing(pattern);
}

void RecordNextResult(DownloadHarness& harness) {
    // Without the reset, ResultOfRun would return an earlier run's result at once.
    lastResult.store(kNoResult);
    workerThread.store(0);
    harness.Dialog().m_job.SetThreadProc(&RecordingThreadProc);
}

std::optional<UINT> ResultOfRun() {
    if (!WaitFor([] { return lastResult.load() != kNoResult; }, std::chrono::seconds(30))) {
        return std::nullopt;
    }
    return static_cast<UINT>(lastResult.load());
}

bool WorkerWaitsForNetwork() {
    // The id stays after the thread has ended; its entry in /proc is then gone and the read below
    // fails, which gives false.
    const pid_t thread = workerThread.load();
    if (thread == 0) {
        return false;
    }
    // The number of the system call the thread is blocked in, or "running".
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long call = -1;
    if (!(in >> call)) {
        return false;
    }
#ifdef SYS_poll
    if (call == SYS_poll) {
        return true;
    }
#endif
    // Any poll counts, whatever it waits on, so a caller checks the status line as well. Some
    // architectures have only ppoll, hence the guard above.
    return call == SYS_ppoll;
}

std::optional<UINT> DownloadForResult(DownloadHarness& harness, const std::string& url) {
    RecordNextResult(harness);
    // Empty when the download does not succeed in the harness's eyes or when no result arrives in
    // time.
    if (!harness.Download(url)) {
        return std::nullopt;
    }
    return ResultOfRun();
}

::testing::AssertionResult StartAndAwaitReads(DownloadHarness& harness, const std::string& url,
                                              std::size_t reads, std::chrono::seconds bound) {
    harness.Start(url);
    // Returns while the download is still running, so that the caller can break or abort it
    // midway.
    if (WaitFor([&] { return harness.ProgressTextCount() >= reads; }, bound)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "after " << bound.count() << " s, " << harness.ProgressTextCount() << " of " << reads
           << " reads shown";
}

void ExpectHttpsOutcome(DownloadHarness& harness, std::optional<UINT> result,
                        const std::string& name, const std::string& body, const char* box) {
    using namespace expected;
    if (box == nullptr) {
        EXPECT_EQ(result, 1u);
        EXPECT_TRUE(
            TextsMatch(harness.StatusTexts(), {kSession, kConnect, kStatusOk, kProgress, kDone}));
        // Compared whole, not printed: a failure names the files instead of the bytes.
        EXPECT_TRUE(harness.FileContents(name) == body)
            << name << " does not hold the served bytes; the files: "
            << ::testing::PrintToString(harness.FileNames());
        EXPECT_EQ(harness.Boxes().Count(), 0u);
    } else {
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(harness.StatusTexts(),
                  (std::vector<std::string>{kSession, kConnect, kConnectionFailure}));
        EXPECT_EQ(harness.FileNames(), std::vector<std::string>{});
        ASSERT_EQ(harness.Boxes().Count(), 1u);
        EXPECT_TRUE(IsFailureBox(harness.Boxes().Records()[0], box, &harness.Dialog()));
    }
    EXPECT_TRUE(harness.LooksIdle());
}

::testing::AssertionResult IsFailureBox(const MessageBoxAnswerer::Record& box,
                                        const std::string& text, const CDialog* mainWindow) {
    const MessageBoxRequest& request = box.request;
    if (request.text != text) {
        return ::testing::AssertionFailure() << "the box says \"" << request.text << '"';
    }
    if (request.caption != "Vantrel") {
        return ::testing::AssertionFailure() << "the box is captioned \"" << request.caption << '"';
    }
    if (request.type != (MB_OK | MB_ICONEXCLAMATION)) {
        return ::testing::AssertionFailure() << "the box has the type " << request.type;
    }
    if (request.owner != mainWindow) {
        return ::testing::AssertionFailure() << "the box is not owned by the main window";
    }
    if (!box.onUiThread) {
        return ::testing::AssertionFailure() << "the box was shown off the UI thread";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsPrefix(const std::string& part, const std::string& whole) {
    if (whole.starts_with(part)) {
        return ::testing::AssertionSuccess();
    }
    if (part.size() > whole.size()) {
        return ::testing::AssertionFailure()
               << part.size() << " bytes, more than the " << whole.size() << " of the whole";
    }
    // The length check above has to come first, as this reads as many bytes of the whole as the
    // part has. A difference surely exists here: "abX" against "abcd" gives byte 2.
    const auto differ = std::mismatch(part.begin(), part.end(), whole.begin()).first;
    return ::testing::AssertionFailure()
           << "the " << part.size() << " bytes differ from the start of the whole at byte "
           << (differ - part.begin());
}

TricklingBody::TricklingBody(std::size_t promised, std::size_t piece)
    : m_body(PatternBytes(promised)), m_piece(piece) {}

ScriptedHttpServer::Handler TricklingBody::Handler() {
    // The handler keeps a pointer to this object, which must therefore outlive the server.
    return [this](ScriptedConnection& connection) { Serve(connection); };
}

void TricklingBody::End(Ending ending) {
    m_ending.store(static_cast<int>(ending));
}

// True once Serve has stopped between two pieces, with the last one already counted in Sent();
// false if that takes over 10 s.
bool TricklingBody::Hold() {
    m_holding.store(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!m_held.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return m_held.load();
}

std::string TricklingBody::Sent() const {
    std::lock_guard lock(m_mutex);
    // m_sent grows by whole pieces and may pass the end; substr cuts it. For 1000 bytes it ends at
    // 1024, and 1000 are returned.
    return m_body.substr(0, m_sent);
}

void TricklingBody::Serve(ScriptedConnection& connection) {
    constexpr std::size_t kBlock = 512;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_body.size()) +
                       "\r\nConnection: close\r\nX-Padding: ";
    head += std::string(kBlock - head.size() - 4, 'x') + "\r\n\r\n";
    if (!connection.Send(head)) {
        m_clientGone.store(true);
        return;
    }
    // A pause ends early only when the server stops.
    const auto pause = [&connection] {
        const auto start = std::chrono::steady_clock::now();
        const auto interval = std::chrono::milliseconds(2);
        connection.Pause(interval);
        return std::chrono::steady_clock::now() - start >= interval;
    };
    for (std::size_t at = 0; at < m_body.size(); at += m_piece) {
        if (!pause()) {
            return;
        }
        const auto held = std::chrono::steady_clock::now();
        while (m_holding.load() && m_ending.load() < 0 &&
               std::chrono::steady_clock::now() - held < std::chrono::seconds(30)) {
            m_held.store(true);
            if (!pause()) {
                return;
            }
        }
        const int ending = m_ending.load();
        if (ending == static_cast<int>(Ending::Close)) {
            connection.Close();
            return;
        }
        if (ending == static_cast<int>(Ending::Reset)) {
            connection.Reset();
            return;
        }
        if (!connection.Send(std::string_view(m_body).substr(at, m_piece))) {
            m_clientGone.store(true);
            return;
        }
        std::lock_guard lock(m_mutex);
        m_sent = std::min(at + m_piece, m_body.size());
    }
}

std::string PatternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The first term repeats every 256 bytes; the other two make neighbouring 512-byte pieces
        // differ, so a lost or repeated piece shows. Byte 0 is 0, byte 512 is (3584 + 2 + 1) &
        // 0xff = 3.
        bytes[i] = static_cast<char>((i * 7 + i / 251 + i / 512) & 0xff);
    }
    return bytes;
}

} // namespace test
