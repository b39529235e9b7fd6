// The base of the failures that a download raises: each can describe itself and report itself
// in a message box.
#pragma once

#include "MessageBox.h"
#include "Types.h"

#include <string>

class CException {
public:
    virtual ~CException() = default;

    // Puts the failure's description into `message`; false when none can be had.
    virtual bool GetErrorMessage(std::string& message) const = 0;

    // Shows the description in a message box of the given type, or "No error message is
    // available." when there is none; returns the button pressed.
    int ReportError(UINT type = MB_OK, UINT messageId = 0) const;
};
