/*
 * Supplies one session bus for the whole test run, a paced HTTP response and a wait that spans a
 * download and its task-bar watcher. BusEnvironment is registered during static initialisation and
 * fills bus and listener, which stay null in a child run.
 */
#include "DesktopTestSupport.h"

#include "MainApp.h"
#include "TaskbarProgress.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace test {
namespace {

std::unique_ptr<SessionBus> bus;
std::unique_ptr<LauncherEntryListener> listener;

class BusEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        SetApplicationMetadata(); // the desktop file name, as the program's main sets it
        if (IsChildRun()) {
            return;
        }
        bus = std::make_unique<SessionBus>();
        ASSERT_TRUE(bus->Start()) << bus->Error();
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->Address().toUtf8().constData(), 1);
        listener = std::make_unique<LauncherEntryListener>(bus->Address());
        ASSERT_TRUE(listener->IsListening());
    }
    void TearDown() override {
        // The listener goes first, so that its connection closes while the daemon still runs.
        listener.reset();
        bus.reset();
    }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new BusEnvironment);

} // namespace

bool IsChildRun() {
    return std::getenv(kChildVariable) != nullptr;
}

LauncherEntryListener* Listener() {
    return listener.get();
}

bool WaitUntilSettled(DownloadHarness& harness, std::chrono::milliseconds timeout) {
    if (!harness.WaitUntilIdle(timeout)) {
        return false;
    }
    // This second wait gets the full timeout again, so a call can last about twice the bound. A
    // window without a watcher counts as settled.
    return WaitFor(
        [&] {
            const TaskbarProgress* watcher = TaskbarProgress::Of(&harness.Dialog());
            return watcher == nullptr || !watcher->IsWatching();
        },
        timeout);
}

std::string Bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // 7 * 512 is a multiple of 256, so i * 7 alone would repeat in every block; i / 512 shifts
        // each one: byte 0 is 0, byte 512 is 1.
        bytes[i] = static_cast<char>((i * 7 + i / 512) & 0xFF);
    }
    return bytes;
}

PacedResponse::PacedResponse(std::size_t size, std::size_t piece, std::chrono::milliseconds pause,
                             bool announced)
    : m_body(Bytes(size)), m_piece(piece), m_pause(pause), m_announced(announced) {}

// The handler captures this object, which must outlive the server that calls it.
ScriptedHttpServer::Handler PacedResponse::Handler() {
    return [this](ScriptedConnection& connection) {
        std::string head = "HTTP/1.0 200 OK\r\n";
        if (m_announced) {
            head += "Content-Length: " + std::to_string(m_body.size()) + "\r\n";
        }
        head += "\r\n";
        if (!connection.Send(head)) {
            return;
        }
        for (std::size_t offset = 0; offset < m_body.size(); offset += m_piece) {
            connection.Pause(m_pause);
            // Looked at after the pause, so a Break during the pause still stops the next piece.
            if (m_break.load()) {
                connection.Reset();
                return;
            }
            if (!connection.Send(std::string_view(m_body).substr(offset, m_piece))) {
                return;
            }
        }
        connection.Close();
    };
}

} // namespace test
