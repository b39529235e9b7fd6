// One libcurl transfer that the caller pulls from: an easy handle in a multi handle of its own,
// driven only while the caller waits for something (the response headers, the opened FTP file,
// the next bytes or the end) and paused otherwise, so that the data arrives in the caller's
// rhythm through one buffer of fixed size, allocated once. Used by the HTTP request file and the
// FTP connection and file of the internet classes; the only place besides them that names
// libcurl.
#pragma once

#include "InternetTimeouts.h"
#include "Types.h"

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class CInternetCancel;

class CCurlTransfer {
public:
    enum class Protocol { Http, Ftp };

    // Creates the handles with the options common to every transfer of the protocol; `cancel`,
    // when given, ends its waits (see CInternetCancel) and outlives it. Throws std::bad_alloc or
    // CInternetException.
    CCurlTransfer(Protocol protocol, const InternetTimeouts& timeouts,
                  CInternetCancel* cancel = nullptr);
    // Closes the connection that libcurl keeps, without waiting for the server: FTP's QUIT is
    // sent, its answer not awaited.
    ~CCurlTransfer();
    CCurlTransfer(const CCurlTransfer&) = delete;
    CCurlTransfer& operator=(const CCurlTransfer&) = delete;

    // The easy handle, for the options of the next transfer.
    CURL* Easy() const { return m_pEasy; }
    // The proxy of the next transfers (CURLOPT_PROXY; empty: straight to the server), which the
    // description of a failure names. Throws std::bad_alloc or CInternetException.
    void SetProxy(const std::string& proxy);

    // Begins a transfer with the options now set; forgets the outcome of the previous one.
    void Start();
    // Ends the transfer under way, if any, without waiting for it.
    void Stop();
    // Stops the transfer for good: if it was still under way, it counts as failed.
    void Close() noexcept;

    // Drive the transfer until the state named is reached or the transfer has ended. A
    // cancellation ends the transfer as failed, and ThrowFailure then throws CInternetException
    // with kInternetCancelled.
    // HTTP: the head of a response that is not 1xx is in and libcurl has read whether it is a
    // redirect (for a 3xx: its body begins, or the transfer ends at the redirect). The head
    // must be complete within InternetTimeouts::head after the request went out.
    void DriveToHeaders();
    void DriveToFileOpen(); // FTP: the server has accepted the retrieval (see FileAccepted)
    void DriveToEnd();

    // Copies up to `count` buffered bytes, driving the transfer when none are buffered. 0 at the
    // end of the data, and once cancelled; a failed transfer delivers what it had buffered first
    // and then throws.
    UINT Read(void* buffer, UINT count);

    // FTP: commands sent one by one after the log-in, before those of the next transfer; each
    // must be answered with success (CWD into the directories of a path). Throws std::bad_alloc.
    void SetFtpCommands(const std::vector<std::string>& commands);

    // FTP: sends the file as text (TYPE A) instead of binary (TYPE I). Throws
    // CInternetException.
    void SetFtpTextMode(bool text);

    // FTP, once DriveToFileOpen has returned: the server has begun to send the file. Only the
    // reply that opens the data transfer of RETR accepts it, as libcurl reads it ("150 Opening
    // BINARY mode data connection", "125 Transfer starting"): a 1xx reply to another command,
    // or one that libcurl refuses as the answer to RETR ("110 MARK"), does not. Where that
    // reply announces the size ("(50000 bytes)"), data that ends short of it fails the
    // transfer with CURLE_PARTIAL_FILE, as libcurl fails a short body of known size.
    bool FileAccepted() const { return FileOpen(); }

    bool Ended() const { return m_bEnded; }
    bool Failed() const { return m_bEnded && m_result != CURLE_OK; }
    bool Cancelled() const { return m_bEnded && m_result == CURLE_ABORTED_BY_CALLBACK; }
    // Throws the failure of the ended transfer: CInternetException, or std::bad_alloc.
    [[noreturn]] void ThrowFailure() const;
    // Ends the transfer as failed with an error of the layer's own.
    void Fail(CURLcode code, std::string message);

