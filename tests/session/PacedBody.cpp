/*
 * Answers a connection with a header and then equal, paced pieces, stopping at the first send that
 * fails.
 */
#include "PacedBody.h"

#include <string>

namespace test {

ScriptedHttpServer::Handler PacedBody(std::size_t pieces, std::size_t piece,
                                      std::chrono::milliseconds pause) {
    // Captures by copy, because the handler runs after this call's parameters are gone.
    return [=](ScriptedConnection& connection) {
        // 64 pieces of 4096 bytes announce 262144.
        if (!connection.Send("HTTP/1.0 200 OK\r\nContent-Length: " +
                             std::to_string(pieces * piece) + "\r\n\r\n")) {
            return;
        }
        const std::string bytes(piece, 'v');
        for (std::size_t i = 0; i < pieces; ++i) {
            connection.Pause(pause);
            if (!connection.Send(bytes)) {
                return;
            }
        }
    };
}

} // namespace test
