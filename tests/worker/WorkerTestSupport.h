// Tests: what the end-to-end worker tests share beside the download harness: the run's result
// (the worker's thread exit code), the status texts expected and held against a pattern, the
// warning boxes of failures, and the bytes the tests serve and the files keep of them.
#pragma once

#include "DownloadHarness.h"
#include "ExpectedTexts.h"
#include "MessageBoxAnswerer.h"
#include "ScriptedHttpServer.h"
#include "Types.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace test {

// In a pattern of status texts: one or more progress texts in a row.
inline const std::string kProgress = "<progress texts>";

// Do `texts` follow `pattern`, each entry standing for itself except kProgress?
::testing::AssertionResult TextsMatch(const std::vector<std::string>& texts,
                                      const std::vector<std::string>& pattern);

// Runs the download of `url` to its end with the worker wrapped, and returns the run's result
// (the thread's exit code); nothing if the run has not ended within the harness's bound.
std::optional<UINT> DownloadForResult(DownloadHarness& harness, const std::string& url);
// The same for a run started by the next press of the button: wraps the job's worker, and
// ResultOfRun waits, bounded, for what it returned.
void RecordNextResult(DownloadHarness& harness);
std::optional<UINT> ResultOfRun();
// Is the worker of the run that RecordNextResult wrapped blocked in a poll of its sockets,
// waiting for the network, as the system reports the call its thread is in?
bool WorkerWaitsForNetwork();

// Starts the download of `url` and waits, up to `bound`, until the worker has shown `reads`
// progress texts, one for each read of a body that comes in pieces.
::testing::AssertionResult StartAndAwaitReads(DownloadHarness& harness, const std::string& url,
                                              std::size_t reads, std::chrono::seconds bound);

// Is `box` the warning box of a failure, with `text`: captioned with the application's name
// ("Vantrel", the stem of the program path the harness sets), one OK button and the
// exclamation icon, owned by the main window and shown on the UI thread?
::testing::AssertionResult IsFailureBox(const MessageBoxAnswerer::Record& box,
                                        const std::string& text, const CDialog* mainWindow);

// Expects the outcome of a download of `body` whose server redirected it to https: with `box`
// null, the run completed with the texts of a stored file, `name` holding `body`, and no box;
// otherwise the connection failed before any status, with no file and one failure box that
// says `box`.
void ExpectHttpsOutcome(DownloadHarness& harness, std::optional<UINT> result,
                        const std::string& name, const std::string& body, const char* box);

// Is `part` the start of `whole`, or all of it? For the bytes a file kept of those sent.
::testing::AssertionResult IsPrefix(const std::string& part, const std::string& whole);

// `size` bytes in which every byte value occurs and no 512-byte block repeats its neighbour.
std::string PatternBytes(std::size_t size);

// A response that goes on for as long as a test needs: a head of exactly 512 bytes announcing
// `promised` bytes of PatternBytes, then the body in pieces of `piece` bytes (a whole number of
// 512-byte blocks), one every 2 ms, until the test ends it, the client goes or the body is out.
// Since the head and every piece are whole blocks of 512 bytes and the receiver takes whole
// pieces off the socket, every read of the worker then returns 512 bytes; with pieces of 1024
// bytes, every second read finds its chunk already received with the one before.
class TricklingBody {
public:
    enum class Ending { Close, Reset };

    explicit TricklingBody(std::size_t promised = std::size_t{4} << 20, std::size_t piece = 512);

    // The handler for a ScriptedHttpServer; one connection at a time.
    ScriptedHttpServer::Handler Handler();
    // Stops the pieces and closes the connection in order (FIN) or abortively (RST).
    void End(Ending ending);
    // Stops the pieces but keeps the connection open, for at most 30 seconds, until End.
    // Returns once no further piece will be sent; false if the server did not confirm that.
    bool Hold();
    // The body bytes sent so far, and the size the head announced.
    std::string Sent() const;
    std::size_t Promised() const { return m_body.size(); }
    // A piece could not be sent: the client has closed the connection.
    bool ClientGone() const { return m_clientGone.load(); }

private:
    void Serve(ScriptedConnection& connection);

    const std::string m_body;
    const std::size_t m_piece;
    std::atomic<int> m_ending{-1};
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_clientGone{false};
    mutable std::mutex m_mutex;
    std::size_t m_sent = 0;
};

} // namespace test
