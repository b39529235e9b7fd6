// A scripted FTP server for tests: a thread on a free port of 127.0.0.1 that runs a handler of
// the test's for every control connection, recording every command line exactly as it arrives
// and every data connection with the address it was made at. The handler replies with exact
// lines, may misbehave on purpose (refuse, answer any command with any lines, withhold any reply,
// name another host in its PASV reply, never open the data connection, send less than it
// announced, refuse after the data), and opens the data connection through helpers: a passive
// listener on 127.0.0.1, or a connection back to the client's loopback address in active mode.
// FtpDialogue runs a whole ordinary conversation in which a test replaces the answers to single
// commands. Every wait is bounded and ends when the server stops. Used by the hostile-server and
// stalled-server tests.
#pragma once

#include "LoopbackSockets.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test {

class ScriptedFtpServer;

// One control connection, as the handler sees it.
class ScriptedFtpSession {
public:
    ScriptedFtpSession(ScriptedFtpServer& server, int fd, const std::atomic<bool>& stopping);
    ~ScriptedFtpSession();
    ScriptedFtpSession(const ScriptedFtpSession&) = delete;
    ScriptedFtpSession& operator=(const ScriptedFtpSession&) = delete;

    // Sends `lines` followed by "\r\n" (a multi-line reply holds its own "\r\n" between its
    // lines); false once the client has gone or the server stops.
    bool Reply(std::string_view lines);
    // Sends the bytes exactly.
    bool Send(std::string_view bytes);
    // The next command line without its line end, also recorded in the server's Commands();
    // nothing once the client has closed, the server stops or `limit` has passed.
    std::optional<std::string> NextCommand(std::chrono::milliseconds limit = kWait);
    // Keeps the control connection open, sending nothing, until the client closes it, the
    // server stops or `limit` has passed.
    void HoldOpen(std::chrono::milliseconds limit = kWait);

    // Passive mode: listens on 127.0.0.1 at a free port for the data connection; returns the
    // port. A listener opened before is closed.
    std::uint16_t ListenForData();
    // Passive mode: a listener on 127.0.0.1 whose queue is already full, so that a client's
    // connection to it never opens; returns its port.
    std::uint16_t ListenWithoutAccepting();
    // Active mode: takes the client's address from the argument of PORT or EPRT; false if the
    // argument is malformed or names anything but a loopback address, which is never connected.
    bool SetActiveTarget(const std::string& verb, const std::string& argument);
    // Opens the data connection: accepts the client's on the passive listener, or connects to
    // the active target. Records where it was made; false if it is not there within `limit`.
    bool OpenData(std::chrono::milliseconds limit = kWait);
    // Sends bytes on the open data connection; false if it is not open or the client has gone.
    bool SendData(std::string_view bytes);
    // Closes the data connection in order, and the passive listener.
    void CloseData();

    static constexpr std::chrono::milliseconds kWait{10000};
    // How long a withheld reply is withheld at most: longer than any wait of the client's that a
    // test would see end.
    static constexpr std::chrono::milliseconds kWithhold{120000};

private:
    ScriptedFtpServer& m_server;
    int m_fd;
    const std::atomic<bool>& m_stopping;
    std::string m_input; // bytes received and not yet taken as a command
    int m_listenFd = -1;
    int m_blockerFd = -1; // fills the queue of a listener that never accepts
    int m_dataFd = -1;
    std::string m_activeHost;
    std::uint16_t m_activePort = 0;
};

class ScriptedFtpServer {
public:
    using Handler = std::function<void(ScriptedFtpSession&)>;

    // Listens on 127.0.0.1 at a free port and runs `handler` for every control connection,
    // each on a thread of its own. The connection is closed when the handler returns.
    explicit ScriptedFtpServer(Handler handler);
    // Stops the server: ends every wait of the handlers and joins their threads.
    ~ScriptedFtpServer();
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    std::uint16_t Port() const { return m_acceptor.Port(); }
    // "ftp://127.0.0.1:<port>" followed by `path`.
    std::string Url(const std::string& path) const;

    // Every command line received so far, over all control connections, in order.
    std::vector<std::string> Commands() const;
    // Every data connection made so far: "passive 127.0.0.1:<port>" for one that the client
    // made to a passive listener (the address it reached), "active 127.0.0.1:<port>" for one
    // that the server made back to the client.
    std::vector<std::string> DataConnections() const;
    std::size_t SessionCount() const;

private:
    friend class ScriptedFtpSession;
    void Record(std::vector<std::string>& log, std::string entry);
    void Serve(int fd);

    Handler m_handler;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_commands;
    std::vector<std::string> m_dataConnections;
    LoopbackAcceptor m_acceptor; // last: stopped before the members its threads use
};

// An ordinary FTP conversation in which the test replaces the answer to single commands.
struct FtpScript {
    // What the server does on one command: gets its argument, returns false to end the session.
    using Action = std::function<bool(ScriptedFtpSession&, const std::string& argument)>;

    // None: the greeting is withheld, the connection held open unanswered.
    std::optional<std::string> greeting = "220 Scripted FTP server ready.";
    // The bytes that RETR delivers by default.
    std::string file;
    // Answers by command verb in upper case ("USER", "EPSV", "RETR"), in place of the defaults.
    std::map<std::string, Action> actions;
};

// Sends the greeting and answers every command until the client closes, QUIT or an action
// ends it. The defaults: USER 331, PASS 230, PWD 257, CWD 250, TYPE 200, EPSV and PASV a
// passive listener with 229 and 227, EPRT and PORT an active target with 200, RETR 150, the file
// over the data connection, 226; QUIT 221 and the end; anything else 502.
void FtpDialogue(ScriptedFtpSession& session, const FtpScript& script);

// Actions: reply with exactly `lines` and go on.
FtpScript::Action FtpSay(std::string lines);
// PASV: a passive listener and a well-formed 227 reply that names `host` ("127.0.0.2") in
// place of the listener's address, with the listener's port.
FtpScript::Action FtpPassiveNaming(std::string host);
// EPSV (`extended`) or PASV: a listener that never accepts, named in a well-formed 229 or 227
// reply.
FtpScript::Action FtpPassiveNeverOpens(bool extended);
// RETR: reply `lines` (a 1xx) and then never open the data connection nor reply again; the
// control connection stays open until the client closes it.
FtpScript::Action FtpAcceptButNeverConnect(std::string lines);
// Withholds the answer: raises `reached`, when given, and then says nothing more, the control
// connection held open until the client closes it (ScriptedFtpSession::kWithhold at most).
FtpScript::Action FtpWithhold(std::atomic<bool>* reached = nullptr);
// RETR: replies `opening` (any lines), opens the data connection, sends `data` on it and closes
// it; then replies `closing` (any lines: "226 Transfer complete.", "451 Local error."), or
// without one withholds the reply after the data. `reached`, when given, is raised once the
// data connection is closed.
FtpScript::Action FtpSendFile(std::string opening, std::string data,
                              std::optional<std::string> closing,
                              std::atomic<bool>* reached = nullptr);

} // namespace test
