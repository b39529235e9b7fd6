// The User-Agent text of a download, built from the window's options. Used by the retrieval
// steps when they open the session.
#pragma once

#include "DownloadParams.h"

#include <string>

// "Vantrel 1.1" when bUserAgent is 0. Otherwise strBrowser, followed by " (strOs)" when strOs
// is not empty: "MSIE 6.0 (Windows NT 5.1)", " (Linux)" with its leading blank, "Opera 7.20",
// or an empty text when both are empty.
std::string AgentText(const DownloadParams& params);
