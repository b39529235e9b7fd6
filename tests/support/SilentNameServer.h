// Tests: a name server that never answers, for a case in a private network whose resolv.conf
// names 127.0.0.1 (RunCurrentTestInPrivateNetwork with a name-server time-out). It brings that
// network's loopback up and binds UDP port 53 of 127.0.0.1, takes every query and answers none,
// as a resolver behind a dead link or a captive portal does: a look-up then lasts the resolver's
// whole time-out.
#pragma once

#include <cstddef>
#include <string>

namespace test {

class SilentNameServer {
public:
    SilentNameServer();
    ~SilentNameServer();
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    // Empty when the server listens, otherwise what failed.
    const std::string& Error() const { return m_error; }
    // How many queries have arrived so far.
    std::size_t Queries();

private:
    int m_socket = -1;
    std::size_t m_queries = 0;
    std::string m_error;
};

} // namespace test
