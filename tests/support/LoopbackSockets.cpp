/*
 * Socket helpers and an acceptor whose loops wait in slices of kSocketSlice, so that they notice a
 * raised stop flag without being woken. LoopbackAcceptor listens from its constructor on, accepts
 * on one thread and runs the callback for each connection on another; Stop ends the accept thread
 * first and the connection threads after it.
 */
#include "LoopbackSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace test {

bool WaitReady(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd entry{fd, events, 0};
    // False also stands for a failed poll, such as one interrupted by a signal. An error or
    // hang-up on the socket counts as ready, so the caller's next call on it reports the failure.
    return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}

bool SendAll(int fd, std::string_view bytes, const std::atomic<bool>& stopping) {
    while (!bytes.empty()) {
        // poll ignores a negative descriptor and merely times out, so without this check a closed
        // socket would keep the loop going until the stop flag rises.
        if (fd < 0 || stopping.load()) {
            return false;
        }
        if (!WaitReady(fd, POLLOUT, kSocketSlice)) {
            continue;
        }
        // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end the
        // process; MSG_DONTWAIT keeps a full buffer from blocking past the stop flag.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

int ListenOnLoopback(int backlog, std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is still 0, so bind picks a free one and getsockname reads back
    // which.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind or listen failed");
    }
    port = ntohs(address.sin_port);
    return fd;
}

std::uint16_t FreeLoopbackPort() {
    std::uint16_t port = 0;
    int fd = ListenOnLoopback(1, port);
    CloseFd(fd);
    return port;
}

bool ListensOnLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

LoopbackAcceptor::LoopbackAcceptor(OnConnection onConnection, int backlog)
    : m_onConnection(std::move(onConnection)) {
    // The descriptor must be set before the thread starts, since AcceptLoop reads it without a
    // lock.
    m_listenFd = ListenOnLoopback(backlog, m_port);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

LoopbackAcceptor::~LoopbackAcceptor() {
    Stop();
}

std::size_t LoopbackAcceptor::ConnectionCount() const {
    std::lock_guard lock(m_mutex);
    return m_connectionThreads.size();
}

void LoopbackAcceptor::Stop() {
    m_stopping.store(true);
    if (m_acceptThread.joinable()) {
        // Once this thread is gone, nothing polls the listening socket or adds connection threads,
        // so both can be taken down.
        m_acceptThread.join();
    }
    CloseFd(m_listenFd);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        // The threads are joined outside the lock, so a callback may still call ConnectionCount.
        // Afterwards the count is 0.
        threads.swap(m_connectionThreads);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void LoopbackAcceptor::AcceptLoop() {
    while (!m_stopping.load()) {
        if (!WaitReady(m_listenFd, POLLIN, kSocketSlice)) {
            continue;
        }
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard lock(m_mutex);
        // Finished threads stay in the vector until Stop, so its size is the number accepted
        // before: 0 for the first connection.
        const std::size_t index = m_connectionThreads.size();
        m_connectionThreads.emplace_back([this, fd, index] { m_onConnection(fd, index); });
    }
}

} // namespace test
