/*
 * Sends a failure's description, or a stock sentence in its place, to one process-wide reporter
 * held in an atomic pointer.
 */
#include "Exception.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<CException::Reporter> reporter{nullptr};
} // namespace

int CException::ReportError(UINT type, UINT messageId) const {
    (void)messageId;  // there are no string resources for fallback texts
    std::string message;
    if (!GetErrorMessage(message) || message.empty()) {
        message = "No error message is available.";
    }
    // Loaded once, so a reporter removed meanwhile cannot leave a null pointer to call.
    if (const Reporter report = reporter.load()) {
        return report(message, type);
    }
    std::fprintf(stderr, "%s\n", message.c_str());
    return IDOK;
}

void CException::SetReporter(Reporter report) {
    reporter.store(report);
}
