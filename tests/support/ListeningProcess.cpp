/*
 * Runs a server program as a child process and decides when it is ready by finding out who owns
 * the listening socket, not merely whether the port answers. Launch starts the child, then polls
 * WhoListens, which matches the socket inodes in the kernel's TCP tables against the open
 * descriptors of the child and its descendants under /proc. OnAFreePort wraps such launches and
 * reads the process state that a failed one leaves behind: ended means another port may help,
 * still running means it will not. The destructor ends whatever is still running.
 */
#include "ListeningProcess.h"

#include "LoopbackSockets.h"

#include <QFile>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace test {

namespace {
constexpr std::chrono::seconds kListenBound{15};

// The inodes of the sockets that listen on `port` of 127.0.0.1 or of every address, IPv4 or
// IPv6, as the kernel lists them in /proc/net/tcp and tcp6.
std::set<unsigned long> ListeningInodes(std::uint16_t port) {
    std::set<unsigned long> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            // Blanks separate the columns, and the pairs joined by colons (both queue sizes, the
            // timer and its expiry) count as one field each, so the inode is the tenth.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            const auto colon = local.rfind(':');
            // State 0A is TCP's LISTEN. The port is in hexadecimal after the last colon: 8080
            // appears as 1F90, hence base 16.
            if (!fields || state != "0A" || colon == std::string::npos ||
                std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) {
                continue;
            }
            const std::string address = local.substr(0, colon);
            const bool loopbackOrAny = address == "0100007F" || address == "00000000" ||
                                       address == "0000000000000000FFFF00000100007F" ||
                                       address == "00000000000000000000000000000000";
            if (loopbackOrAny) {
                inodes.insert(inode);
            }
        }
    }
    return inodes;
}

// `root` and every process below it.
std::set<long> ProcessTree(long root) {
    std::vector<std::pair<long, long>> parents; // (process, its parent)
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) {
            continue;
        }
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // The last parenthesis is sought because the name may contain one too: in "42 (a) b) S 7"
        // the state S and the parent 7 follow the second. A process that ended since the listing
        // yields no text and is skipped.
        const auto close = stat.rfind(')'); // the command's name may hold blanks
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long parent = 0;
        if (rest >> state >> parent) {
            parents.emplace_back(std::stol(name), parent);
        }
    }
    std::set<long> tree{root};
    // /proc promises no parent-before-child order, so passes repeat until one adds nothing. With
    // root 10 and the pairs (30, 20), (20, 10), the first pass adds 20, the second 30, and the
    // third ends the loop.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [process, parent] : parents) {
            if (tree.count(parent) != 0 && tree.insert(process).second) {
                grew = true;
            }
        }
    }
    return tree;
}

enum class Listener { None, Ours, Another };

// Who listens on 127.0.0.1:`port`: nobody, `pid` or a process below it, or another program, which
// took the port before the server could.
Listener WhoListens(long pid, std::uint16_t port) {
    // The connection test comes first, so that the walk through /proc is made only once something
    // answers.
    if (!ListensOnLoopback(port)) {
        return Listener::None;
    }
    const std::set<unsigned long> inodes = ListeningInodes(port);
    for (const long process : ProcessTree(pid)) {
        std::error_code error;
        const std::filesystem::path fds = "/proc/" + std::to_string(process) + "/fd";
        // With the error code given, a descriptor directory that cannot be opened, as when the
        // process has just ended, gives an empty range instead of an exception.
        for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
            const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
            // A socket's link reads like "socket:[12345]"; the number starts after the 8
            // characters of the prefix, and strtoul stops at the bracket.
            if (target.rfind("socket:[", 0) == 0 &&
                inodes.count(std::strtoul(target.c_str() + 8, nullptr, 10)) != 0) {
                return Listener::Ours;
            }
        }
    }
    // The listener may have gone between the two looks; then the next look sees it so.
    return inodes.empty() ? Listener::None : Listener::Another;
}
} // namespace

std::string TailOfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    return bytes.right(2000).toStdString();
}

bool ListeningProcess::OnAFreePort(const ListeningProcess& process,
                                   const std::function<bool(std::uint16_t port)>& launchOn) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (launchOn(FreeLoopbackPort())) {
            return true;
        }
        // A child still running after a failed launch was not beaten to its port, and launching
        // again would need the same QProcess, which is still in use.
        if (process.Running()) {
            return false;
        }
    }
    return false;
}

ListeningProcess::~ListeningProcess() {
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    m_process.terminate();
    // Asks first and forces after 5 s, so destruction can block for up to about 10 s.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void ListeningProcess::SetChildModifier(const std::function<void()>& modifier) {
    // Takes effect when the process starts, so it has to be set before Launch.
    m_process.setChildProcessModifier(modifier);
}

bool ListeningProcess::Launch(const std::string& name, const std::string& program,
                              const QStringList& arguments, const QString& workDir,
                              const QProcessEnvironment& environment, const QString& outputFile,
                              const QStringList& logFiles, std::uint16_t port) {
    // Reads the files only when called, so the error text shows them as they are at the moment of
    // failure.
    const auto output = [&] {
        std::string tails = TailOfFile(outputFile);
        for (const QString& logFile : logFiles) {
            tails += TailOfFile(logFile);
        }
        return tails;
    };
    // OnAFreePort may launch the same object several times; an exit code from an earlier attempt
    // must not survive.
    m_earlyExitCode = -1;
    m_process.setProcessEnvironment(environment);
    m_process.setWorkingDirectory(workDir);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(outputFile);
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.start(QString::fromStdString(program), arguments);
    if (!m_process.waitForStarted(5000)) {
        m_error = "cannot start " + program + ": " + m_process.errorString().toStdString();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kListenBound;
    while (std::chrono::steady_clock::now() < deadline) {
        // Only a listener of the server's own counts: a program that took the port first (a
        // server of a test running beside this one) would otherwise answer in its place.
        const Listener listener = WhoListens(m_process.processId(), port);
        if (listener == Listener::Ours && m_process.state() == QProcess::Running) {
            return true;
        }
        if (listener == Listener::Another) {
            // Once killed, the child no longer counts as running, which lets OnAFreePort go on to
            // another port.
            m_process.kill();
            m_process.waitForFinished(5000);
            m_error = name + " found port " + std::to_string(port) + " taken by another program";
            return false;
        }
        // Also serves as the pause between two looks: it waits up to 20 ms and returns at once if
        // the child ends.
        if (m_process.waitForFinished(20)) {
            // A crashed child has no meaningful exit code, so -1 stays.
            if (m_process.exitStatus() == QProcess::NormalExit) {
                m_earlyExitCode = m_process.exitCode();
            }
            m_error = name + " ended before it listened on port " + std::to_string(port) + ":\n" +
                      output();
            return false;
        }
    }
    // The child is left running here, which makes OnAFreePort give up; the destructor ends it
    // later.
    m_error = name + " did not listen within " + std::to_string(kListenBound.count()) +
              " seconds:\n" + output();
    return false;
}

} // namespace test
