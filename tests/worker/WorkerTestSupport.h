// Tests: what the end-to-end worker tests share beside the download harness: the run's result
// (the worker's thread exit code), the status texts held against a pattern, the warning boxes
// of failures, and the bytes the tests serve.
#pragma once

#include "DownloadHarness.h"
#include "MessageBoxAnswerer.h"
#include "Types.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace test {

// In a pattern of status texts: one or more progress texts in a row.
inline const std::string kProgress = "<progress texts>";

// Do `texts` follow `pattern`, each entry standing for itself except kProgress?
::testing::AssertionResult TextsMatch(const std::vector<std::string>& texts,
                                      const std::vector<std::string>& pattern);

// Runs the download of `url` to its end with the worker wrapped, and returns the run's result
// (the thread's exit code); nothing if the run has not ended within the harness's bound.
std::optional<UINT> DownloadForResult(DownloadHarness& harness, const std::string& url);
// The same for a run started by the next press of the button: wraps the job's worker, and
// ResultOfRun waits, bounded, for what it returned.
void RecordNextResult(DownloadHarness& harness);
std::optional<UINT> ResultOfRun();

// Is `box` the warning box of a failure, with `text`: captioned with the application's name
// ("Vantrel", the stem of the program path the harness sets), one OK button and the
// exclamation icon, owned by the main window and shown on the UI thread?
::testing::AssertionResult IsFailureBox(const MessageBoxAnswerer::Record& box,
                                        const std::string& text, const CDialog* mainWindow);

// `size` bytes in which every byte value occurs and no 512-byte block repeats its neighbour.
std::string PatternBytes(std::size_t size);

} // namespace test
