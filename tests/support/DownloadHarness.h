// Tests: the whole program's download path on the offscreen platform. A real main window as the
// application's main window, the real worker, and a fresh temporary directory standing for the
// program's own directory, so that downloads land there. Every text the status line takes and
// every message box is recorded; boxes are answered with OK.
#pragma once

#include "MainDialog.h"
#include "MessageBoxAnswerer.h"

#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class StatusText;

namespace test {

class DownloadHarness {
public:
    DownloadHarness();
    ~DownloadHarness();
    DownloadHarness(const DownloadHarness&) = delete;
    DownloadHarness& operator=(const DownloadHarness&) = delete;

    CMainDialog& Dialog() { return m_dialog; }
    MessageBoxAnswerer& Boxes() { return m_boxes; }
    // The directory downloads land in.
    const std::filesystem::path& Directory() const { return m_directory; }

    // Types `url` into the URL field, forgetting the texts recorded so far, and presses the
    // button. Returns at once.
    void Start(const std::string& url);
    // Presses the button again: "Abbruch" while a download runs.
    void PressButton();
    // Serves the UI thread until no worker runs; false if one still runs after `timeout`.
    bool WaitUntilIdle(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Start, then WaitUntilIdle.
    bool Download(const std::string& url,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Calls `hook` on the UI thread with each text as the status line takes it. A step text is
    // set while the worker that handed it over waits: what the hook does happens before the
    // worker's next step. A progress text is posted: the worker goes on while the hook runs (up
    // to platform::kUiPostedCallsAhead texts ahead), and what the hook does happens before the
    // worker's next waited call to the UI thread only (its next step text, at the latest the
    // run's end), not before its next chunk.
    void OnStatusText(std::function<void(const std::string&)> hook);

    // Every text the status line took since the last Start, in order.
    std::vector<std::string> StatusTexts() const;
    // The texts without the progress texts (those ending in "kB/s").
    std::vector<std::string> StepTexts() const;
    // How many progress texts were shown since the last Start.
    std::size_t ProgressTextCount() const;
    // The busy cursor's depth (WaitCursorDepth) as each of StatusTexts() was shown.
    std::vector<int> CursorDepths() const;
    std::string StatusLine() const;
    std::string ButtonCaption() const;

    // The bytes of a file in the download directory, or nothing if it does not exist.
    std::optional<std::string> FileContents(const std::string& name) const;
    // The names in the download directory, sorted.
    std::vector<std::string> FileNames() const;

    // The window looks idle: caption "Laden" and the option controls as the option rule gives
    // them for the window's current check-box states.
    ::testing::AssertionResult LooksIdle() const;

private:
    static void Observe(const StatusText* line, const QString& text);

    std::filesystem::path m_directory;
    MessageBoxAnswerer m_boxes;
    CMainDialog m_dialog;
};

// Is `text` a progress text of the transfer meter?
bool IsProgressText(const std::string& text);

} // namespace test
