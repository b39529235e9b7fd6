/*
 * Plays the server's side of FTP conversations. The acceptor hands each control connection to
 * Serve, which wraps it in a session and runs the handler; FtpDialogue can be that handler's body,
 * reading commands and passing each to an action. An action answers through the session, where
 * ListenForData or SetActiveTarget must come before OpenData, and SendData and CloseData after it.
 * The session's read and accept loops wait in slices of kSlice, so that they notice the stop flag
 * soon. Sessions on different threads share the server's two logs under its mutex.
 */
#include "ScriptedFtpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace test {

namespace {

constexpr auto kSlice = kSocketSlice;
using Clock = std::chrono::steady_clock;

std::string Endpoint(const sockaddr_in& address) {
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

// Connects to host:port within `limit`; -1 if that fails.
int ConnectTo(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        return -1;
    }
    // Non-blocking, so that connect returns at once and the wait for it can be bounded by `limit`.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // EINPROGRESS means that the attempt is still running. The socket turns writable when it
        // ends, well or badly, and SO_ERROR then tells which. After a timeout `error` still holds
        // EINPROGRESS, which is not 0, so the descriptor is closed and -1 returned.
        int error = errno;
        if (error == EINPROGRESS && WaitReady(fd, POLLOUT, limit)) {
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        }
        if (error != 0) {
            ::close(fd);
            return -1;
        }
    }
    // The descriptor stays non-blocking: a send on it can fail with EAGAIN when the socket's
    // buffer is full.
    return fd;
}

bool IsLoopback(const std::string& host) {
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 &&
           (ntohl(address.s_addr) >> 24) == 127;
}

// "h1,h2,h3,h4,p1,p2" of PORT, or "|1|host|port|" of EPRT.
bool ParseActiveArgument(const std::string& verb, const std::string& argument, std::string& host,
                         std::uint16_t& port) {
    if (verb == "PORT") {
        unsigned n[6];
        char tail = 0;
        // The final %c matches only if something follows the sixth number, which makes the count
        // 7; too few numbers make it less than 6. "127,0,0,1,200,10" gives exactly 6.
        if (std::sscanf(argument.c_str(), "%u,%u,%u,%u,%u,%u%c", &n[0], &n[1], &n[2], &n[3], &n[4],
                        &n[5], &tail) != 6) {
            return false;
        }
        // Also catches a minus sign, which %u accepts: "-1" wraps to a huge value.
        for (const unsigned value : n) {
            if (value > 255) {
                return false;
            }
        }
        host = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) +
               "." + std::to_string(n[3]);
        // High byte first: 200 and 10 give 200 * 256 + 10 = 51210. With both at most 255 the sum
        // fits 16 bits.
        port = static_cast<std::uint16_t>(n[4] * 256 + n[5]);
        return true;
    }
    if (verb == "EPRT" && argument.size() > 2) {
        const char delimiter = argument[0];
        const auto second = argument.find(delimiter, 1);
        const auto third = argument.find(delimiter, second + 1);
        const auto fourth = argument.find(delimiter, third + 1);
        // All three are tested, because a missing one makes the next search start at npos + 1,
        // which is 0, and find the first delimiter again.
        if (second == std::string::npos || third == std::string::npos ||
            fourth == std::string::npos || argument.substr(1, second - 1) != "1") {
            return false;
        }
        host = argument.substr(second + 1, third - second - 1);
        const std::string digits = argument.substr(third + 1, fourth - third - 1);
        // The length and digit tests come first, so that stoul meets no sign, space or number too
        // large for it. The comparison keeps "65536" from becoming port 0 in the cast below.
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(digits) > 65535) {
            return false;
        }
        port = static_cast<std::uint16_t>(std::stoul(digits));
        return true;
    }
    return false;
}

std::string PassiveNumbers(const std::string& host, std::uint16_t port) {
    std::string numbers = host;
    for (char& c : numbers) {
        if (c == '.') {
            c = ',';
        }
    }
    return numbers + "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

} // namespace

// Takes over `fd`, which the destructor closes. The server and the stop flag are held by reference
// and must outlive the session.
ScriptedFtpSession::ScriptedFtpSession(ScriptedFtpServer& server, int fd,
                                       const std::atomic<bool>& stopping)
    : m_server(server), m_fd(fd), m_stopping(stopping) {}

ScriptedFtpSession::~ScriptedFtpSession() {
    CloseData();
    if (m_fd >= 0) {
        ::shutdown(m_fd, SHUT_WR);
        CloseFd(m_fd);
    }
}

