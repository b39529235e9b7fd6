// Tests: the FTP daemons of Debian that the tests run beside pyftpdlib: vsftpd, proftpd and
// pure-ftpd, unpacked into the servers folder (ServerPrograms.h), each started in the foreground
// from a configuration written into a temporary directory, on a free port of 127.0.0.1, serving
// a fresh folder of that directory that the test fills, read-only, in passive mode (a data port
// the daemon picks) and active mode (connecting back to the client's address only). The daemons
// drop their privileges to the system's "nobody", so the served folder is readable by all.
//
// Log-ins: kUser with kPassword from a user file of the daemon's own (proftpd's AuthUserFile,
// pure-ftpd's puredb made with pure-pw), and "anonymous" where the daemon takes it without a
// system user of that name. vsftpd checks named users only through PAM against the system's
// users, so here it serves anonymous log-ins alone and refuses every other user; pure-ftpd would
// serve anonymous log-ins from the home of a system user "ftp", which the tests do not make, so
// it refuses them.
//
// Everything a daemon writes (pid file, logs, scoreboard, user files) is in the temporary
// directory. proftpd and pure-ftpd also write fixed paths under /run (a probe socket, a file per
// session), so they run in a private mount namespace whose /run is an empty tmpfs; where none can
// be made, Start fails with Unavailable() set, as it does when the tests do not run as root,
// which the daemons need. The control connections pass through an FtpControlRecorder, whose port
// the URLs name, so that a test sees each daemon's exact dialogue.
// The destructor kills the daemon with its sessions (its process group) and reaps it.
#pragma once

#include "FtpControlRecorder.h"
#include "ListeningProcess.h"

#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace test {

class FtpDaemon {
public:
    enum class Program { Vsftpd, Proftpd, PureFtpd };
    enum class Login { User, Anonymous };

    static constexpr const char* kUser = "vantrel";
    static constexpr const char* kPassword = "geheim";

    explicit FtpDaemon(Program program);
    ~FtpDaemon();
    FtpDaemon(const FtpDaemon&) = delete;
    FtpDaemon& operator=(const FtpDaemon&) = delete;

    // The daemon's name as the tests print it ("Proftpd").
    static const char* NameOf(Program program);
    // Does the daemon serve this log-in here (see above)?
    static bool Serves(Program program, Login login);

    // Writes the configuration and the user file and starts the daemon; false, with the reason
    // in Error(), if the program is not there, a step fails or the daemon does not listen within
    // 15 s.
    bool Start();
    const std::string& Error() const { return m_error; }
    // Start failed because the daemon cannot run here: not as root, or without a private mount
    // namespace that it needs.
    bool Unavailable() const { return m_unavailable; }

    // "ftp://127.0.0.1:<port>" followed by `path`, the port the recorder's.
    std::string Url(const std::string& path) const;

    // Writes `bytes` into the served folder at `relativePath`, directories included, readable
    // by all.
    void WriteFile(const std::string& relativePath, const std::string& bytes) const;

    // The control connections' lines so far (FtpControlRecorder::Lines).
    std::vector<std::string> Dialogue() const;
    // The relay in front of the control port, once started: for its OnReply.
    FtpControlRecorder& Recorder() const { return *m_recorder; }

    // Sends `signal` to every session process of the daemon, not to the daemon itself:
    // SIGSTOP stops them where they are, as a daemon that hangs; SIGCONT lets them go on, as
    // the destructor does before it ends them.
    void SignalSessions(int signal) const;

private:
    bool Prepare();
    bool LaunchOn(const std::string& program, std::uint16_t port);
    bool RunTool(const QString& program, const QStringList& arguments, QByteArray* output);
    QString PathOf(const char* name) const;

    const Program m_program;
    QTemporaryDir m_workDir;
    std::string m_passwordHash;
    ListeningProcess m_process;
    std::unique_ptr<FtpControlRecorder> m_recorder;
    bool m_unavailable = false;
    std::string m_error;
};

} // namespace test
