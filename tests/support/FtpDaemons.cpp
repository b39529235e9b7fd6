#include "FtpDaemons.h"

#include "LoopbackSockets.h"
#include "ServerPrograms.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace test {

namespace {

// The exit code of a child in which the private mount namespace could not be made.
constexpr int kNoPrivateRun = 87;
constexpr std::filesystem::perms kReadableByAll =
    std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
    std::filesystem::perms::others_exec;

// The processes but `leader` in the process group that `leader` leads, alive or waiting for
// `leader` to reap them.
std::vector<pid_t> OthersInGroup(pid_t leader) {
    std::vector<pid_t> others;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            name == std::to_string(leader)) {
            continue;
        }
        // "pid (comm) state ppid pgrp ...", where comm may hold blanks and parentheses.
        std::ifstream in(entry.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const auto end = stat.rfind(')');
        if (end == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(end + 1));
        std::string state;
        long parent = 0;
        long group = 0;
        // A zombie that another process (init) is to reap is no session of the daemon's any
        // more: pure-ftpd leaves its sessions to init.
        if (fields >> state >> parent >> group && group == leader &&
            (state != "Z" || parent == leader)) {
            others.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return others;
}

// The system's unprivileged user that the daemons run their sessions as, and its group.
struct Nobody {
    unsigned uid = 65534;
    unsigned gid = 65534;
    std::string group = "nogroup";
};

Nobody SystemNobody() {
    Nobody nobody;
    if (const passwd* user = ::getpwnam("nobody")) {
        nobody.uid = user->pw_uid;
        nobody.gid = user->pw_gid;
    }
    if (const group* group = ::getgrgid(nobody.gid)) {
        nobody.group = group->gr_name;
    }
    return nobody;
}

// The files a daemon's configuration names, all in the work directory.
struct Files {
    std::string dir;
    std::string root;
};

// vsftpd in one listening process in the foreground, anonymous log-ins only, rooted at the
// served folder. Its anonymous user must have a home directory that exists (vsftpd changes into
// it before it takes anon_root as the root): nobody's (/nonexistent) does not, daemon's
// (/usr/sbin, of base-passwd) does on every Debian system. Sessions run without the namespaces
// and the seccomp filter of their own that vsftpd would set up, which containers may refuse.
std::string VsftpdConfig(const Files& f, std::uint16_t port) {
    std::ostringstream c;
    c << "listen=YES\n"
      << "listen_ipv6=NO\n"
      << "listen_address=127.0.0.1\n"
      << "listen_port=" << port << "\n"
      << "background=NO\n"
      << "anonymous_enable=YES\n"
      << "anon_root=" << f.root << "\n"
      << "ftp_username=daemon\n"
      << "nopriv_user=nobody\n"
      << "local_enable=NO\n"
      << "write_enable=NO\n"
      << "secure_chroot_dir=" << f.dir << "/empty\n"
      << "connect_from_port_20=NO\n"
      << "port_promiscuous=NO\n"
      << "pasv_promiscuous=NO\n"
      << "isolate=NO\n"
      << "isolate_network=NO\n"
      << "seccomp_sandbox=NO\n"
      << "tcp_wrappers=NO\n"
      << "dirmessage_enable=NO\n"
      << "vsftpd_log_file=" << f.dir << "/vsftpd.log\n"
      << "xferlog_enable=YES\n"
      << "xferlog_file=" << f.dir << "/xferlog\n"
      << "log_ftp_protocol=YES\n";
    return c.str();
}

// proftpd in the foreground (-n), on 127.0.0.1 alone, its users from the files of the work
// directory only: kUser, chrooted into the served folder, and anonymous log-ins there as "ftp".
// No delays on failed log-ins, no wtmp, no reverse look-ups, no /etc/ftpusers, no valid shell.
std::string ProftpdConfig(const Files& f, std::uint16_t port, const Nobody& nobody) {
    std::ostringstream c;
    c << "ServerType standalone\n"
      << "ServerName \"Vantrel test\"\n"
      << "Port " << port << "\n"
      << "DefaultAddress 127.0.0.1\n"
      << "SocketBindTight on\n"
      << "User nobody\n"
      << "Group " << nobody.group << "\n"
      << "PidFile " << f.dir << "/proftpd.pid\n"
      << "ScoreboardFile " << f.dir << "/proftpd.scoreboard\n"
      << "SystemLog " << f.dir << "/system.log\n"
      << "TransferLog " << f.dir << "/xferlog\n"
      << "ControlsEngine off\n"
      << "DelayEngine off\n"
      << "LangEngine off\n"
      << "WtmpLog off\n"
      << "UseReverseDNS off\n"
      << "UseFtpUsers off\n"
      << "RequireValidShell off\n"
      << "AuthOrder mod_auth_file.c\n"
      << "AuthUserFile " << f.dir << "/passwd\n"
      << "AuthGroupFile " << f.dir << "/group\n"
      << "DefaultRoot ~\n"
      << "<Anonymous " << f.root << ">\n"
      << "  User ftp\n"
      << "  Group " << nobody.group << "\n"
      << "  UserAlias anonymous ftp\n"
      << "</Anonymous>\n";
    return c.str();
}

void WriteText(const QString& path, const std::string& text) {
    std::ofstream out(path.toStdString(), std::ios::trunc);
    out << text;
}

// A user file, which proftpd refuses to read when others may.
void WriteUserFile(const QString& path, const std::string& text) {
    WriteText(path, text);
    std::error_code ignored;
    std::filesystem::permissions(
        path.toStdString(),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ignored);
}

} // namespace

FtpDaemon::FtpDaemon(Program program) : m_program(program) {
    // The daemons' sessions, as nobody, must reach the served folder.
    std::error_code ignored;
    std::filesystem::permissions(m_workDir.path().toStdString(), kReadableByAll, ignored);
    std::filesystem::create_directory(PathOf("root").toStdString(), ignored);
    std::filesystem::permissions(PathOf("root").toStdString(), kReadableByAll, ignored);
}

FtpDaemon::~FtpDaemon() {
    m_recorder.reset();
    if (!m_process.Running()) {
        return;
    }
    SignalSessions(SIGCONT);
    // The daemon leads a process group of its own, with its sessions in it. Once the relays
    // are closed, the sessions end and the daemon reaps them; killed before that, they would be
    // left to init, which may be slow to reap them.
    const auto leader = static_cast<pid_t>(m_process.ProcessId());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!OthersInGroup(leader).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(-leader, SIGKILL);
    m_process.WaitForEnd(5000);
}

void FtpDaemon::SignalSessions(int signal) const {
    if (!m_process.Running()) {
        return;
    }
    for (const pid_t session : OthersInGroup(static_cast<pid_t>(m_process.ProcessId()))) {
        ::kill(session, signal);
    }
}

const char* FtpDaemon::NameOf(Program program) {
    switch (program) {
    case Program::Vsftpd:
        return "Vsftpd";
    case Program::Proftpd:
        return "Proftpd";
    case Program::PureFtpd:
        return "PureFtpd";
    }
    return "?";
}

bool FtpDaemon::Serves(Program program, Login login) {
    switch (program) {
    case Program::Vsftpd:
        return login == Login::Anonymous;
    case Program::Proftpd:
        return true;
    case Program::PureFtpd:
        return login == Login::User;
    }
    return false;
}

QString FtpDaemon::PathOf(const char* name) const {
    return m_workDir.filePath(QString::fromUtf8(name));
}

bool FtpDaemon::RunTool(const QString& program, const QStringList& arguments, QByteArray* output) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    const std::string command =
        (program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '))).toStdString();
    if (!tool.waitForStarted(5000)) {
        m_error = "cannot start " + program.toStdString();
        return false;
    }
    if (!tool.waitForFinished(30000)) {
        tool.kill();
        tool.waitForFinished(5000);
        m_error = command + " did not finish within 30 seconds";
        return false;
    }
    const QByteArray text = tool.readAll();
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        m_error = command + " failed: " + text.toStdString();
        return false;
    }
    if (output != nullptr) {
        *output = text;
    }
    return true;
}