bool ScriptedFtpSession::Reply(std::string_view lines) {
    // Joined into one string, so that the reply and its line end go to a single Send.
    std::string bytes(lines);
    bytes += "\r\n";
    return Send(bytes);
}

bool ScriptedFtpSession::Send(std::string_view bytes) {
    return SendAll(m_fd, bytes, m_stopping);
}

std::optional<std::string> ScriptedFtpSession::NextCommand(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    char buffer[4096];
    while (true) {
        // Buffered lines come before any check or wait, so several commands received at once are
        // returned one per call, even after the deadline or a stop.
        const auto end = m_input.find('\n');
        if (end != std::string::npos) {
            std::string line = m_input.substr(0, end);
            m_input.erase(0, end + 1);
            // Both "QUIT\r\n" and "QUIT\n" give "QUIT".
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            // Recorded before the caller can answer, so a test whose client has the reply already
            // finds the command in Commands().
            m_server.Record(m_server.m_commands, line);
            return line;
        }
        if (m_fd < 0 || m_stopping.load() || Clock::now() >= deadline) {
            return std::nullopt;
        }
        // A wait that ends without data only leads back to the checks above, so `limit` can be
        // overrun by about one slice.
        if (!WaitReady(m_fd, POLLIN, kSlice)) {
            continue;
        }
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        // Closed or failed: a last line without its '\n' stays in m_input and is neither returned
        // nor recorded.
        if (n <= 0) {
            return std::nullopt;
        }
        m_input.append(buffer, static_cast<std::size_t>(n));
    }
}

void ScriptedFtpSession::HoldOpen(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    char buffer[4096];
    while (m_fd >= 0 && !m_stopping.load() && Clock::now() < deadline) {
        if (!WaitReady(m_fd, POLLIN, kSlice)) {
            continue;
        }
        // Reading is how the client's close is noticed, as recv then returns 0. Bytes left unread
        // would keep the socket ready and hide it.
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return; // the client has closed its side
        }
        // Kept for a later NextCommand, which also does the recording.
        m_input.append(buffer, static_cast<std::size_t>(n));
    }
}

std::uint16_t ScriptedFtpSession::ListenForData() {
    // Drops an earlier data connection as well as an earlier listener, so each passive command
    // starts afresh.
    CloseData();
    std::uint16_t port = 0;
    m_listenFd = ListenOnLoopback(1, port);
    return port;
}

std::uint16_t ScriptedFtpSession::ListenWithoutAccepting() {
    CloseData();
    // With no room in its queue beyond one connection, and that one taken by a connection of
    // our own that is never accepted, the listener drops every further connection's SYN.
    std::uint16_t port = 0;
    m_listenFd = ListenOnLoopback(0, port);
    m_blockerFd = ConnectTo("127.0.0.1", port, kWait);
    // Without the blocker the port would accept the client after all. The exception passes up
    // through the handler to Serve, which ends the connection.
    if (m_blockerFd < 0) {
        throw std::runtime_error("cannot fill the listener's queue");
    }
    return port;
}

bool ScriptedFtpSession::SetActiveTarget(const std::string& verb, const std::string& argument) {
    std::string host;
    std::uint16_t port = 0;
    // Tested before anything changes, so a refused argument leaves an earlier listener or target
    // in force.
    if (!ParseActiveArgument(verb, argument, host, port) || !IsLoopback(host)) {
        return false;
    }
    // An open listener must go, because OpenData prefers it to the active target.
    CloseData();
    m_activeHost = host;
    m_activePort = port;
    return true;
}

bool ScriptedFtpSession::OpenData(std::chrono::milliseconds limit) {
    if (m_dataFd >= 0) {
        return true;
    }
    if (m_listenFd >= 0) {
        const auto deadline = Clock::now() + limit;
        while (!m_stopping.load() && Clock::now() < deadline) {
            if (!WaitReady(m_listenFd, POLLIN, kSlice)) {
                continue;
            }
            // Filled with the accepted socket's own end, which is the address the client connected
            // to and not the client's.
            sockaddr_in local{};
            socklen_t length = sizeof local;
            m_dataFd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (m_dataFd < 0) {
                // A failed accept, for instance of a connection already given up, is tried again
                // until the deadline.
                continue;
            }
            ::getsockname(m_dataFd, reinterpret_cast<sockaddr*>(&local), &length);
            m_server.Record(m_server.m_dataConnections, "passive " + Endpoint(local));
            // A listener serves one data connection; a second attempt at the same port finds
            // nobody listening.
            CloseFd(m_listenFd);
            return true;
        }
        return false;
    }
    if (!m_activeHost.empty()) {
        // The connection back is made only now, not when PORT or EPRT arrived. The target stays
        // set afterwards, so a later transfer can use it again.
        m_dataFd = ConnectTo(m_activeHost, m_activePort, limit);
        if (m_dataFd < 0) {
            return false;
        }
        m_server.Record(m_server.m_dataConnections,
                        "active " + m_activeHost + ":" + std::to_string(m_activePort));
        return true;
    }
    // Neither a listener nor a target was set up, so this fails at once without using up `limit`.
    return false;
}

