// Tests: a folder whose file system refuses writes even to root, for the worker's file
// failures: one that is full after a few kilobytes, and a read-only one.
//
// Where the system lets a child process mount in a mount namespace of its own, the folder is a
// small tmpfs mounted there (full: ENOSPC; read-only: EROFS), reached from this process through
// the child's /proc/<pid>/root; the mount goes away with the child. Where it does not, the full
// folder is a temporary directory under a file-size limit of the process (EFBIG, which the local
// file takes for a full disk), held while the folder lives, and the read-only folder is /sys,
// where not even root may create a file (EACCES).
#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstddef>
#include <optional>
#include <string>

namespace test {

class ConstrainedFolder {
public:
    enum class Kind { Full, ReadOnly };

    // A full folder takes `capacity` bytes before it refuses more.
    explicit ConstrainedFolder(Kind kind, std::size_t capacity = 64 * 1024);
    ~ConstrainedFolder();
    ConstrainedFolder(const ConstrainedFolder&) = delete;
    ConstrainedFolder& operator=(const ConstrainedFolder&) = delete;

    // The folder's full path, ending in "/"; empty if none could be made.
    const std::string& Path() const { return m_path; }
    // How the folder refuses: "tmpfs", "file-size limit" or "/sys".
    const std::string& How() const { return m_how; }

    // The bytes of a file in the folder, or nothing if it does not exist.
    std::optional<std::string> FileContents(const std::string& name) const;

private:
    bool MountInChild(Kind kind, std::size_t capacity);

    QTemporaryDir m_mountPoint;
    QProcess m_child;
    std::optional<rlimit> m_savedLimit;
    std::string m_path;
    std::string m_how;
};

} // namespace test
