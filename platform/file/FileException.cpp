/*
 * Translates errno values into a smaller set of causes, and a cause with its file's path into an
 * English sentence. CFile passes errno through OsErrorToCause when a system call fails and stores
 * the cause, the errno and the path together in the exception. GetErrorMessage later reads just
 * the cause and the path, so errnos that share a cause give the same text.
 */
#include "FileException.h"

#include <cerrno>
#include <string_view>
#include <utility>

namespace {

// By cause; %1 stands for the file's path.
constexpr std::string_view kDescriptions[] = {
    "No error occurred.",
    "An unknown error occurred while accessing %1.",
    "%1 was not found.",
    "%1 contains an invalid path.",
    "%1 could not be opened because there are too many open files.",
    "Access to %1 was denied.",
    "An invalid file handle was associated with %1.",
    "%1 could not be removed because it is the current directory.",
    "%1 could not be created because the directory is full.",
    "Seek failed on %1",
    "A hardware I/O error was reported while accessing %1.",
    "A sharing violation occurred while accessing %1.",
    "A locking violation occurred while accessing %1.",
    "Disk full while accessing %1.",
    "An attempt was made to access %1 past its end.",
};

} // namespace

CFileException::CFileException(int cause, long osError, std::string fileName)
    : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName)) {}

bool CFileException::GetErrorMessage(std::string& message) const {
    // The cause indexes the table, so 0 to 14 pass; for any other value `message` stays untouched
    // and ReportError puts in its own text.
    if (m_cause < 0 || m_cause >= static_cast<int>(std::size(kDescriptions))) {
        return false;
    }
    const std::string_view description = kDescriptions[m_cause];
    const std::string_view name =
        m_strFileName.empty() ? std::string_view("an unnamed file") : m_strFileName;
    message.clear();
    const std::size_t marker = description.find("%1");
    if (marker == std::string_view::npos) {
        message.assign(description);
    } else {
        message.append(description.substr(0, marker));
        message.append(name);
        // Skips the marker's two characters: in "Access to %1 was denied." it stands at 10, so the
        // rest starts at 12.
        message.append(description.substr(marker + 2));
    }
    return true;
}

int CFileException::OsErrorToCause(int errnoValue) {
    switch (errnoValue) {
    case 0:
        return none;
    case ENOENT:
        return fileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return accessDenied;
    case EMFILE:
    case ENFILE:
        return tooManyOpenFiles;
    // An exhausted quota and a file grown past its size limit count as a full disk too.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return diskFull;
    case EIO:
        return hardIO;
    case ENAMETOOLONG:
    case ENOTDIR:
    case EISDIR:
    case EINVAL:
    case ELOOP:
        return badPath;
    case EWOULDBLOCK: // a lock held by another open of the file
    case ETXTBSY:     // a program that is running
    case EBUSY:
        return sharingViolation;
    case ENOLCK:
        return lockViolation;
    case EBADF:
        return invalidFile;
    case ESPIPE:
        return badSeek;
    default:
        return genericException;
    }
}
