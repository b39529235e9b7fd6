// A scripted HTTP server for tests: a thread on a free port of 127.0.0.1 that records every
// request exactly as it arrives and answers each connection by a handler of the test's, which
// writes exact bytes and may misbehave on purpose (close early, stall, send nothing, cut the
// body, answer byte by byte). Every wait it makes is bounded and ends when the server stops.
#pragma once

#include "LoopbackSockets.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test {

// One accepted connection, as the handler sees it.
class ScriptedConnection {
public:
    ScriptedConnection(int fd, std::size_t index, const std::atomic<bool>& stopping);
    ~ScriptedConnection();
    ScriptedConnection(const ScriptedConnection&) = delete;
    ScriptedConnection& operator=(const ScriptedConnection&) = delete;

    // 0 for the first connection that the server accepted, 1 for the next, ...
    std::size_t Index() const { return m_index; }
    // The request head as received, up to and including its blank line, or whatever had
    // arrived when the client stopped sending or the read's bound of 5 seconds ran out.
    const std::string& Request() const { return m_request; }

    // Writes the bytes; false once the client has gone or the server stops.
    bool Send(std::string_view bytes);
    // Writes the bytes one at a time with a pause before each.
    bool SendSlowly(std::string_view bytes, std::chrono::milliseconds perByte);
    // Waits, ending early when the server stops.
    void Pause(std::chrono::milliseconds duration);
    // Keeps the connection open, sending nothing, until the client closes it, the server stops
    // or `limit` has passed.
    void HoldOpen(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Closes the connection in order (FIN).
    void Close();
    // Closes the connection abortively (RST).
    void Reset();

    // Reads the request head; the server calls it before the handler.
    void ReadRequest(std::chrono::milliseconds limit);

private:
    int m_fd;
    std::size_t m_index;
    const std::atomic<bool>& m_stopping;
    std::string m_request;
};

class ScriptedHttpServer {
public:
    using Handler = std::function<void(ScriptedConnection&)>;

    // Listens on 127.0.0.1 at a free port and runs `handler` for every connection, each on a
    // thread of its own, after its request head has been read. The connection is closed when
    // the handler returns.
    explicit ScriptedHttpServer(Handler handler);
    // Stops the server: ends every wait of the handlers and joins their threads.
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    std::uint16_t Port() const { return m_acceptor.Port(); }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string Url(const std::string& path = "/") const;

    // The request heads received so far, by connection.
    std::vector<std::string> Requests() const;
    std::size_t ConnectionCount() const;

    // A handler that sends `bytes` and closes.
    static Handler Respond(std::string bytes);

private:
    void Serve(int fd, std::size_t index);

    Handler m_handler;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    LoopbackAcceptor m_acceptor; // last: stopped before the members its threads use
};

// A complete response: status line with `reason`, the `headers` (each ending in "\r\n"), a
// blank line and the body. With a Content-Length of the body's size unless `headers` names one.
std::string HttpResponse(int status, std::string_view reason, std::string_view body,
                         std::string_view headers = {});

} // namespace test
