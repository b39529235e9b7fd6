// Tests: a relay on a free port of 127.0.0.1 in front of an FTP server's control port that
// passes every byte on unchanged both ways and records the lines of each control connection:
// what the client sent and what the server replied, in the order they went. The data
// connections do not pass through it: a passive client connects to the server's own data port
// (at the control connection's address, 127.0.0.1), and an active server connects to the client.
// So a test sees the exact dialogue with a server that keeps no log of its own replies. On
// request it stops passing the server's replies on from a given one, as a control connection
// does that a NAT or firewall has dropped while the data flows, or runs a hook of the test's
// just before it passes that reply on.
#pragma once

#include "LoopbackSockets.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace test {

class FtpControlRecorder {
public:
    // Relays each connection it accepts to 127.0.0.1:`serverPort`.
    explicit FtpControlRecorder(std::uint16_t serverPort);
    ~FtpControlRecorder();
    FtpControlRecorder(const FtpControlRecorder&) = delete;
    FtpControlRecorder& operator=(const FtpControlRecorder&) = delete;

    std::uint16_t Port() const { return m_acceptor.Port(); }

    // For the first line of the server's replies that begins with `code` and a blank: runs
    // `before` (when given) on the relay's thread just before the line would be passed on,
    // then, with `hold`, passes neither that line nor anything after it of the server's on,
    // keeping the connections open; without `hold` it passes the line on. Set before the
    // client connects.
    void OnReply(std::string code, bool hold, std::function<void()> before = {});
    // The line of OnReply has come.
    bool Reached() const { return m_reached.load(); }

    // Every line so far, without its line end: "<- RETR file.bin" for a command of the client,
    // "-> 550 Failed to open file." for a line of the server's replies.
    std::vector<std::string> Lines() const;

private:
    void Relay(int clientFd);
    void Record(const char* arrow, std::string& pending, const char* bytes, std::size_t size);
    // The whole lines of the server's replies in `pending` that are to be passed on, removed
    // from it.
    std::string Passable(std::string& pending);

    const std::uint16_t m_serverPort;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::string m_triggerCode; // with a blank after it; empty: none
    bool m_hold = false;
    std::function<void()> m_before;
    std::atomic<bool> m_reached{false};
    bool m_holding = false;      // the relay's thread's alone
    LoopbackAcceptor m_acceptor; // last: its threads stop before the members above go
};

// The commands of `lines` ("RETR file.bin"), in order.
std::vector<std::string> CommandsOf(const std::vector<std::string>& lines);
// The last line of the reply to the last command before the client's QUIT (or of the last reply
// when there is no QUIT): the server's answer that ended the dialogue, "530 Login incorrect.".
std::string LastReplyOf(const std::vector<std::string>& lines);

} // namespace test
