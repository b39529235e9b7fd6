// Tests: the socket pieces that the scripted servers share. A listening socket on a free port of
// 127.0.0.1, bounded waits for a socket, and an acceptor that runs every accepted connection on
// a thread of its own until it is stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace test {

// How long the servers' loops wait at a time before they look at their stop flag again.
inline constexpr std::chrono::milliseconds kSocketSlice{20};

// Waits up to `timeout` for the socket to be ready for `events`; false on time-out.
bool WaitReady(int fd, short events, std::chrono::milliseconds timeout);

// Writes all of `bytes` to the socket; false once the peer has gone, `fd` is closed (-1) or
// `stopping` is raised.
bool SendAll(int fd, std::string_view bytes, const std::atomic<bool>& stopping);

// Closes `fd` if it is open and marks it closed.
void CloseFd(int& fd);

// A socket listening on 127.0.0.1 at a free port, with room for `backlog` waiting connections;
// throws std::runtime_error if there is none.
int ListenOnLoopback(int backlog, std::uint16_t& port);

// A port of 127.0.0.1 that nothing listens on at the moment, for a server program to take.
std::uint16_t FreeLoopbackPort();

// Does something accept connections on 127.0.0.1:`port`?
bool ListensOnLoopback(std::uint16_t port);

class LoopbackAcceptor {
public:
    // Called on a connection's own thread with its socket, which the callee closes, and the
    // number of connections accepted before it.
    using OnConnection = std::function<void(int fd, std::size_t index)>;

    explicit LoopbackAcceptor(OnConnection onConnection, int backlog = 16);
    ~LoopbackAcceptor();
    LoopbackAcceptor(const LoopbackAcceptor&) = delete;
    LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

    std::uint16_t Port() const { return m_port; }
    // Raised by Stop: every wait of the connections ends when it is.
    const std::atomic<bool>& Stopping() const { return m_stopping; }
    std::size_t ConnectionCount() const;

    // Stops accepting, raises Stopping and joins every connection's thread. Idempotent.
    void Stop();

private:
    void AcceptLoop();

    OnConnection m_onConnection;
    int m_listenFd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_connectionThreads;
};

} // namespace test
