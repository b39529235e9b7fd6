// Showing a text in the main window's status line from the worker: only while the window is not
// closing. Used by the worker and the retrieval steps for every step, progress and failure text.
#pragma once

#include "DownloadParams.h"

#include <string>

// Writes `text` into IDC_STATUS of params.pDialog unless the job's closing flag is raised.
void ShowStatus(const DownloadParams& params, const std::string& text);

// The same, but the worker goes on while the UI thread shows the text (PostDlgItemText): for
// the progress text of each chunk, whose write to the local file and the next chunks meanwhile
// are the worker's own. The UI thread drops a text that is still queued when the window's close
// request comes, and one posted before the worker saw the abort flag (`afterAbort` false) that is
// still queued when "Abbruch" comes: after either, at most the text of the chunk in hand shows.
void PostStatus(const DownloadParams& params, const std::string& text, bool afterAbort);
