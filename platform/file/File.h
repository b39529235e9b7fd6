// A local file opened for unbuffered reading or writing, held exclusively while open where
// asked. The download worker writes each received block to it straight away.
#pragma once

#include "FileException.h"
#include "Types.h"

#include <string>


class CFile {
public:
    // Open flags: one access mode, optionally combined with the others.
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareDenyNone = 0x0000,  // no lock
        shareExclusive = 0x0010, // an exclusive lock; a file locked by another open is refused
        modeCreate = 0x1000,     // create the file if missing; cut it to zero unless modeNoTruncate
        modeNoTruncate = 0x2000,
    };

    // Paths of this many characters (UTF-8 code points) or more are refused.
    static constexpr std::size_t kMaxPath = 260;

    CFile() = default;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    ~CFile(); // closes silently if still open

    // Opens `path` (made absolute against the current directory if relative). A created file
    // gets the ordinary permissions (0666 less the umask). With shareExclusive the lock is
    // taken before the file is cut, so a file held by another is left as it is. On failure
    // returns FALSE and, if `error` is given, fills it with the cause, errno and full path.
    BOOL Open(const std::string& path, UINT openFlags, CFileException* error = nullptr);

    // Writes all `count` bytes straight to the file, in one system call when it takes them all.
    // Throws CFileException on an error; a write that stores nothing is a full disk.
    void Write(const void* buffer, UINT count);

    // Closes the file; throws CFileException if the system reports an error. The file counts
    // as closed afterwards either way. Nothing happens when it is not open.
    void Close();

    bool IsOpen() const { return m_fd >= 0; }
    const std::string& GetFilePath() const { return m_strFileName; }

private:
    [[noreturn]] void ThrowOsError(int errnoValue) const;

    int m_fd = -1;
    std::string m_strFileName;
};
