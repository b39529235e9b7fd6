// The failure of a local file operation: its cause, the system's error number and the file's
// full path. Raised by CFile; the download worker catches it and reports it in a message box.
#pragma once

#include "Exception.h"

#include <string>

class CFileException : public CException {
public:
    // The causes a failure is sorted into.
    enum {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };

    explicit CFileException(int cause = none, long osError = -1, std::string fileName = {});

    // One sentence for the cause, naming the file's full path ("an unnamed file" without one);
    // false for a cause outside the list above.
    bool GetErrorMessage(std::string& message) const override;

    // The cause a user would expect for the system's error number `errnoValue`.
    static int OsErrorToCause(int errnoValue);

    int m_cause;
    long m_lOsError;           // errno of the failed call, -1 when there is none
    std::string m_strFileName; // full path of the file, empty when the failure names none
};
