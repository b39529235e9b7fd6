#include "DownloadThreadProc.h"

#include "ControlIds.h"
#include "DialogItems.h"
#include "DownloadFile.h"
#include "File.h"
#include "FileException.h"
#include "InternetException.h"
#include "LocalName.h"
#include "OptionRule.h"
#include "ParseUrl.h"
#include "Retrieval.h"
#include "StatusLine.h"
#include "TransferMeter.h"
#include "WaitCursor.h"
#include "WorkerTexts.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <string>

namespace {

// What one run fetches, as the URL check found it.
struct Target {
    DWORD service = 0;
    std::string server;
    std::string object;      // as the server is asked for it
    std::string typedObject; // the same with the file's segment as typed, for the local name
    INTERNET_PORT port = 0;
};

bool Closing(const DownloadParams& params) {
    return params.pJob->m_bClosing.load();
}

// Step 3: the remote file. False when there is none to read: the response's status refused
// the request, or an abort came before the local file is opened, while the steps waited for the
// server or with their end, which ends the run as an abort in the transfer does and leaves an
// existing file of the name untouched.
bool ObtainRemoteFile(const DownloadParams& params, const Target& target, CRetrieval& retrieval) {
    try {
        retrieval.OpenSession();
        if (target.service == AFX_INET_SERVICE_HTTP) {
            if (!retrieval.SendHttpRequest()) {
                return false;
            }
        } else {
            retrieval.OpenFtpFile();
        }
        if (!params.pJob->m_bAbort.load()) {
            return true;
        }
    } catch (const CInternetException& e) {
        if (e.m_dwError != kInternetCancelled) {
            throw;
        }
    }
    ShowStatus(params, kTextAborted);
    return false;
}

// Steps 3 to 6: the remote file, the local file and the transfer loop.
void Transfer(const DownloadParams& params, const Target& target, CRetrieval& retrieval,
              CFile& file) {
    if (!ObtainRemoteFile(params, target, retrieval)) {
        return;
    }

    const std::string name = LocalNameFromObjectPath(target.typedObject);
    const std::string directory = ModuleDirectory();
    const std::string path = directory + name;
    // Without the program's own directory there is no safe place for the file.
    if (!IsUsableLocalName(name) || directory.empty()) {
        throw CFileException(CFileException::badPath, -1, path);
    }
    CFileException openError;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive,
                   &openError)) {
        throw openError;
    }

    CTransferMeter meter;
    if (const auto total = retrieval.ExpectedTotal()) {
        meter.SetTotal(*total);
    }
    meter.Start();

    std::array<unsigned char, CRetrieval::kChunkSize> buffer; // the one buffer of the run
    const std::atomic<bool>& abort = params.pJob->m_bAbort;
    for (;;) {
        try {
            const UINT n = retrieval.ReadChunk(buffer.data());
            meter.Add(static_cast<std::int32_t>(n));
            // While the UI thread shows the text, the worker writes the chunk and reads the next
            // ones, a bounded number of texts ahead; its next waited call to the UI thread waits
            // until every text is shown. The abort flag is read once, before the text, which
            // then shows even though the texts queued before it are dropped.
            const bool aborting = abort.load();
            PostStatus(params, meter.GetText(), aborting);
            if (n == 0 || aborting) {
                break;
            }
            file.Write(buffer.data(), n);
        } catch (...) {
            // A failure of the text shown before comes first, as when the worker waited for it.
            WaitForDlgItemChanges();
            throw;
        }
    }
    // The chunks the file still holds go to disk before the final text: a full disk found now
    // fails the run as the write of its chunk would have.
    file.Flush();
    ShowStatus(params, abort.load() ? kTextAborted : kTextDone);
}

// Reports a caught failure: its status text and, for internet and file failures, a box. The
// chunks the local file still holds go to disk first, so that while the failure is shown the
// file holds every chunk received before it. Should that fail, the file's failure is the one
// reported, as the write of its chunk would have failed before.
void ReportFailure(const DownloadParams& params, CFile& file, const char* text,
                   const CException* failure) {
    std::optional<CFileException> fileFailure;
    try {
        file.Flush();
    } catch (const CFileException& e) {
        fileFailure = e;
        text = kTextFileFailure;
        failure = &*fileFailure;
    }
    ShowStatus(params, text);
    if (failure != nullptr && !Closing(params)) {
        failure->ReportError(MB_OK);
    }
}

// Steps 3 to 7 with the failure handling around them; returns the run's result.
UINT Run(const DownloadParams& params, const Target& target) {
    CRetrieval retrieval(params, target.server, target.port, target.object, &params.pJob->m_cancel);
    CFile file;
    bool transferPending = true;
    bool failed = false;
    for (;;) {
        try {
            if (transferPending) {
                transferPending = false;
                Transfer(params, target, retrieval, file);
            }
            // Nothing of the run is left for the UI thread once it has ended; a failure of a
            // posted text is the run's, reported here as any other.
            WaitForDlgItemChanges();
            if (file.IsOpen()) {
                file.Close();
            }
            retrieval.Close();
            break;
        } catch (const std::bad_alloc&) {
            ReportFailure(params, file, kTextNoSession, nullptr);
        } catch (const CInternetException& e) {
            ReportFailure(params, file, kTextConnectionFailure, &e);
        } catch (const CFileException& e) {
            ReportFailure(params, file, kTextFileFailure, &e);
        }
        failed = true;
    }
    EndWaitCursor();
    return failed ? 0 : 1;
}

} // namespace

UINT DownloadThreadProc(void* param) {
    const DownloadParams params = *static_cast<const DownloadParams*>(param);
    CDownloadFile& job = *params.pJob;
    UINT result = 0;

    Target target;
    if (AfxParseURL(params.strUrl, target.service, target.server, target.object, target.port,
                    target.typedObject)) {
        BeginWaitCursor();
        if (target.service != AFX_INET_SERVICE_HTTP && target.service != AFX_INET_SERVICE_FTP) {
            ShowStatus(params, "Fehlerhafte URL - Nur HTTP und FTP möglich!");
            EndWaitCursor();
        } else if (target.object == "/") {
            ShowStatus(params, "Explizites Ziel angeben!");
            EndWaitCursor();
        } else {
            result = Run(params, target);
        }
    }

    ApplyOptionRule(params.pDialog, 1, params.bReferer, params.bUserAgent, params.bAnonymous,
                    &job.m_bClosing);
    if (!job.m_bClosing.load()) {
        SetDlgItemText(params.pDialog, IDC_LOAD, "Laden");
    }
    job.m_bRunning.store(false, std::memory_order_release);
    return result;
}
