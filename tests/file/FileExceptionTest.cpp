// File failures: the sentence for each cause and the cause for each system error number.
#include "FileException.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// One cause with its two expected sentences, compared character by character.
struct MessageCase {
    int cause;
    const char* named;   // with the file /srv/dl/file.zip
    const char* unnamed; // with no file
};

TEST(FileException, DescribesEachCauseWithTheFullPath) {
    // The rows fix details that are easy to lose when a sentence is reworded: "an unnamed file"
    // stays in lower case even at the start of a sentence, the badSeek sentence has no full stop,
    // and the sentence for none mentions no file in either form.
    const MessageCase cases[] = {
        {CFileException::none, "No error occurred.", "No error occurred."},
        {CFileException::genericException,
         "An unknown error occurred while accessing /srv/dl/file.zip.",
         "An unknown error occurred while accessing an unnamed file."},
        {CFileException::fileNotFound, "/srv/dl/file.zip was not found.",
         "an unnamed file was not found."},
        {CFileException::badPath, "/srv/dl/file.zip contains an invalid path.",
         "an unnamed file contains an invalid path."},
        {CFileException::tooManyOpenFiles,
         "/srv/dl/file.zip could not be opened because there are too many open files.",
         "an unnamed file could not be opened because there are too many open files."},
        {CFileException::accessDenied, "Access to /srv/dl/file.zip was denied.",
         "Access to an unnamed file was denied."},
        {CFileException::invalidFile,
         "An invalid file handle was associated with /srv/dl/file.zip.",
         "An invalid file handle was associated with an unnamed file."},
        {CFileException::removeCurrentDir,
         "/srv/dl/file.zip could not be removed because it is the current directory.",
         "an unnamed file could not be removed because it is the current directory."},
        {CFileException::directoryFull,
         "/srv/dl/file.zip could not be created because the directory is full.",
         "an unnamed file could not be created because the directory is full."},
        {CFileException::badSeek, "Seek failed on /srv/dl/file.zip",
         "Seek failed on an unnamed file"},
        {CFileException::hardIO,
         "A hardware I/O error was reported while accessing /srv/dl/file.zip.",
         "A hardware I/O error was reported while accessing an unnamed file."},
        {CFileException::sharingViolation,
         "A sharing violation occurred while accessing /srv/dl/file.zip.",
         "A sharing violation occurred while accessing an unnamed file."},
        {CFileException::lockViolation,
         "A locking violation occurred while accessing /srv/dl/file.zip.",
         "A locking violation occurred while accessing an unnamed file."},
        {CFileException::diskFull, "Disk full while accessing /srv/dl/file.zip.",
         "Disk full while accessing an unnamed file."},
        {CFileException::endOfFile, "An attempt was made to access /srv/dl/file.zip past its end.",
         "An attempt was made to access an unnamed file past its end."},
    };
    for (const MessageCase& c : cases) {
        // The sentences alone do not always tell which row failed, so the number of the cause is
        // attached to each failure.
        SCOPED_TRACE(c.cause);
        // Starts non-empty to show that GetErrorMessage replaces the text: appending would give
        // "left over" followed by the sentence and fail the comparison.
        std::string message = "left over";
        EXPECT_TRUE(CFileException(c.cause, -1, "/srv/dl/file.zip").GetErrorMessage(message));
        EXPECT_EQ(message, c.named);
        EXPECT_TRUE(CFileException(c.cause).GetErrorMessage(message));
        EXPECT_EQ(message, c.unnamed);
    }
}

TEST(FileException, HasNoDescriptionForAnUnknownCause) {
    // Only the return value counts here; what the string holds after a refusal is left open, so
    // callers should not rely on it.
    std::string message;
    // A cause outside the table is refused even when a path is given, and a negative one is
    // refused as well, which guards against using the cause as an unchecked index.
    EXPECT_FALSE(CFileException(15, -1, "/srv/dl/file.zip").GetErrorMessage(message));
    EXPECT_FALSE(CFileException(-1).GetErrorMessage(message));
}

TEST(FileException, MapsSystemErrorsToTheExpectedCause) {
    // Several error numbers share one cause, so the number cannot be recovered from it.
    // EWOULDBLOCK is what a non-blocking lock reports when another holder has the file, hence the
    // sharing violation. The last two rows, ENXIO and ECONNRESET, have no cause of their own and
    // end in genericException.
    const struct {
        int error;
        int cause;
    } cases[] = {
        {ENOENT, CFileException::fileNotFound},
        {EACCES, CFileException::accessDenied},
        {EPERM, CFileException::accessDenied},
        {EROFS, CFileException::accessDenied},
        {EMFILE, CFileException::tooManyOpenFiles},
        {ENFILE, CFileException::tooManyOpenFiles},
        {ENOSPC, CFileException::diskFull},
        {EDQUOT, CFileException::diskFull},
        {EFBIG, CFileException::diskFull},
        {EIO, CFileException::hardIO},
        {ENAMETOOLONG, CFileException::badPath},
        {ENOTDIR, CFileException::badPath},
        {EISDIR, CFileException::badPath},
        {EINVAL, CFileException::badPath},
        {ELOOP, CFileException::badPath},
        {EWOULDBLOCK, CFileException::sharingViolation},
        {ETXTBSY, CFileException::sharingViolation},
        {EBADF, CFileException::invalidFile},
        {ENXIO, CFileException::genericException},
        {ECONNRESET, CFileException::genericException},
    };
    for (const auto& c : cases) {
        // A mismatch prints two causes only; the trace adds the error number that was being
        // mapped.
        SCOPED_TRACE(c.error);
        // The error number is passed in as an argument, so the mapping is checked without
        // provoking the failures themselves.
        EXPECT_EQ(CFileException::OsErrorToCause(c.error), c.cause);
    }
}

} // namespace
