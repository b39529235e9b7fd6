#include "NetTestSupport.h"

#include "ControlIds.h"
#include "DialogTemplate.h"
#include "ParseUrl.h"
#include "StatusText.h"

#include <gtest/gtest.h>

namespace test {

namespace {

const DialogTemplate& StatusTemplate() {
    static const DialogTemplate dialogTemplate = [] {
        DialogTemplate t;
        t.caption = "Status";
        t.cx = 200;
        t.cy = 20;
        t.style = WS_POPUP | WS_CAPTION;
        DialogControl status;
        status.id = IDC_STATUS;
        status.controlClass = ControlClass::Static;
        status.x = 2;
        status.y = 2;
        status.cx = 196;
        status.cy = 12;
        status.style = WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP;
        status.exStyle = WS_EX_CLIENTEDGE;
        t.controls.push_back(status);
        return t;
    }();
    return dialogTemplate;
}

} // namespace

namespace {

StatusWindow* recordingWindow = nullptr;

} // namespace

void StatusWindow::Record(const StatusText* line, const QString& text) {
    if (recordingWindow != nullptr && line == recordingWindow->m_dialog.GetDlgItem(IDC_STATUS)) {
        recordingWindow->m_texts.push_back(text.toStdString());
    }
}

StatusWindow::StatusWindow() : m_dialog(&StatusTemplate()) {
    m_dialog.Create();
    recordingWindow = this;
    StatusText::SetObserverForTesting(&StatusWindow::Record);
}

StatusWindow::~StatusWindow() {
    StatusText::SetObserverForTesting(nullptr);
    recordingWindow = nullptr;
}

std::string StatusWindow::Text() const {
    return m_dialog.GetDlgItemText(IDC_STATUS).toStdString();
}

std::unique_ptr<CRetrieval> RetrievalFor(const DownloadParams& params, const std::string& url) {
    DWORD service = 0;
    std::string server;
    std::string object;
    INTERNET_PORT port = 0;
    if (!AfxParseURL(url, service, server, object, port)) {
        ADD_FAILURE() << "the parser rejects " << url;
        return nullptr;
    }
    return std::make_unique<CRetrieval>(params, server, port, object);
}

std::string ReadAll(CRetrieval& retrieval) {
    std::string data;
    char buffer[CRetrieval::kChunkSize];
    while (const UINT n = retrieval.ReadChunk(buffer)) {
        EXPECT_LE(n, CRetrieval::kChunkSize);
        data.append(buffer, n);
    }
    return data;
}

ShortTimeouts::ShortTimeouts(std::chrono::milliseconds stall, std::chrono::milliseconds connect)
    : m_previous(GetInternetTimeouts()) {
    InternetTimeouts timeouts;
    timeouts.stall = stall;
    timeouts.connect = connect;
    SetInternetTimeoutsForTesting(timeouts);
}

ShortTimeouts::~ShortTimeouts() {
    SetInternetTimeoutsForTesting(m_previous);
}

std::string AllByteValues(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 167 + i / 256) & 0xFF);
    }
    return bytes;
}

} // namespace test
