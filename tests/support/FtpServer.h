// The FTP server fixture of the tests: tests/support/ftp_server.py (Debian's pyftpdlib under
// /usr/bin/python3) in a child process on a free port of 127.0.0.1, serving a fresh directory
// that the test fills, read-only, to the user kUser with kPassword and to anonymous users (by
// the lower-case name "anonymous" only), in passive and active mode. Start waits, bounded, until
// the server listens; the destructor kills the child.
#pragma once

#include "PythonServer.h"

#include <QTemporaryDir>

#include <cstdint>
#include <string>

namespace test {

class FtpServer {
public:
    static constexpr const char* kUser = "vantrel";
    static constexpr const char* kPassword = "geheim";

    FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    // Before Start: kUser's log-in lands in `directory` ("/home/vantrel"), below the served
    // root, instead of the root itself. Anonymous log-ins land in the root.
    void SetUserHome(const std::string& directory) { m_userHome = directory; }

    // Starts the server; false, with the reason in Error(), if it does not listen within 15 s.
    bool Start();
    const std::string& Error() const { return m_error; }

    std::uint16_t Port() const { return m_server.Port(); }
    // "ftp://127.0.0.1:<port>" followed by `path`.
    std::string Url(const std::string& path) const;

    // Writes `bytes` into the served directory at `relativePath`, directories included.
    void WriteFile(const std::string& relativePath, const std::string& bytes) const;

    // The server's log so far: every command received ("<- RETR /pub/file.bin", passwords
    // masked) and every reply sent ("-> 550 No such file or directory.").
    std::string Log() const;

private:
    QTemporaryDir m_workDir;
    PythonServer m_server;
    std::string m_userHome = "/";
    std::string m_error;
};

} // namespace test
