/*
 * Drives a real dialog through its own controls and reads back what it showed. The status line's
 * observer is a plain function, so the recorded texts, their cursor depths and the hook live in
 * file-level variables that harnesses share; two alive at once would take them from each other.
 * Construction installs the observer, Start empties the record and clicks, WaitUntilIdle lets the
 * worker finish, and the queries then work on copies of the record or on the widgets and the
 * directory themselves.
 */
#include "DownloadHarness.h"

#include "ControlIds.h"
#include "MainApp.h"
#include "Module.h"
#include "StatusText.h"
#include "WaitCursor.h"
#include "WaitFor.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace test {
namespace {

// Guards the two vectors below, which grow in step: index i of both belongs to the same text.
std::mutex textsMutex;
std::vector<std::string> recordedTexts;
std::vector<int> recordedDepths;
const CMainDialog* observedDialog = nullptr;
std::function<void(const std::string&)> textHook; // the UI thread's alone

std::filesystem::path MakeDirectory() {
    // mkdtemp overwrites the six X's in place, so the string must be writable, and afterwards it
    // holds the name of the directory made.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vantrel-download-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a temporary directory";
        return {};
    }
    return pattern;
}

} // namespace

// Texts of other status lines are dropped by comparing widget addresses.
void DownloadHarness::Observe(const StatusText* line, const QString& text) {
    if (observedDialog == nullptr ||
        static_cast<const QWidget*>(line) != observedDialog->GetDlgItem(IDC_STATUS)) {
        return;
    }
    std::string bytes = text.toStdString();
    {
        // The lock ends before the hook runs: the mutex is not recursive, and a hook that calls
        // StatusTexts() or Start() would otherwise deadlock.
        std::lock_guard lock(textsMutex);
        recordedTexts.push_back(bytes);
        recordedDepths.push_back(WaitCursorDepth());
    }
    if (textHook) {
        textHook(bytes);
    }
}

void DownloadHarness::OnStatusText(std::function<void(const std::string&)> hook) {
    textHook = std::move(hook);
}

// The module file name is set before Create(), and the observer is installed after it, so texts
// set while the dialog is being created are not recorded.
DownloadHarness::DownloadHarness() : m_directory(MakeDirectory()) {
    SetModuleFileNameForTesting((m_directory / "Vantrel").string());
    EXPECT_TRUE(m_dialog.Create());
    theApp.m_pMainWnd = &m_dialog;
    observedDialog = &m_dialog;
    StatusText::SetObserverForTesting(&DownloadHarness::Observe);
    m_dialog.show();
    m_dialog.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&m_dialog));
}

DownloadHarness::~DownloadHarness() {
    // Waiting comes first, while observer, hook and main window are still in place for a running
    // worker. The members go after this body, so the dialog still exists when the pointers to it
    // are cleared.
    EXPECT_TRUE(WaitUntilIdle()) << "a worker still runs as the test ends";
    StatusText::SetObserverForTesting(nullptr);
    textHook = nullptr;
    observedDialog = nullptr;
    theApp.m_pMainWnd = nullptr;
    SetModuleFileNameForTesting({});
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::filesystem::remove_all(m_directory, ignored);
}

void DownloadHarness::Start(const std::string& url) {
    {
        // Cleared before the click, so that the first texts of the new download are kept.
        std::lock_guard lock(textsMutex);
        recordedTexts.clear();
        recordedDepths.clear();
    }
    auto* edit = qobject_cast<QLineEdit*>(m_dialog.GetDlgItem(IDC_URL));
    EXPECT_NE(edit, nullptr);
    if (edit != nullptr) {
        edit->setText(QString::fromStdString(url));
    }
    PressButton();
}

void DownloadHarness::PressButton() {
    auto* button = qobject_cast<QAbstractButton*>(m_dialog.GetDlgItem(IDC_LOAD));
    EXPECT_NE(button, nullptr);
    if (button != nullptr) {
        QTest::mouseClick(button, Qt::LeftButton);
    }
}

