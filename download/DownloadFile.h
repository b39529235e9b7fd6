// The download job: the one object through which the main window and the worker thread meet.
// It holds the current parameter block, the three flags both threads poll, and starts the worker.
// Only the UI thread calls its operations.
#pragma once

#include "DownloadParams.h"
#include "DownloadThreadProc.h"
#include "InternetCancel.h"
#include "Thread.h"

#include <atomic>
#include <memory>

class CDownloadFile {
public:
    explicit CDownloadFile(AFX_THREADPROC threadProc = DownloadThreadProc);
    CDownloadFile(const CDownloadFile&) = delete;
    CDownloadFile& operator=(const CDownloadFile&) = delete;

    // A worker runs. Raised by Start before the thread exists; lowered by the worker, with
    // release ordering, as its very last access to the job, the window and the controls.
    std::atomic<bool> m_bRunning{false};
    // The user asked to abort. Read by the worker once per chunk, and by the internet session of
    // the run while it waits for the server; lowered only by Start.
    std::atomic<bool> m_bAbort{false};
    // The window is closing: the worker changes no control and shows no box. Never lowered.
    std::atomic<bool> m_bClosing{false};
    // The thread record of the last start; null before the first start and after a failed one.
    std::shared_ptr<CWinThread> m_pThread;
    // The block of the current download, or of the last one.
    DownloadParams m_params;
    // Ends the wait for the server under way once m_bAbort is raised; the worker gives it to
    // the run's internet session.
    CInternetCancel m_cancel{m_bAbort};

    // Stores a copy of `params` with pJob set to this job. Only while no worker runs.
    void SetParams(const DownloadParams& params);
    // Lowers the abort flag, raises the running flag and starts the worker on m_params.
    // Returns false, with the running flag lowered again, if no thread could be started.
    bool Start();
    // Raises the abort flag and wakes the worker's wait for the server.
    void RequestAbort();
    // Raises the closing flag, then the abort flag, and wakes the worker's wait for the server.
    void RequestClose();

    // Tests: the procedure that Start runs in place of DownloadThreadProc.
    void SetThreadProc(AFX_THREADPROC threadProc) { m_pfnThreadProc = threadProc; }

private:
    AFX_THREADPROC m_pfnThreadProc;
};
