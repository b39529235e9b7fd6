/*
 * Copies bytes between an FTP client and a server on loopback, keeping a log of the lines that
 * went each way. Relay polls both sockets of a connection and hands each chunk to Record, which
 * adds its completed lines to the shared list under the mutex, before the bytes are sent on. Once
 * OnReply has set a trigger, server bytes go through Passable instead of straight to the client.
 * CommandsOf and LastReplyOf then read the copied list by its arrow prefixes.
 */
#include "FtpControlRecorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

namespace test {

namespace {

constexpr std::string_view kCommand = "<- ";
constexpr std::string_view kReply = "-> ";

// A connection to 127.0.0.1:`port`, or -1.
int ConnectToLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Is `line` the last line of a reply: three digits and a blank (or nothing) after them?
bool EndsReply(std::string_view line) {
    // The size test comes first and guards the indexing. "230 Logged in" and a bare "230" pass,
    // while "230-Welcome", which opens a multi-line reply, fails on its fourth character.
    return line.size() >= 3 && line[0] >= '0' && line[0] <= '9' && line[1] >= '0' &&
           line[1] <= '9' && line[2] >= '0' && line[2] <= '9' &&
           (line.size() == 3 || line[3] == ' ');
}

} // namespace

FtpControlRecorder::FtpControlRecorder(std::uint16_t serverPort)
    : m_serverPort(serverPort), m_acceptor([this](int fd, std::size_t) { Relay(fd); }) {}

FtpControlRecorder::~FtpControlRecorder() {
    m_acceptor.Stop();
}

void FtpControlRecorder::OnReply(std::string code, bool hold, std::function<void()> before) {
    // The added blank makes "226" match "226 Done" but not the continuation line "226-Done". It
    // also makes the trigger non-empty, which is how Relay knows to filter.
    m_triggerCode = std::move(code) + " ";
    m_hold = hold;
    m_before = std::move(before);
}

std::string FtpControlRecorder::Passable(std::string& pending) {
    std::string passable;
    std::size_t start = 0;
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
        const std::string_view line(pending.data() + start, end + 1 - start);
        if (!m_reached.load() && line.starts_with(m_triggerCode)) {
            // Record has already logged this line and released the mutex, so the hook can call
            // Lines() and will find the line there.
            if (m_before) {
                m_before();
            }
            // Set only after the hook has returned, so whoever sees Reached() can rely on its
            // effects. It also keeps later lines with the same code from triggering again.
            m_reached.store(true);
            m_holding = m_hold;
        }
        if (!m_holding) {
            passable.append(line);
        }
        start = end + 1;
    }
    // Held lines are erased along with the passed ones, so they are dropped, not delayed. An
    // unfinished last line stays until its line feed arrives.
    pending.erase(0, start);
    return passable;
}

std::vector<std::string> FtpControlRecorder::Lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

void FtpControlRecorder::Relay(int clientFd) {
    int serverFd = ConnectToLoopback(m_serverPort);
    const std::atomic<bool>& stopping = m_acceptor.Stopping();
    std::string fromClient;
    std::string fromServer;
    std::string toClient; // with OnReply: the server's bytes not yet passed on, whole lines
    const bool watched = !m_triggerCode.empty();
    char buffer[4096];
    bool open = serverFd >= 0;
    while (open && !stopping.load()) {
        pollfd entries[2] = {{clientFd, POLLIN, 0}, {serverFd, POLLIN, 0}};
        // The timeout bounds each wait, so an idle connection still gets back to the check of the
        // stopping flag.
        if (::poll(entries, 2, static_cast<int>(kSocketSlice.count())) <= 0) {
            continue;
        }
        for (int i = 0; i < 2 && open; ++i) {
            if (entries[i].revents == 0) {
                continue;
            }
            const bool client = i == 0;
            const ssize_t n = ::recv(client ? clientFd : serverFd, buffer, sizeof buffer, 0);
            if (n <= 0 && !client && m_holding) {
                // Held: the client sees nothing of the server's end either, and the relay
                // waits for the client's (a closed descriptor is polled for nothing).
                CloseFd(serverFd);
                continue;
            }
            if (n <= 0) {
                open = false; // either side's end ends the relay: FTP closes no half alone
                break;
            }
            const auto size = static_cast<std::size_t>(n);
            // Recording before sending means that a client that has received a reply can already
            // find it in Lines().
            Record(client ? kCommand.data() : kReply.data(), client ? fromClient : fromServer,
                   buffer, size);
            if (!client && watched) {
                toClient.append(buffer, size);
                open = SendAll(clientFd, Passable(toClient), stopping);
                continue;
            }
            open = (client && serverFd < 0) ||
                   SendAll(client ? serverFd : clientFd, std::string_view(buffer, size), stopping);
        }
    }
    CloseFd(serverFd);
    CloseFd(clientFd);
}

void FtpControlRecorder::Record(const char* arrow, std::string& pending, const char* bytes,
                                std::size_t size) {
    // A chunk may end in mid-line: "USER a\r\nPA" records "USER a" behind the arrow and leaves
    // "PA" in `pending` for the next call. Hence each connection needs a separate buffer per
    // direction.
    pending.append(bytes, size);
    std::size_t start = 0;
    std::lock_guard lock(m_mutex);
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
        std::string_view line(pending.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        m_lines.push_back(arrow + std::string(line));
        start = end + 1;
    }
    pending.erase(0, start);
}

std::vector<std::string> CommandsOf(const std::vector<std::string>& lines) {
    std::vector<std::string> commands;
    for (const std::string& line : lines) {
        if (line.starts_with(kCommand)) {
            commands.push_back(line.substr(kCommand.size()));
        }
    }
    return commands;
}

std::string LastReplyOf(const std::vector<std::string>& lines) {
    std::string last;
    for (const std::string& line : lines) {
        // Stopping here keeps the server's goodbye from replacing the reply of interest. With no
        // complete reply before it, the result is empty.
        if (line == std::string(kCommand) + "QUIT") {
            break;
        }
        if (line.starts_with(kReply) && EndsReply(std::string_view(line).substr(kReply.size()))) {
            last = line.substr(kReply.size());
        }
    }
    return last;
}

} // namespace test