bool DownloadHarness::WaitUntilIdle(std::chrono::milliseconds timeout) {
    // With the acquire load, seeing false also makes visible what was written before a release
    // store of that value.
    return WaitFor([this] { return !m_dialog.m_job.m_bRunning.load(std::memory_order_acquire); },
                   timeout);
}

bool DownloadHarness::Download(const std::string& url, std::chrono::milliseconds timeout) {
    Start(url);
    return WaitUntilIdle(timeout);
}

std::vector<std::string> DownloadHarness::StatusTexts() const {
    std::lock_guard lock(textsMutex);
    return recordedTexts;
}

std::vector<int> DownloadHarness::CursorDepths() const {
    std::lock_guard lock(textsMutex);
    return recordedDepths;
}

std::vector<std::string> DownloadHarness::StepTexts() const {
    std::vector<std::string> steps;
    for (const std::string& text : StatusTexts()) {
        if (!IsProgressText(text)) {
            steps.push_back(text);
        }
    }
    return steps;
}

std::size_t DownloadHarness::ProgressTextCount() const {
    // One copy serves both iterators; begin and end of two StatusTexts() calls would belong to
    // different vectors.
    const std::vector<std::string> texts = StatusTexts();
    return static_cast<std::size_t>(std::count_if(texts.begin(), texts.end(), IsProgressText));
}

std::string DownloadHarness::StatusLine() const {
    return m_dialog.GetDlgItemText(IDC_STATUS).toStdString();
}

std::string DownloadHarness::ButtonCaption() const {
    return m_dialog.GetDlgItemText(IDC_LOAD).toStdString();
}

std::optional<std::string> DownloadHarness::FileContents(const std::string& name) const {
    std::ifstream in(m_directory / name, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    // An empty file gives an empty string, not nullopt: inserting no characters sets the stream's
    // failbit, but str() still works.
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> DownloadHarness::FileNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_directory)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order; sorting lets tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

::testing::AssertionResult DownloadHarness::LooksIdle() const {
    if (ButtonCaption() != "Laden") {
        return ::testing::AssertionFailure() << "the button reads \"" << ButtonCaption() << '"';
    }
    const auto checked = [this](int id) { return m_dialog.IsDlgButtonChecked(id) != 0; };
    const bool referer = checked(IDC_REFERER);
    const bool userAgent = checked(IDC_USERAGENT);
    const bool anonymous = checked(IDC_ANONYMOUS);
    // The expected states follow from the check boxes as they are now. With IDC_ANONYMOUS checked,
    // IDC_USER and IDC_PASSWORD must be disabled while their labels stay enabled.
    const struct {
        int id;
        bool enabled;
    } expected[] = {
        {IDC_REFERER, true},      {IDC_USERAGENT, true},      {IDC_REFERER_TEXT, referer},
        {IDC_BROWSER, userAgent}, {IDC_OS, userAgent},        {IDC_PASSWORD_LABEL, true},
        {IDC_USER_LABEL, true},   {IDC_PASSIVE, true},        {IDC_ANONYMOUS, true},
        {IDC_USER, !anonymous},   {IDC_PASSWORD, !anonymous},
    };
    for (const auto& item : expected) {
        const QWidget* widget = m_dialog.GetDlgItem(item.id);
        // isEnabledTo leaves the dialog's own enabled state out, so a control is judged by itself
        // even while the whole window is disabled.
        if (widget == nullptr || widget->isEnabledTo(&m_dialog) != item.enabled) {
            return ::testing::AssertionFailure() << "control " << item.id << " should be "
                                                 << (item.enabled ? "en" : "dis") << "abled";
        }
    }
    return ::testing::AssertionSuccess();
}

bool IsProgressText(const std::string& text) {
    static const std::string suffix = " kB/s";
    // The size test keeps the subtraction from wrapping and excludes the bare suffix. "12 kB/s"
    // has 7 characters, the suffix 5, so the comparison starts at 2 and matches.
    return text == "Bereichsfehler!" ||
           (text.size() > suffix.size() &&
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0);
}

} // namespace test
