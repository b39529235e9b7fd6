/*
 * Binds a UDP socket to the loopback's name-server port and leaves what arrives in the socket's
 * receive queue until Queries drains and counts it; nothing is ever sent. The constructor stops at
 * the first step that fails and keeps the reason for Error().
 */
#include "SilentNameServer.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace test {
namespace {

std::string Failure(const char* what) {
    // Reads errno, so it must be called straight after the call that failed.
    return std::string(what) + ": " + std::strerror(errno);
}

// The loopback of a fresh network namespace is down; a query to a name server on it would fail
// at once instead of waiting.
std::string BringLoopbackUp(int socket) {
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(socket, SIOCGIFFLAGS, &request) != 0) {
        return Failure("reading the loopback's flags");
    }
    // The flags were read first so that setting IFF_UP leaves the others as they are.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(socket, SIOCSIFFLAGS, &request) != 0) {
        return Failure("bringing the loopback up");
    }
    return {};
}

} // namespace

SilentNameServer::SilentNameServer() {
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        m_error = Failure("socket");
        return;
    }
    m_error = BringLoopbackUp(m_socket);
    if (!m_error.empty()) {
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        m_error = Failure("binding 127.0.0.1:53");
    }
}

SilentNameServer::~SilentNameServer() {
    if (m_socket >= 0) {
        close(m_socket);
    }
}

std::size_t SilentNameServer::Queries() {
    char datagram[1500];
    // The socket does not block, so recv gives -1 once the queue is empty and the loop ends. An
    // empty datagram gives 0 and still counts.
    while (m_socket >= 0 && recv(m_socket, datagram, sizeof datagram, 0) >= 0) {
        ++m_queries;
    }
    return m_queries;
}

} // namespace test