// The password hash of kUser (SHA-512 crypt, which both proftpd and pure-ftpd check with
// crypt(3)) and the user files that need no port.
bool FtpDaemon::Prepare() {
    if (m_program == Program::Vsftpd) {
        return QDir().mkpath(PathOf("empty"));
    }
    QByteArray hash;
    if (!RunTool(QStringLiteral("/usr/bin/openssl"),
                 {QStringLiteral("passwd"), QStringLiteral("-6"), QStringLiteral("-salt"),
                  QStringLiteral("vantrel.test"), QString::fromUtf8(kPassword)},
                 &hash)) {
        m_error += " (is openssl installed?)";
        return false;
    }
    m_passwordHash = hash.trimmed().toStdString();
    const Nobody nobody = SystemNobody();
    const std::string ids = std::to_string(nobody.uid) + ":" + std::to_string(nobody.gid);
    const std::string root = PathOf("root").toStdString();
    if (m_program == Program::Proftpd) {
        WriteUserFile(PathOf("passwd"), std::string(kUser) + ":" + m_passwordHash + ":" + ids +
                                            "::" + root + ":/bin/false\n" + "ftp:*:" + ids +
                                            "::" + root + ":/bin/false\n");
        WriteUserFile(PathOf("group"), nobody.group + ":x:" + std::to_string(nobody.gid) + ":\n");
        return true;
    }
    // pure-ftpd's text form of its users ("/./" in the home: chrooted there), then its
    // database.
    const std::string purePw = PurePwProgram();
    if (purePw.empty()) {
        m_error = "no pure-pw beside pure-ftpd: scripts/install-deps.sh test unpacks it";
        return false;
    }
    WriteUserFile(PathOf("pureftpd.passwd"), std::string(kUser) + ":" + m_passwordHash + ":" + ids +
                                                 "::" + root + "/./::::::::::::\n");
    return RunTool(QString::fromStdString(purePw),
                   {QStringLiteral("mkdb"), PathOf("pureftpd.pdb"), QStringLiteral("-f"),
                    PathOf("pureftpd.passwd")},
                   nullptr);
}

