#include "TaskbarProgress.h"

#include "AttentionRequest.h"
#include "ControlIds.h"
#include "Dialog.h"
#include "DownloadFile.h"
#include "LauncherEntry.h"
#include "WorkerTexts.h"

#include <QApplication>
#include <QGuiApplication>
#include <QStringView>

#include <algorithm>
#include <array>

namespace {

// The worker's last texts of a transfer that has ended: done, aborted, or failed.
const QString kDone = QString::fromUtf8(kTextDone);
const QString kAborted = QString::fromUtf8(kTextAborted);
const std::array<QString, 3> kFailures = {
    QString::fromUtf8(kTextConnectionFailure),
    QString::fromUtf8(kTextFileFailure),
    QString::fromUtf8(kTextNoSession),
};

bool IsEndText(const QString& text) {
    return text == kDone || text == kAborted ||
           std::find(kFailures.begin(), kFailures.end(), text) != kFailures.end();
}

// Does the user look at `window`: is it, or a box it owns, the active window?
bool IsSeen(const QWidget* window) {
    for (const QWidget* w = QApplication::activeWindow(); w != nullptr; w = w->parentWidget()) {
        if (w == window) {
            return true;
        }
    }
    return false;
}

// Where a number of the meter's format with one decimal ("12.5") that begins at `at` ends, or -1.
// Read by hand: a regular expression would bring in Qt's pattern compiler, whose code and output
// stay resident once it has run.
qsizetype EndOfOneDecimal(QStringView text, qsizetype at) {
    const auto isDigit = [&](qsizetype i) {
        return i < text.size() && text[i] >= u'0' && text[i] <= u'9';
    };
    const qsizetype start = at;
    while (isDigit(at)) {
        ++at;
    }
    if (at == start || at >= text.size() || text[at] != u'.' || !isDigit(at + 1)) {
        return -1;
    }
    return at + 2;
}

} // namespace

std::optional<double> ProgressOfStatusText(const QString& text) {
    // "<kB> kB (<percent> %) geladen - <rate> kB/s", both numbers with one decimal
    const QStringView view(text);
    qsizetype at = EndOfOneDecimal(view, 0);
    constexpr QStringView kAfterSize = u" kB (";
    if (at < 0 || !view.mid(at).startsWith(kAfterSize)) {
        return std::nullopt;
    }
    const qsizetype percent = at + kAfterSize.size();
    at = EndOfOneDecimal(view, percent);
    if (at < 0 || !view.mid(at).startsWith(u" %) geladen - ")) {
        return std::nullopt;
    }
    return std::clamp(view.mid(percent, at - percent).toDouble() / 100.0, 0.0, 1.0);
}

void TaskbarProgress::Watch(CDialog* window, const CDownloadFile& job) {
    if (!job.m_bRunning.load(std::memory_order_acquire)) {
        return;
    }
    TaskbarProgress* watcher = Of(window);
    if (watcher == nullptr) {
        watcher = new TaskbarProgress(window, job); // owned by the window
    }
    watcher->Begin();
}

TaskbarProgress* TaskbarProgress::Of(const CDialog* window) {
    return window->findChild<TaskbarProgress*>(QString(), Qt::FindDirectChildrenOnly);
}

TaskbarProgress::TaskbarProgress(CDialog* window, const CDownloadFile& job)
    : QObject(window), m_window(window), m_job(job) {
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &TaskbarProgress::Look);
    connect(window, &QDialog::finished, this, &TaskbarProgress::WindowEnded);
}

TaskbarProgress::~TaskbarProgress() {
    // The window goes, and the job with it: only the task bar is left to put right.
    Show(std::nullopt);
}

void TaskbarProgress::Begin() {
    // Without a desktop entry there is no task-bar entry to show the progress on.
    const QString desktopFileName = QGuiApplication::desktopFileName();
    m_appUri =
        desktopFileName.isEmpty() ? QString() : platform::LauncherEntryAppUri(desktopFileName);
    // A copy of its own, so that the status line's storage is not kept shared while it runs.
    const QString text = m_window->GetDlgItemText(IDC_STATUS);
    m_textAtStart = QString(text.constData(), text.size());
    m_settled = false;
    m_timer.start();
}

void TaskbarProgress::Look() {
    const bool running = m_job.m_bRunning.load(std::memory_order_acquire);
    const QString text = m_window->GetDlgItemText(IDC_STATUS);
    if (!m_settled) {
        if (!running) {
            Settle(!m_job.m_bAbort.load());
        } else if (text != m_textAtStart && IsEndText(text)) {
            // The transfer is over while the worker still cleans up, or holds its failure's
            // box open. A final text that equals the one before the start is taken only once
            // the worker has ended.
            Settle(text != kAborted);
        }
    }
    Show(running ? ProgressOfStatusText(text) : std::nullopt);
    if (!running) {
        m_timer.stop();
    }
}

void TaskbarProgress::Settle(bool endedByItself) {
    m_settled = true;
    if (endedByItself && !m_job.m_bClosing.load() && !IsSeen(m_window)) {
        RequestAttention(m_window);
    }
}

void TaskbarProgress::WindowEnded() {
    // Closed while a download ran: the close path has waited for the worker, and nobody is
    // to be called.
    m_settled = true;
    m_timer.stop();
    Show(std::nullopt);
}

void TaskbarProgress::Show(std::optional<double> progress) {
    if (progress == m_shown) {
        return;
    }
    m_shown = progress;
    if (!m_appUri.isEmpty()) {
        platform::SendLauncherEntryProgress(m_appUri, progress);
    }
}
