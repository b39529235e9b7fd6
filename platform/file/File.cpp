#include "File.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// A write beyond the process's file-size limit would otherwise kill the process with SIGXFSZ;
// ignored, the write fails with EFBIG and is reported as a full disk. A handler that someone
// else installed is left alone.
void IgnoreFileSizeSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            std::signal(SIGXFSZ, SIG_IGN);
        }
    });
}

std::string FullPath(const std::string& path) {
    if (path.empty() || path.front() == '/') {
        return path;
    }
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? path : full.string();
}

// Characters of a UTF-8 text: every byte but the continuation bytes of a sequence.
std::size_t CharacterCount(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u ? 1 : 0;
    }
    return count;
}

void Fail(CFileException* error, int cause, long osError, const std::string& fileName) {
    if (error != nullptr) {
        error->m_cause = cause;
        error->m_lOsError = osError;
        error->m_strFileName = fileName;
    }
}

} // namespace

CFile::~CFile() {
    if (m_fd >= 0) {
        WriteOut(nullptr, 0);
        ::close(m_fd);
    }
}

BOOL CFile::Open(const std::string& path, UINT openFlags, CFileException* error) {
    const std::string fullPath = FullPath(path);
    if (m_fd >= 0) {
        Fail(error, CFileException::genericException, EBUSY, fullPath); // already open
        return FALSE;
    }
    if (CharacterCount(fullPath) >= kMaxPath) {
        Fail(error, CFileException::badPath, ENAMETOOLONG, fullPath);
        return FALSE;
    }
    if (fullPath.find('\0') != std::string::npos) { // the system would see only a part of it
        Fail(error, CFileException::badPath, EINVAL, fullPath);
        return FALSE;
    }
    IgnoreFileSizeSignal();
    const bool writing = (openFlags & 0x3u) == modeWrite || (openFlags & 0x3u) == modeReadWrite;
    if (writing && !m_buffer) {
        m_buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    }

    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK; // a FIFO without reader must not hang us
    // A symbolic link as the last element is refused for writing (ELOOP, an invalid path): a
    // link planted under a download's name must not lead its data to a file elsewhere, nor
    // create the file it points to. Links further up the path are followed as usual.
    switch (openFlags & 0x3u) {
    case modeWrite:
        flags |= O_WRONLY | O_NOFOLLOW;
        break;
    case modeReadWrite:
        flags |= O_RDWR | O_NOFOLLOW;
        break;
    default:
        flags |= O_RDONLY;
        break;
    }
    if ((openFlags & modeCreate) != 0) {
        flags |= O_CREAT;
    }
    const bool truncate = (openFlags & modeCreate) != 0 && (openFlags & modeNoTruncate) == 0;

    int fd;
    do {
        fd = ::open(fullPath.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int osError = errno;
        Fail(error, CFileException::OsErrorToCause(osError), osError, fullPath);
        return FALSE;
    }

    const auto failAfterOpen = [&](int osError) {
        ::close(fd);
        Fail(error, CFileException::OsErrorToCause(osError), osError, fullPath);
        return FALSE;
    };
    const int statusFlags = ::fcntl(fd, F_GETFL);
    if (statusFlags < 0 || ::fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK) < 0) {
        return failAfterOpen(errno);
    }
    if ((openFlags & shareExclusive) != 0) {
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (locked < 0 && errno == EINTR);
        if (locked < 0) {
            return failAfterOpen(errno); // EWOULDBLOCK: held by another, left uncut
        }
    }
    if (truncate) {
        struct stat info {};
        if (::fstat(fd, &info) < 0) {
            return failAfterOpen(errno);
        }
        if (S_ISREG(info.st_mode) && info.st_size != 0) {
            int cut;
            do {
                cut = ::ftruncate(fd, 0);
            } while (cut < 0 && errno == EINTR);
            if (cut < 0) {
                return failAfterOpen(errno);
            }
        }
    }
    m_fd = fd;
    m_strFileName = fullPath;
    m_held = 0;
    m_lostError = 0;
    return TRUE;
}

void CFile::Write(const void* buffer, UINT count) {
    if (m_fd < 0) {
        ThrowOsError(EBADF);
    }
    if (m_lostError != 0) {
        ThrowOsError(m_lostError); // the bytes dropped before would leave a gap
    }
    const char* bytes = static_cast<const char*>(buffer);
    if (m_buffer && count <= kBufferSize - m_held) {
        if (count > 0) {
            std::memcpy(m_buffer.get() + m_held, bytes, count);
            m_held += count;
        }
        if (m_held == kBufferSize) {
            Flush();
        }
        return;
    }
    if (const int osError = WriteOut(bytes, count); osError != 0) {
        ThrowOsError(osError);
    }
}

void CFile::Flush() {
    if (m_held == 0) {
        return;
    }
    if (const int osError = WriteOut(nullptr, 0); osError != 0) {
        ThrowOsError(osError);
    }
}

int CFile::WriteOut(const char* extra, std::size_t count) noexcept {
    iovec parts[2] = {{m_buffer.get(), m_held}, {const_cast<char*>(extra), count}};
    iovec* next = m_held > 0 ? parts : parts + 1;
    const iovec* const end = count > 0 ? parts + 2 : parts + 1;
    m_held = 0; // written out or, on a failure, dropped: never written again
    while (next != end) {
        const ssize_t written = ::writev(m_fd, next, static_cast<int>(end - next));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            m_lostError = written < 0 ? errno : ENOSPC; // storing nothing is a full disk
            return m_lostError;
        }
        // What was taken: the parts written whole, then the first bytes of the next one.
        auto taken = static_cast<std::size_t>(written);
        while (next != end && taken >= next->iov_len) {
            taken -= next->iov_len;
            ++next;
        }
        if (next != end) {
            next->iov_base = static_cast<char*>(next->iov_base) + taken;
            next->iov_len -= taken;
        }
    }
    return 0;
}

void CFile::Close() {
    if (m_fd < 0) {
        return;
    }
    const int lost = WriteOut(nullptr, 0);
    const int fd = m_fd;
    m_fd = -1;
    // Linux releases the descriptor even when close reports EINTR; it must not be retried.
    const int closed = ::close(fd) < 0 && errno != EINTR ? errno : 0;
    if (lost != 0) {
        ThrowOsError(lost);
    }
    if (closed != 0) {
        ThrowOsError(closed);
    }
}

void CFile::ThrowOsError(int errnoValue) const {
    throw CFileException(CFileException::OsErrorToCause(errnoValue), errnoValue, m_strFileName);
}
