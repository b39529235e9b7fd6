// Tests: a relay on a free port of 127.0.0.1 in front of an FTP server's control port that
// passes every byte on unchanged both ways and records the lines of each control connection:
// what the client sent and what the server replied, in the order they went. The data
// connections do not pass through it: a passive client connects to the server's own data port
// (at the control connection's address, 127.0.0.1), and an active server connects to the client.
// So a test sees the exact dialogue with a server that keeps no log of its own replies.
#pragma once

#include "LoopbackSockets.h"

#include <cstdint>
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

    // Every line so far, without its line end: "<- RETR file.bin" for a command of the client,
    // "-> 550 Failed to open file." for a line of the server's replies.
    std::vector<std::string> Lines() const;

private:
    void Relay(int clientFd);
    void Record(const char* arrow, std::string& pending, const char* bytes, std::size_t size);

    const std::uint16_t m_serverPort;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    LoopbackAcceptor m_acceptor; // last: its threads stop before the members above go
};

// The commands of `lines` ("RETR file.bin"), in order.
std::vector<std::string> CommandsOf(const std::vector<std::string>& lines);
// The last line of the reply to the last command before the client's QUIT (or of the last reply
// when there is no QUIT): the server's answer that ended the dialogue, "530 Login incorrect.".
std::string LastReplyOf(const std::vector<std::string>& lines);

} // namespace test