bool ScriptedFtpSession::SendData(std::string_view bytes) {
    return SendAll(m_dataFd, bytes, m_stopping);
}

// The FIN follows the bytes already sent and tells the client that the file has ended. The active
// target is left as it is.
void ScriptedFtpSession::CloseData() {
    if (m_dataFd >= 0) {
        ::shutdown(m_dataFd, SHUT_WR);
        CloseFd(m_dataFd);
    }
    CloseFd(m_listenFd);
    CloseFd(m_blockerFd);
}

// The acceptor is the last member, so the handler, mutex and logs exist before a connection can
// reach Serve.
ScriptedFtpServer::ScriptedFtpServer(Handler handler)
    : m_handler(std::move(handler)), m_acceptor([this](int fd, std::size_t) { Serve(fd); }) {}

ScriptedFtpServer::~ScriptedFtpServer() {
    m_acceptor.Stop();
}

void ScriptedFtpServer::Serve(int fd) {
    // A local object, so its destructor closes the connection both when the handler returns and
    // when it throws.
    ScriptedFtpSession session(*this, fd, m_acceptor.Stopping());
    try {
        m_handler(session);
    } catch (...) {
        // A handler's failure closes its connection like its end does.
    }
}

// `log` is m_commands or m_dataConnections. Callers pass the reference without the lock, and the
// vector itself is touched only under it here.
void ScriptedFtpServer::Record(std::vector<std::string>& log, std::string entry) {
    std::lock_guard lock(m_mutex);
    log.push_back(std::move(entry));
}

std::string ScriptedFtpServer::Url(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(Port()) + path;
}

// The copy is made while the lock is held, so the caller gets a snapshot that running sessions
// don't change.
std::vector<std::string> ScriptedFtpServer::Commands() const {
    std::lock_guard lock(m_mutex);
    return m_commands;
}

std::vector<std::string> ScriptedFtpServer::DataConnections() const {
    std::lock_guard lock(m_mutex);
    return m_dataConnections;
}

std::size_t ScriptedFtpServer::SessionCount() const {
    return m_acceptor.ConnectionCount();
}

void FtpDialogue(ScriptedFtpSession& session, const FtpScript& script) {
    // Built anew for each conversation. The RETR entry refers to `script`, which must therefore
    // live until the dialogue returns.
    const std::map<std::string, FtpScript::Action> defaults = {
        {"USER", FtpSay("331 Password required.")},
        {"PASS", FtpSay("230 Logged in.")},
        {"PWD", FtpSay("257 \"/\" is the current directory.")},
        {"CWD", FtpSay("250 Directory changed.")},
        {"TYPE", FtpSay("200 Type set.")},
        {"EPSV",
         [](ScriptedFtpSession& s, const std::string&) {
             // The listener is open before the reply names its port, so the client can connect as
             // soon as it reads the reply.
             const std::uint16_t port = s.ListenForData();
             return s.Reply("229 Entering Extended Passive Mode (|||" + std::to_string(port) +
                            "|).");
         }},
        {"PASV",
         [](ScriptedFtpSession& s, const std::string&) {
             const std::uint16_t port = s.ListenForData();
             return s.Reply("227 Entering Passive Mode (" + PassiveNumbers("127.0.0.1", port) +
                            ").");
         }},
        {"EPRT",
         [](ScriptedFtpSession& s, const std::string& argument) {
             // A refused argument does not end the session: Reply returns true once the 501 is
             // sent, and the next command is read.
             return s.Reply(s.SetActiveTarget("EPRT", argument) ? "200 Command okay."
                                                                : "501 Bad EPRT argument.");
         }},
        {"PORT",
         [](ScriptedFtpSession& s, const std::string& argument) {
             return s.Reply(s.SetActiveTarget("PORT", argument) ? "200 Command okay."
                                                                : "501 Bad PORT argument.");
         }},
        {"RETR",
         [&script](ScriptedFtpSession& s, const std::string&) {
             if (!s.Reply("150 Opening BINARY mode data connection.")) {
                 return false;
             }
             if (!s.OpenData()) {
                 return s.Reply("425 Can't open data connection.");
             }
             // The data connection is closed before the final reply, whether or not the sending
             // worked, and `sent` only chooses between 226 and 426.
             const bool sent = s.SendData(script.file);
             s.CloseData();
             return s.Reply(sent ? "226 Transfer complete." : "426 Transfer aborted.");
         }},
        {"QUIT",
         [](ScriptedFtpSession& s, const std::string&) {
             // The result doesn't matter, as the session ends here either way.
             s.Reply("221 Goodbye.");
             return false;
         }},
    };
    if (!script.greeting) {
        session.HoldOpen(ScriptedFtpSession::kWithhold);
        return;
    }
    if (!session.Reply(*script.greeting)) {
        return;
    }
    // Also ends when no command has come within NextCommand's default limit, kWait.
    while (const std::optional<std::string> command = session.NextCommand()) {
        // Only the first blank splits: "RETR a b.txt" gives the verb "RETR" and the argument "a
        // b.txt". Without a blank, npos as the length takes the whole line as the verb.
        const auto blank = command->find(' ');
        std::string verb = command->substr(0, blank);
        // "retr" finds the entry "RETR", while the recorded command keeps the case in which it
        // came.
        for (char& c : verb) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        const std::string argument = blank == std::string::npos ? "" : command->substr(blank + 1);
        const FtpScript::Action* action = nullptr;
        // The script's own answer wins, and it may also add a verb that has no default.
        if (const auto own = script.actions.find(verb); own != script.actions.end()) {
            action = &own->second;
        } else if (const auto standard = defaults.find(verb); standard != defaults.end()) {
            action = &standard->second;
        }
        const bool goOn = action != nullptr ? (*action)(session, argument)
                                            : session.Reply("502 Command not implemented.");
        if (!goOn) {
            return;
        }
    }
}

