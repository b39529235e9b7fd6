#include "DownloadThreadProc.h"

#include "DownloadFile.h"

// Scaffolding until the worker's steps are in: keeps the job's contract and does nothing else.
UINT DownloadThreadProc(void* param) {
    const DownloadParams params = *static_cast<const DownloadParams*>(param);
    params.pJob->m_bRunning.store(false, std::memory_order_release);
    return 0;
}