    // HTTP, once DriveToHeaders has returned: libcurl's readings of the server's own last
    // response head (never a proxy's, never an interim 1xx response's).
    bool HeadersIn() const { return m_bHeadersIn; }
    // libcurl has read the response as a redirect that it would follow: a 3xx status with a
    // Location that is not empty (the first such one). The transfer has ended there.
    bool RedirectPending() const { return m_bRedirectPending; }
    // The redirect's target as libcurl resolved it against the request's URL.
    const std::string& Location() const { return m_strLocation; }
    long ResponseCode() const;
    // The length of the body as libcurl frames it; -1 when the body is not framed by a length
    // (none given, or chunked, or another transfer coding, where a Content-Length is ignored).
    curl_off_t ContentLength() const;

    // What libcurl reads off the socket at once, and the buffer that takes it: room for two
    // such reads. libcurl hands the write callback at most CURL_MAX_WRITE_SIZE at a time.
    static constexpr std::size_t kReceiveSize = 128 * 1024;
    static constexpr std::size_t kBufferSize = 2 * kReceiveSize;

private:
    using Clock = std::chrono::steady_clock;
    using Predicate = bool (CCurlTransfer::*)() const;

    static size_t WriteCallback(char* data, size_t size, size_t count, void* self);
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* self);
    static int PrereqCallback(void* self, char* primaryIp, char* localIp, int primaryPort,
                              int localPort);
    static curl_socket_t OpenSocketCallback(void* self, curlsocktype purpose,
                                            curl_sockaddr* address);
    static int CloseSocketCallback(void* self, curl_socket_t socket);
    static int DebugCallback(CURL* easy, curl_infotype type, char* data, size_t size, void* self);
    size_t OnWrite(const char* data, size_t size);
    size_t OnHeader(const char* data, size_t size);
    void OnHttpHeader(const std::string& line);
    void OnFtpCommand(const char* data, size_t size);
    void OnFtpReply(const std::string& line);
    curl_socket_t OnOpenSocket(const curl_sockaddr& address);
    void OnCloseSocket(curl_socket_t socket) noexcept;

    void Drive(Predicate ready);
    void CollectEnd();
    void JudgeEnd();
    void ThrowIfOutOfMemory();
    bool HasData() const { return m_nBuffered > 0; }
    bool HeadersReady() const { return m_bHeadersIn || m_bRedirectPending; }
    // HTTP: the request is out and the head of the final response is not complete yet.
    bool AwaitingHead() const;
    bool FileOpen() const { return m_bFileAccepted || m_nBuffered > 0; }
    bool Never() const { return false; }

    Protocol m_protocol;
    InternetTimeouts m_timeouts;
    CInternetCancel* m_pCancel;
    CURLM* m_pMulti = nullptr;
    CURL* m_pEasy = nullptr;
    char m_szError[CURL_ERROR_SIZE] = {};
    std::string m_strProxy;
    // The sockets that libcurl opened and has not closed yet. A data connection that the
    // server makes to an active-mode listener is not among them: libcurl closes that one
    // without the close callback.
    std::vector<curl_socket_t> m_sockets;

    // The transfer under way.
    bool m_bRunning = false;
    bool m_bEnded = false;
    CURLcode m_result = CURLE_OK;
    std::string m_strMessage; // the layer's own description of a failure
    bool m_bPaused = false;
    bool m_bOutOfMemory = false;
    Clock::time_point m_lastActivity;

    // The bytes received and not yet read.
    std::unique_ptr<char[]> m_pBuffer;
    std::size_t m_nOffset = 0;
    std::size_t m_nBuffered = 0;

    // HTTP: the response being received.
    bool m_bRequestSent = false;
    Clock::time_point m_requestSent; // when the request went out; the head's time counts from it
    bool m_bFinalHead = false;       // the head of a response that is not 1xx is complete
    bool m_bHeadersIn = false;       // ... and it is no redirect: its body is the answer
    bool m_bRedirectPending = false;
    std::string m_strLocation; // of a redirect that is followed

    // FTP: the commands sent and the replies of the server.
    curl_slist* m_pFtpCommands = nullptr;
    bool m_bFtpText = false;
    bool m_bCommandStart = true; // the next piece that libcurl sends begins a command
    bool m_bRetrSent = false;    // the last command sent is RETR
    bool m_bFileAccepted = false;
    long long m_nAnnounced = -1; // the size that the reply accepting RETR names, -1 if none
    std::string m_strLastReply;  // the last line of the last reply, but for a closing 221
};
