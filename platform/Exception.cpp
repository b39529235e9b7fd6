#include "Exception.h"

int CException::ReportError(UINT type, UINT messageId) const {
    (void)messageId;  // there are no string resources for fallback texts
    std::string message;
    if (!GetErrorMessage(message) || message.empty()) {
        message = "No error message is available.";
    }
    return AfxMessageBox(message, type);
}
