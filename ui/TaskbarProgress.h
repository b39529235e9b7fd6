// A running download shown beyond the main window: its progress on the program's task-bar
// entry (the launcher-entry signal of the session bus) while its size is known, and a call for
// attention when it ends by itself while the user looks at another window. Both are read from
// what the window already holds, the status line's text and the job's flags, four times a
// second on the UI thread while a download runs; the worker does nothing for it.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

class CDialog;
class CDownloadFile;

class TaskbarProgress : public QObject {
    Q_OBJECT
public:
    // Watches the download that `job` has just been asked to start from `window`; nothing when
    // no worker runs because the start failed. The window's watcher, a child of the window, is
    // made on the first call.
    static void Watch(CDialog* window, const CDownloadFile& job);
    // The window's watcher; null before its first download.
    static TaskbarProgress* Of(const CDialog* window);

    ~TaskbarProgress() override;

    // A download is being watched: the next looks at it are due.
    bool IsWatching() const { return m_timer.isActive(); }

    // How often a running download is looked at.
    static constexpr int kIntervalMs = 250;

private:
    TaskbarProgress(CDialog* window, const CDownloadFile& job);

    void Begin();
    void Look();
    void Settle(bool endedByItself);
    void WindowEnded();
    void Show(std::optional<double> progress);

    CDialog* m_window;
    const CDownloadFile& m_job;
    QTimer m_timer;
    QString m_appUri;
    QString m_textAtStart;         // the status line as the download began
    bool m_settled = true;         // the call for attention of this download is decided
    std::optional<double> m_shown; // the progress the task bar shows; nothing: hidden
};

// The fraction of the transfer that a progress text of the transfer meter shows, 0.0 to 1.0:
// its percentage, present only while the size is known. Nothing for any other text.
std::optional<double> ProgressOfStatusText(const QString& text);
