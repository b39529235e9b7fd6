// Tests: what the desktop tests share. The program's own session bus, started by a global
// environment before the first test, with DBUS_SESSION_BUS_ADDRESS set for this process before
// anything connects, and a listener on it; a paced HTTP response whose body takes its time;
// and the wait for the main window's task-bar watcher to finish with a download.
#pragma once

#include "DownloadHarness.h"
#include "ScriptedHttpServer.h"
#include "SessionBus.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

namespace test {

// The variable that makes this program a child of one of its own tests: it then starts no
// bus, and the test that asked for the child runs.
inline constexpr const char* kChildVariable = "VANTREL_DESKTOP_TEST_CHILD";
bool IsChildRun();

// The listener on this program's bus; null in a child run.
LauncherEntryListener* Listener();

// Waits until the download has ended and the window's task-bar watcher has had its last look
// at it; false if that takes longer than the bound.
bool WaitUntilSettled(DownloadHarness& harness,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

// `size` bytes in which no 512-byte block repeats its neighbour.
std::string Bytes(std::size_t size);

// An HTTP response of `size` bytes whose body comes in pieces of `piece` bytes with `pause`
// before each; with a Content-Length or, without one, ended by closing the connection. Break
// resets the connection at the next piece.
class PacedResponse {
public:
    PacedResponse(std::size_t size, std::size_t piece, std::chrono::milliseconds pause,
                  bool announced);
    ScriptedHttpServer::Handler Handler();
    void Break() { m_break.store(true); }
    const std::string& Body() const { return m_body; }

private:
    std::string m_body;
    std::size_t m_piece;
    std::chrono::milliseconds m_pause;
    bool m_announced;
    std::atomic<bool> m_break{false};
};

} // namespace test
