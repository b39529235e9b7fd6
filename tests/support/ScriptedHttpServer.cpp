/*
 * Answers HTTP connections with bytes that a test's handler chooses. Serve wraps an accepted
 * socket in a connection object, reads the request head, stores it under the connection's index
 * and only then runs the handler, so Requests already holds the head while the handler works. The
 * lock is held for the store alone, so a stalled handler does not block Requests or other
 * connections. The connection's destructor closes what the handler left open.
 */
#include "ScriptedHttpServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace test {

namespace {

constexpr auto kSlice = kSocketSlice;

bool ContainsNoCase(std::string_view text, std::string_view needle) {
    auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        std::size_t j = 0;
        while (j < needle.size() && lower(text[i + j]) == lower(needle[j])) {
            ++j;
        }
        if (j == needle.size()) {
            return true;
        }
    }
    return false;
}

} // namespace

ScriptedConnection::ScriptedConnection(int fd, std::size_t index, const std::atomic<bool>& stopping)
    : m_fd(fd), m_index(index), m_stopping(stopping) {}

ScriptedConnection::~ScriptedConnection() {
    Close();
}

void ScriptedConnection::ReadRequest(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    // The size is tested before each recv of up to 4096 bytes, so m_request can reach 65535 + 4096
    // = 69631 bytes. Body bytes that arrive together with the head stay in it.
    while (m_fd >= 0 && !m_stopping.load() && m_request.find("\r\n\r\n") == std::string::npos &&
           m_request.size() < 65536 && std::chrono::steady_clock::now() < deadline) {
        if (!WaitReady(m_fd, POLLIN, kSlice)) {
            continue;
        }
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        m_request.append(buffer, static_cast<std::size_t>(n));
    }
}

bool ScriptedConnection::Send(std::string_view bytes) {
    return SendAll(m_fd, bytes, m_stopping);
}

bool ScriptedConnection::SendSlowly(std::string_view bytes, std::chrono::milliseconds perByte) {
    for (const char c : bytes) {
        // The pause precedes the first byte too: three bytes at 50 ms take at least 150 ms unless
        // the server stops.
        Pause(perByte);
        if (!Send(std::string_view(&c, 1))) {
            return false;
        }
    }
    return true;
}

void ScriptedConnection::Pause(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (!m_stopping.load() && std::chrono::steady_clock::now() < deadline) {
        // Sleeps no longer than one slice, to notice a stop, and no longer than the time left, to
        // end on time.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            kSlice, deadline - std::chrono::steady_clock::now()));
    }
}

void ScriptedConnection::HoldOpen(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (m_fd >= 0 && !m_stopping.load() && std::chrono::steady_clock::now() < deadline) {
        if (!WaitReady(m_fd, POLLIN, kSlice)) {
            continue;
        }
        // Input is read and dropped; left unread, it would keep the socket readable and hide the
        // client's close behind it.
        if (::recv(m_fd, buffer, sizeof buffer, 0) <= 0) {
            return; // the client has closed its side
        }
    }
}

void ScriptedConnection::Close() {
    if (m_fd >= 0) {
        ::shutdown(m_fd, SHUT_WR);
        ::close(m_fd);
        // Makes a later Close, Reset or the destructor do nothing, so that a descriptor number
        // since reused by another thread is not closed.
        m_fd = -1;
    }
}

void ScriptedConnection::Reset() {
    if (m_fd >= 0) {
        // Lingering switched on with a time of 0 makes close drop unsent data and send RST instead
        // of FIN.
        linger abortive{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::close(m_fd);
        m_fd = -1;
    }
}

ScriptedHttpServer::ScriptedHttpServer(Handler handler)
    : m_handler(std::move(handler)),
      m_acceptor([this](int fd, std::size_t index) { Serve(fd, index); }) {}

ScriptedHttpServer::~ScriptedHttpServer() {
    m_acceptor.Stop();
}

void ScriptedHttpServer::Serve(int fd, std::size_t index) {
    ScriptedConnection connection(fd, index, m_acceptor.Stopping());
    connection.ReadRequest(std::chrono::seconds(5));
    {
        std::lock_guard lock(m_mutex);
        // Connections run in parallel, so index 2 may store first: the vector then grows to 3,
        // with entries 0 and 1 empty until their own threads fill them.
        if (m_requests.size() <= index) {
            m_requests.resize(index + 1);
        }
        m_requests[index] = connection.Request();
    }
    try {
        m_handler(connection);
    } catch (...) {
        // A handler's failure closes its connection like its end does.
    }
}

std::string ScriptedHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

std::vector<std::string> ScriptedHttpServer::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t ScriptedHttpServer::ConnectionCount() const {
    return m_acceptor.ConnectionCount();
}

ScriptedHttpServer::Handler ScriptedHttpServer::Respond(std::string bytes) {
    return [bytes = std::move(bytes)](ScriptedConnection& connection) { connection.Send(bytes); };
}

std::string HttpResponse(int status, std::string_view reason, std::string_view body,
                         std::string_view headers) {
    std::string response =
        "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    response += headers;
    // A length named by the caller stands even if it does not match the body, so a test can
    // announce 10 bytes and send 5.
    if (!ContainsNoCase(headers, "content-length:")) {
        response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    response += "Connection: close\r\n\r\n";
    response += body;
    return response;
}

} // namespace test
