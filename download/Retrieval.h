// The retrieval steps of one download: the part of a run that speaks to the server. The worker
// opens the session, then sends the HTTP request or opens the FTP file, takes the expected
// total, reads the data chunk by chunk and closes everything, on every path of the run.
//
// Every operation blocks, but a cancellation ends the one that waits for the server at once: a
// read then returns what it has (0 bytes if nothing), and every other step throws
// CInternetException with kInternetCancelled. Internet failures arrive as CInternetException,
// exhausted memory as std::bad_alloc; the steps catch nothing.
#pragma once

#include "DownloadParams.h"
#include "Types.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CInternetCancel;
class CInternetSession;
class CInternetConnection;
class CInternetFile;
class CHttpFile;

// The expected total of an HTTP transfer from its Content-Length text, read the way strtoull
// reads a 64-bit number: white space skipped, one optional sign, the digits up to the first
// other character (0 when none follows), held at 2^64 - 1 when they go beyond it, and a minus
// sign negating the value modulo 2^64. So "2048" gives 2048, "5000000000" gives 5000000000,
// "99999999999999999999" gives 2^64 - 1 and "-5" gives 2^64 - 5. The HTTP request lets only a
// plain decimal number through as the header's value.
std::uint64_t ContentLengthTotal(const std::string& text);

class CRetrieval {
public:
    static constexpr UINT kChunkSize = 512;

    // The run's parameters (its own copy of the job's block is taken), and from the URL the
    // server, the port and the object path with its query and fragment. `cancel`, when given,
    // ends the steps' waits for the server (the job's, for the worker) and outlives the steps.
    CRetrieval(const DownloadParams& params, std::string server, INTERNET_PORT port,
               std::string object, CInternetCancel* cancel = nullptr);
    ~CRetrieval();
    CRetrieval(const CRetrieval&) = delete;
    CRetrieval& operator=(const CRetrieval&) = delete;

    // Step 2: builds the agent text, shows "Sitzungsobjekt angelegen...", opens the session and
    // shows "Verbindung herstellen...".
    void OpenSession();

    // Step 3: connects, sends "GET" with the object path (without its fragment), "HTTP/1.0"
    // and the referer when there is one, and judges the final response by its status. Below
    // 400 it shows " HTTP-Status: <text>" and returns true; otherwise, or when the status cannot
    // be read (taken as the code 0), it shows " HTTP-Fehler: <text>" and returns false.
    bool SendHttpRequest();

    // Step 4: reads the object path as an FTP path (FtpFilePathFromUrl), connects and logs in
    // with the user and password texts as FtpLoginFor gives them, passive when bPassive is set,
    // shows "Datei öffnen..." and opens the remote file with the binary transfer type.
    void OpenFtpFile();

    // Step 5: HTTP: the Content-Length read by ContentLengthTotal, or none without the header.
    // FTP: 0, the size that the status of a remote file gives.
    std::optional<std::uint64_t> ExpectedTotal() const;

    // Step 6: reads up to kChunkSize bytes into `buffer` (kChunkSize bytes); 0 at the end.
    UINT ReadChunk(void* buffer);

    // Step 7: closes and destroys the remote file, the connection and the session, in that
    // order, each as far as it exists. Idempotent; reports nothing.
    void Close() noexcept;

    const std::string& GetAgentText() const { return m_strAgent; }
    // The status code of the HTTP response as judged, 0 when it could not be read.
    DWORD GetStatusCode() const { return m_dwStatusCode; }

private:
    DownloadParams m_params;
    std::string m_strServer;
    INTERNET_PORT m_nPort;
    std::string m_strObject;
    CInternetCancel* m_pCancel;

    std::string m_strAgent;
    std::unique_ptr<CInternetSession> m_pSession;
    std::unique_ptr<CInternetConnection> m_pConnection;
    std::unique_ptr<CInternetFile> m_pFile;
    CHttpFile* m_pHttpFile = nullptr; // m_pFile as the HTTP request, for HTTP
    DWORD m_dwStatusCode = 0;
};
