// The base of the failures that a download raises: each can describe itself and report itself
// to the user. How a report is shown is not known here: the window layer installs the reporter
// (its message box), so that the failure types need no widgets.
#pragma once

#include "MessageBoxTypes.h"
#include "Types.h"

#include <string>

class CException {
public:
    virtual ~CException() = default;

    // Puts the failure's description into `message`; false when none can be had.
    virtual bool GetErrorMessage(std::string& message) const = 0;

    // Shows the description through the installed reporter with the given box type, or "No
    // error message is available." when there is none; returns the button pressed. Without a
    // reporter the description goes to standard error and IDOK is returned.
    int ReportError(UINT type = MB_OK, UINT messageId = 0) const;

    // Shows a failure's text as a box of `type` and returns the button pressed.
    using Reporter = int (*)(const std::string& text, UINT type);
    static void SetReporter(Reporter reporter);
};
