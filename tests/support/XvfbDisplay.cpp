/*
 * Starts an Xvfb server of its own for a test and ends it again. The constructor writes an
 * authority file with a fresh cookie, spawns Xvfb with one end of a pipe, and waits there for the
 * display number that the server picks. A failure on the way leaves its reason in m_error and
 * returns before m_display is set. ClientEnvironment then passes display and cookie on to client
 * programs, and the destructor stops and reaps the process recorded in m_pid.
 */
#include "XvfbDisplay.h"

#include <QFile>
#include <QStandardPaths>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program; posix_spawnp below hands the environment on to
// Xvfb.
extern char** environ;

namespace test {

namespace {

using namespace std::chrono_literals;

// An authority entry that matches every display of every host (family "wild", no address, no
// display number), so that it can be written before the server has chosen its number.
QByteArray WildCookieEntry() {
    const QByteArray name = "MIT-MAGIC-COOKIE-1";
    std::random_device random;
    QByteArray cookie(16, '\0');
    for (char& byte : cookie) {
        byte = static_cast<char>(random() & 0xFF);
    }
    QByteArray entry;
    // Numbers in an authority file are 16 bits, high byte first: the name's length, 18, is written
    // as 00 12 in hex.
    const auto field16 = [&entry](std::uint16_t value) {
        entry.append(static_cast<char>(value >> 8));
        entry.append(static_cast<char>(value & 0xFF));
    };
    field16(0xFFFF); // FamilyWild
    field16(0);      // address
    field16(0);      // display number
    field16(static_cast<std::uint16_t>(name.size()));
    entry.append(name);
    field16(static_cast<std::uint16_t>(cookie.size()));
    entry.append(cookie);
    return entry;
}

// Reads one line from `fd` within `bound`; empty if none came.
std::string ReadLine(int fd, std::chrono::milliseconds bound) {
    // Reads byte by byte, and only after poll reports something, so read does not block past the
    // bound. If the server exits, the closed pipe makes read return 0 and the result is empty at
    // once.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (line.empty() || line.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            return {};
        }
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            // A time-out or an interrupted poll both come here; the deadline check at the top of
            // the loop decides whether to go on.
            continue;
        }
        char c = 0;
        if (read(fd, &c, 1) != 1) {
            return {};
        }
        line += c;
    }
    line.pop_back();
    return line;
}

} // namespace

bool XvfbDisplay::Installed() {
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
}

XvfbDisplay::XvfbDisplay(QSize screen) {
    if (!m_folder.isValid()) {
        m_error = "no temporary folder";
        return;
    }
    const QString authority = m_folder.filePath(QStringLiteral("authority"));
    QFile file(authority);
    if (!file.open(QIODevice::WriteOnly) || file.write(WildCookieEntry()) < 0) {
        m_error = "cannot write the authority file";
        return;
    }
    file.close();

    std::array<int, 2> pipe{-1, -1};
    if (::pipe2(pipe.data(), O_CLOEXEC) != 0) {
        m_error = "no pipe";
        return;
    }
    // The server writes its display number into the write end, which it alone inherits.
    const int numberFd = fcntl(pipe[1], F_DUPFD, 3); // without O_CLOEXEC
    const std::string fdText = std::to_string(numberFd);
    const std::string authorityPath = authority.toStdString();
    // Width, height and colour depth, for example "1280x800x24".
    const std::string geometry =
        std::to_string(screen.width()) + "x" + std::to_string(screen.height()) + "x24";
    const std::string log = m_folder.filePath(QStringLiteral("Xvfb.log")).toStdString();
    // With -noreset the server keeps its state when its last client disconnects, so one client can
    // follow another.
    std::vector<std::string> arguments = {"Xvfb",        "-displayfd", fdText,  "-auth",
                                          authorityPath, "-nolisten",  "tcp",   "-noreset",
                                          "-screen",     "0",          geometry};
    // These pointers lead into the strings of arguments, which must not change until the spawn is
    // done.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard error copies descriptor 1, so this must follow the opening of the log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up both its write ends; if it kept one, the pipe would stay open after
    // Xvfb's exit and ReadLine would wait out the full 20 s.
    close(numberFd);
    close(pipe[1]);
    if (spawned != 0) {
        // After a failed spawn the pid is unspecified; -1 tells the destructor that there is no
        // process to end.
        m_pid = -1;
        close(pipe[0]);
        m_error = "Xvfb does not start";
        return;
    }
    const std::string number = ReadLine(pipe[0], 20s);
    close(pipe[0]);
    if (number.empty()) {
        QFile output(QString::fromStdString(log));
        (void)output.open(QIODevice::ReadOnly);
        // m_pid is kept here, so the destructor still ends a server that runs but gave no number.
        m_error = "Xvfb gave no display number within 20 s:\n" + output.readAll().toStdString();
        return;
    }
    m_display = QStringLiteral(":") + QString::fromStdString(number);
}

// Allows 500 looks 10 ms apart, about 5 s, for an orderly exit before SIGKILL. The waitpid calls
// also reap the child, so no zombie is left.
XvfbDisplay::~XvfbDisplay() {
    if (m_pid <= 0) {
        return;
    }
    kill(m_pid, SIGTERM);
    for (int look = 0; look < 500; ++look) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
}

QProcessEnvironment XvfbDisplay::ClientEnvironment(QProcessEnvironment base) const {
    base.insert(QStringLiteral("DISPLAY"), m_display);
    base.insert(QStringLiteral("XAUTHORITY"), m_folder.filePath(QStringLiteral("authority")));
    // Toolkits that see a Wayland session may prefer it to DISPLAY and open their windows there.
    base.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return base;
}

} // namespace test