bool FtpDaemon::Start() {
    if (!m_workDir.isValid()) {
        m_error = "no temporary directory";
        return false;
    }
    if (::geteuid() != 0) {
        m_unavailable = true;
        m_error = std::string(NameOf(m_program)) +
                  " needs root: it changes to the user of each log-in and into its root";
        return false;
    }
    std::string program;
    switch (m_program) {
    case Program::Vsftpd:
        program = VsftpdProgram();
        break;
    case Program::Proftpd:
        program = ProftpdProgram();
        break;
    case Program::PureFtpd:
        program = PureFtpdProgram();
        break;
    }
    if (program.empty()) {
        m_error = std::string("no ") + NameOf(m_program) +
                  " program, neither unpacked under " VANTREL_SERVERS_DIR
                  " nor installed: scripts/install-deps.sh test unpacks it";
        return false;
    }
    if (!Prepare()) {
        return false;
    }
    // A free port may be taken by someone else before the daemon binds it: then it ends, and
    // another port is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::uint16_t port = FreeLoopbackPort();
        if (LaunchOn(program, port)) {
            m_recorder = std::make_unique<FtpControlRecorder>(port);
            return true;
        }
        if (m_unavailable || m_process.Running()) {
            return false;
        }
    }
    return false;
}

bool FtpDaemon::LaunchOn(const std::string& program, std::uint16_t port) {
    const Files files{m_workDir.path().toStdString(), PathOf("root").toStdString()};
    QStringList arguments;
    switch (m_program) {
    case Program::Vsftpd:
        WriteText(PathOf("vsftpd.conf"), VsftpdConfig(files, port));
        arguments = {PathOf("vsftpd.conf")};
        break;
    case Program::Proftpd:
        WriteText(PathOf("proftpd.conf"), ProftpdConfig(files, port, SystemNobody()));
        arguments = {QStringLiteral("-n"), QStringLiteral("-c"), PathOf("proftpd.conf")};
        break;
    case Program::PureFtpd:
        // -E no anonymous log-ins, -H no reverse look-ups, -A everyone chrooted, -4 IPv4 only,
        // -f none no syslog.
        arguments = {QStringLiteral("-S"), QStringLiteral("127.0.0.1,%1").arg(port),
                     QStringLiteral("-l"), QStringLiteral("puredb:") + PathOf("pureftpd.pdb"),
                     QStringLiteral("-E"), QStringLiteral("-H"),
                     QStringLiteral("-A"), QStringLiteral("-4"),
                     QStringLiteral("-f"), QStringLiteral("none"),
                     QStringLiteral("-g"), PathOf("pure-ftpd.pid")};
        break;
    }
    const bool privateRun = m_program != Program::Vsftpd;
    const bool errorsToInput = m_program == Program::Vsftpd;
    // In the child before the daemon starts: a process group of its own; vsftpd, which writes
    // its errors to its standard input (the client's socket under inetd), has the output file
    // there too; and the daemons that write under /run get a private mount namespace in which
    // /run is an empty tmpfs.
    m_process.SetChildModifier([privateRun, errorsToInput] {
        ::setsid();
        if (errorsToInput) {
            ::dup2(STDOUT_FILENO, STDIN_FILENO);
        }
        if (privateRun &&
            (::unshare(CLONE_NEWNS) != 0 ||
             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount("vantrel-ftp", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)) {
            static const char message[] = "no private mount namespace with a /run of its own\n";
            if (::write(STDERR_FILENO, message, sizeof message - 1) < 0) {
                // nothing more to tell
            }
            ::_exit(kNoPrivateRun);
        }
    });
    if (!m_process.Launch(NameOf(m_program), program, arguments, m_workDir.path(),
                          QProcessEnvironment::systemEnvironment(), PathOf("output.log"),
                          {PathOf("vsftpd.log"), PathOf("system.log")}, port)) {
        m_unavailable = m_process.EarlyExitCode() == kNoPrivateRun;
        m_error = m_process.Error();
        return false;
    }
    return true;
}

std::string FtpDaemon::Url(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(m_recorder ? m_recorder->Port() : 0) + path;
}

void FtpDaemon::WriteFile(const std::string& relativePath, const std::string& bytes) const {
    namespace fs = std::filesystem;
    const fs::path root = PathOf("root").toStdString();
    const fs::path path = root / relativePath;
    std::error_code ignored;
    for (fs::path dir = path.parent_path(); dir != root && dir.has_relative_path();
         dir = dir.parent_path()) {
        fs::create_directories(dir, ignored);
        fs::permissions(dir, kReadableByAll, ignored);
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    fs::permissions(path,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read,
                    ignored);
}

std::vector<std::string> FtpDaemon::Dialogue() const {
    return m_recorder ? m_recorder->Lines() : std::vector<std::string>{};
}

} // namespace test
