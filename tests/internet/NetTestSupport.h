// Tests of the retrieval steps: a window with just the status line, so that the texts the steps
// show can be looked at, and helpers that run the steps on a URL the way the worker does.
#pragma once

#include "Dialog.h"
#include "DownloadParams.h"
#include "InternetTimeouts.h"
#include "Retrieval.h"

#include <memory>
#include <string>
#include <vector>

class QString;
class StatusText;

namespace test {

// A hidden dialog whose only control is the status line IDC_STATUS, which records every text
// it takes. One at a time.
class StatusWindow {
public:
    StatusWindow();
    ~StatusWindow();
    StatusWindow(const StatusWindow&) = delete;
    StatusWindow& operator=(const StatusWindow&) = delete;

    CDialog* Dialog() { return &m_dialog; }
    // The text shown now, and every text shown since the window was made or last cleared.
    std::string Text() const;
    const std::vector<std::string>& Texts() const { return m_texts; }
    void ClearTexts() { m_texts.clear(); }

private:
    static void Record(const StatusText* line, const QString& text);

    CDialog m_dialog;
    std::vector<std::string> m_texts;
};

// Parses `url` and makes the retrieval for it; null (with a test failure) if the parser
// rejects it.
std::unique_ptr<CRetrieval> RetrievalFor(const DownloadParams& params, const std::string& url);

// Reads chunks until a read returns 0, checking that none is larger than a chunk.
std::string ReadAll(CRetrieval& retrieval);

// Shortens the layer's time-outs for the lifetime of the object.
class ShortTimeouts {
public:
    explicit ShortTimeouts(std::chrono::milliseconds stall,
                           std::chrono::milliseconds connect = std::chrono::seconds(5));
    ~ShortTimeouts();

private:
    InternetTimeouts m_previous;
};

// Every byte value, several times over, in an order that is not a simple count.
std::string AllByteValues(std::size_t size);

} // namespace test
