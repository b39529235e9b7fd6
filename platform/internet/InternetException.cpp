/*
 * Pairs an error number with its text for whoever catches it, and stops the build if the
 * cancellation number differs from libcurl's.
 */
#include "InternetException.h"

#include <curl/curl.h>

#include <utility>

static_assert(kInternetCancelled == CURLE_ABORTED_BY_CALLBACK);

CInternetException::CInternetException(DWORD dwError, std::string description)
    : m_dwError(dwError), m_strDescription(std::move(description)) {}

bool CInternetException::GetErrorMessage(std::string& message) const {
    // With no description the caller's message stays as it was.
    if (m_strDescription.empty()) {
        return false;
    }
    message = m_strDescription;
    return true;
}
