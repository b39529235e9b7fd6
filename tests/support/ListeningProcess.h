// Tests: a server program in a child process, run in the foreground from a configuration in a
// work directory of the caller's, with its output in a file there. Launch starts it and waits,
// bounded, until it listens on its port of 127.0.0.1; the destructor ends it. Used by the https
// servers, the proxies and the FTP daemons of the tests.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>

namespace test {

class ListeningProcess {
public:
    ListeningProcess() = default;
    ~ListeningProcess();
    ListeningProcess(const ListeningProcess&) = delete;
    ListeningProcess& operator=(const ListeningProcess&) = delete;

    // What the child runs before the program starts (QProcess::setChildProcessModifier).
    void SetChildModifier(const std::function<void()>& modifier);

    // Starts `program` with `arguments` in `workDir`, its output going to `outputFile`, and
    // waits up to 15 s until it, or a process it started, accepts connections on
    // 127.0.0.1:`port`. False, with the reason in Error() naming the server as `name` and ending
    // in the tails of `outputFile` and `logFiles`, if it does not start, ends first or does not
    // listen; also, with the program ended, if another program listens on the port.
    bool Launch(const std::string& name, const std::string& program, const QStringList& arguments,
                const QString& workDir, const QProcessEnvironment& environment,
                const QString& outputFile, const QStringList& logFiles, std::uint16_t port);
    bool Running() const { return m_process.state() != QProcess::NotRunning; }
    // The exit code of a program that ended by itself before it listened, else -1.
    int EarlyExitCode() const { return m_earlyExitCode; }
    qint64 ProcessId() const { return m_process.processId(); }
    bool WaitForEnd(int milliseconds) { return m_process.waitForFinished(milliseconds); }

    // Calls `launchOn` with a free port of 127.0.0.1, which may be taken by someone else before
    // the program binds it: then the program ends, and up to two further ports are tried. True
    // once a launch succeeds; false when one fails with `process` still running, or three did.
    static bool OnAFreePort(const ListeningProcess& process,
                            const std::function<bool(std::uint16_t port)>& launchOn);
    const std::string& Error() const { return m_error; }

private:
    QProcess m_process;
    std::string m_error;
    int m_earlyExitCode = -1;
};

// The last 2000 bytes of the file at `path`, or nothing.
std::string TailOfFile(const QString& path);

} // namespace test