FtpScript::Action FtpSay(std::string lines) {
    // The action owns its text, so it can outlive the caller's string and answer any number of
    // commands.
    return [lines = std::move(lines)](ScriptedFtpSession& session, const std::string&) {
        return session.Reply(lines);
    };
}

FtpScript::Action FtpPassiveNaming(std::string host) {
    return [host = std::move(host)](ScriptedFtpSession& session, const std::string&) {
        const std::uint16_t port = session.ListenForData();
        return session.Reply("227 Entering Passive Mode (" + PassiveNumbers(host, port) + ").");
    };
}

FtpScript::Action FtpPassiveNeverOpens(bool extended) {
    // `extended` chooses just the form of the reply, so the action belongs under EPSV when true
    // and under PASV when false.
    return [extended](ScriptedFtpSession& session, const std::string&) {
        const std::uint16_t port = session.ListenWithoutAccepting();
        return session.Reply(
            extended ? "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)."
                     : "227 Entering Passive Mode (" + PassiveNumbers("127.0.0.1", port) + ").");
    };
}

FtpScript::Action FtpAcceptButNeverConnect(std::string lines) {
    return [lines = std::move(lines)](ScriptedFtpSession& session, const std::string&) {
        // A failed send needs no check: with the client gone, HoldOpen returns at its first read.
        session.Reply(lines);
        session.HoldOpen(ScriptedFtpSession::kWithhold);
        return false;
    };
}

FtpScript::Action FtpWithhold(std::atomic<bool>* reached) {
    return [reached](ScriptedFtpSession& session, const std::string&) {
        if (reached != nullptr) {
            // Raised before the wait, so that a test can act while the client is still waiting for
            // its answer. The flag is held by pointer and must outlive the action's last run.
            reached->store(true);
        }
        session.HoldOpen(ScriptedFtpSession::kWithhold);
        return false;
    };
}

FtpScript::Action FtpSendFile(std::string opening, std::string data,
                              std::optional<std::string> closing, std::atomic<bool>* reached) {
    return [opening = std::move(opening), data = std::move(data), closing = std::move(closing),
            reached](ScriptedFtpSession& session, const std::string&) {
        if (!session.Reply(opening)) {
            return false;
        }
        // Without a data connection the 425 takes the place of `closing`, and `reached` is not
        // raised.
        if (!session.OpenData()) {
            return session.Reply("425 Can't open data connection.");
        }
        // The result is dropped on purpose of the script: `closing` follows even if the client
        // left the data connection early.
        session.SendData(data);
        session.CloseData();
        if (reached != nullptr) {
            reached->store(true);
        }
        if (!closing) {
            session.HoldOpen(ScriptedFtpSession::kWithhold);
            return false;
        }
        return session.Reply(*closing);
    };
}

} // namespace test
