// A local file opened for reading or writing, held exclusively while open where asked. What is
// written is gathered in a buffer of the file's own and goes to disk when the buffer is full, on
// Flush and on Close, in as few system calls as it takes; the file on disk is always a prefix of
// the bytes written to it. The download worker writes each received block to it.
#pragma once

#include "FileException.h"
#include "Types.h"

#include <cstddef>
#include <memory>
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
    // The bytes the file gathers before it writes them out.
    static constexpr std::size_t kBufferSize = 256 * 1024;

    CFile() = default;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    ~CFile(); // writes out what it holds and closes, silently, if still open

    // Opens `path` (made absolute against the current directory if relative). A created file
    // gets the ordinary permissions (0666 less the umask). With shareExclusive the lock is
    // taken before the file is cut, so a file held by another is left as it is. On failure
    // returns FALSE and, if `error` is given, fills it with the cause, errno and full path.
    // The buffer for writing is allocated at the first open for writing and kept.
    BOOL Open(const std::string& path, UINT openFlags, CFileException* error = nullptr);

    // Takes all `count` bytes: into the buffer while they fit, writing it out once it is full;
    // bytes that do not fit go out together with what the buffer holds, in one system call
    // when the file takes them all. Throws CFileException when writing out fails; a write that
    // stores nothing is a full disk. What fitted stays in the file, the rest is dropped, and
    // from then on every Write throws the same failure, so the file never holds a gap.
    void Write(const void* buffer, UINT count);

    // Writes out what the buffer holds; throws CFileException as Write does. Nothing happens
    // when the buffer is empty, also when the file is not open or a write has failed before.
    void Flush();

    // Writes out what the buffer holds and closes the file; throws CFileException if either
    // fails (a failure of writing out first). The file counts as closed afterwards either
    // way. Nothing happens when it is not open.
    void Close();

    bool IsOpen() const { return m_fd >= 0; }
    const std::string& GetFilePath() const { return m_strFileName; }

private:
    // Writes what the buffer holds followed by `count` bytes from `extra`, and empties the
    // buffer. Returns 0, or the errno that stopped it, which it also keeps in m_lostError.
    int WriteOut(const char* extra, std::size_t count) noexcept;
    [[noreturn]] void ThrowOsError(int errnoValue) const;

    int m_fd = -1;
    std::string m_strFileName;
    std::unique_ptr<char[]> m_buffer; // kBufferSize bytes once the file was opened for writing
    std::size_t m_held = 0;           // bytes in m_buffer not yet written out
    int m_lostError = 0;              // errno of the write-out that dropped bytes, else 0
};
