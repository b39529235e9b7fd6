/*
 * Sets up the folder by trying a tmpfs mount in a child process first and falling back to a
 * process limit or a system directory if that fails. The child has to outlive every use of the
 * path, because the path leads through its process entry. The destructor therefore undoes
 * whichever route was taken: it restores the saved limit, or ends the child.
 */
#include "ConstrainedFolder.h"

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace test {

ConstrainedFolder::ConstrainedFolder(Kind kind, std::size_t capacity) {
    // VANTREL_TEST_NO_MOUNT=1 tries the fallbacks where mounting would work.
    const char* noMount = std::getenv("VANTREL_TEST_NO_MOUNT");
    const bool mayMount = noMount == nullptr || std::string(noMount) != "1";
    if (!m_mountPoint.isValid()) {
        ADD_FAILURE() << "cannot make a temporary directory";
        return;
    }
    // On failure MountInChild leaves no path and no running child, so the fallbacks start clean.
    if (mayMount && MountInChild(kind, capacity)) {
        m_how = "tmpfs";
        return;
    }
    if (kind == Kind::ReadOnly) {
        m_path = "/sys/";
        m_how = "/sys";
        return;
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) {
        ADD_FAILURE() << "cannot read the file-size limit";
        return;
    }
    // Kept before the change so the destructor can restore it. Only the soft limit is lowered, so
    // raising it again needs no privilege.
    m_savedLimit = limit;
    limit.rlim_cur = static_cast<rlim_t>(capacity);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        ADD_FAILURE() << "cannot set the file-size limit";
        m_savedLimit.reset();
        return;
    }
    m_path = m_mountPoint.path().toStdString() + "/";
    m_how = "file-size limit";
}

ConstrainedFolder::~ConstrainedFolder() {
    if (m_savedLimit) {
        setrlimit(RLIMIT_FSIZE, &*m_savedLimit);
    }
    if (m_child.state() != QProcess::NotRunning) {
        m_child.closeWriteChannel(); // its cat ends, and with it the namespace and the mount
        if (!m_child.waitForFinished(10000)) {
            m_child.kill();
            m_child.waitForFinished(5000);
        }
    }
}

bool ConstrainedFolder::MountInChild(Kind kind, std::size_t capacity) {
    QString options = QStringLiteral("size=%1,mode=0755").arg(capacity);
    if (kind == Kind::ReadOnly) {
        options += QStringLiteral(",ro");
    }
    // unshare(1) runs the shell in the same process, so its pid names the namespace.
    m_child.setProgram(QStringLiteral("/usr/bin/unshare"));
    // After -c, "sh" becomes $0, the options $1 and the mount point $2, so the shell never parses
    // their text. exec keeps the pid while cat waits on its input.
    m_child.setArguments({QStringLiteral("--mount"), QStringLiteral("--propagation"),
                          QStringLiteral("private"), QStringLiteral("/bin/sh"),
                          QStringLiteral("-c"),
                          QStringLiteral("mount -t tmpfs -o \"$1\" vantrel-test \"$2\" && "
                                         "echo ready && exec cat"),
                          QStringLiteral("sh"), options, m_mountPoint.path()});
    m_child.setProcessChannelMode(QProcess::MergedChannels);
    m_child.start();
    QByteArray output;
    const QDeadlineTimer deadline(10000);
    // Output accumulates because the marker may arrive in pieces or after other messages on the
    // merged channel.
    while (!output.contains("ready\n") && m_child.state() != QProcess::NotRunning &&
           !deadline.hasExpired()) {
        m_child.waitForReadyRead(100);
        output += m_child.readAll();
    }
    if (!output.contains("ready\n")) {
        if (m_child.state() != QProcess::NotRunning) {
            m_child.kill();
            m_child.waitForFinished(5000);
        }
        return false;
    }
    // With pid 4242 and /tmp/x this gives /proc/4242/root/tmp/x/.
    m_path = "/proc/" + std::to_string(m_child.processId()) + "/root" +
             m_mountPoint.path().toStdString() + "/";
    return true;
}

std::optional<std::string> ConstrainedFolder::FileContents(const std::string& name) const {
    std::ifstream in(m_path + name, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    // An empty file inserts nothing and sets failbit on bytes, yet str() still returns an empty
    // string, distinct from nullopt.
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace test
