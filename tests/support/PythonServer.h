// Tests: a server script of tests/support run under Debian's /usr/bin/python3 in a child
// process. Start passes the script its arguments and a port file ("--port-file <path>"), into
// which the script writes its port once it listens, and waits for that, bounded; the error texts
// name the server. The destructor ends the child.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <string>

namespace test {

class PythonServer {
public:
    // How the child is ended: killed, or by closing its standard input (and killed only if it
    // has not ended 5 s later).
    enum class Ending { Kill, CloseInput };

    // `name` names the server in the error texts ("the FTP server"); `endedEarlyHint` follows the
    // text of a server that ended before it listened (" (is python3-pyftpdlib installed?)").
    PythonServer(std::string name, Ending ending, std::string endedEarlyHint = {});
    ~PythonServer();
    PythonServer(const PythonServer&) = delete;
    PythonServer& operator=(const PythonServer&) = delete;

    // Starts `script`, a file of tests/support, with `arguments` and the port file `portFile`;
    // false, with the reason in Error(), if it does not start or does not listen within `bound`.
    bool Start(const char* script, const QStringList& arguments, const QString& portFile,
               std::chrono::seconds bound);
    const std::string& Error() const { return m_error; }
    std::uint16_t Port() const { return m_port; }

private:
    const std::string m_name;
    const Ending m_ending;
    const std::string m_endedEarlyHint;
    QProcess m_process;
    std::uint16_t m_port = 0;
    std::string m_error;
};

} // namespace test
