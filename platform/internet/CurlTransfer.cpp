#include "CurlTransfer.h"

#include "CurlGlobal.h"
#include "FailureText.h"
#include "InternetCancel.h"
#include "InternetException.h"
#include "WaitNotice.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr auto kLongestPoll = std::chrono::milliseconds(250);

// Failures of an FTP transfer that stand for a reply of the server, whose text then describes
// them better than libcurl's message does.
bool IsReplyFailure(CURLcode code) {
    switch (code) {
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_QUOTE_ERROR:
        return true;
    default:
        return false;
    }
}

// libcurl 7.88 writes a message of its own into the error buffer as it sets up the listener
// of an active FTP transfer ("sa_addr inet_ntop() failed ...", about the remote address that a
// listener does not have) and then goes on. The buffer keeps only the first message of a
// transfer, so that one would stand for whatever ends the transfer later, a time-out included.
bool IsListenerSetupMessage(const char* message) {
    return std::strncmp(message, "sa_addr inet_ntop() failed", 26) == 0;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The size that a reply accepting RETR announces, read as libcurl reads it when it has not
// asked with SIZE: the digits between a "(" and the first " bytes" of the reply
// ("150 Opening BINARY mode data connection for f.bin (50000 bytes)"); -1 if there are none.
// libcurl does not read it here itself, because the transfer does not ask for the size with
// SIZE (CURLOPT_IGNORE_CONTENT_LENGTH), which also turns off its reading of this reply.
long long AnnouncedSize(std::string_view reply) {
    const auto bytes = reply.find(" bytes");
    if (bytes == std::string_view::npos) {
        return -1;
    }
    auto first = bytes;
    while (first > 0 && IsDigit(reply[first - 1])) {
        --first;
    }
    if (first == bytes || first == 0 || reply[first - 1] != '(') {
        return -1;
    }
    long long size = -1;
    if (std::from_chars(reply.data() + first, reply.data() + bytes, size).ec != std::errc()) {
        return -1;
    }
    return size;
}

// Whether a block of `size` bytes can be had from the heap right now.
bool HeapHasRoom(std::size_t size) {
    void* block = std::malloc(size);
    if (block == nullptr) {
        return false;
    }
    *static_cast<volatile char*>(block) = 0; // keeps the compiler from leaving the block out
    std::free(block);
    return true;
}

void Check(CURLcode code) {
    if (code == CURLE_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    if (code != CURLE_OK) {
        throw CInternetException(static_cast<DWORD>(code), curl_easy_strerror(code));
    }
}

} // namespace

CCurlTransfer::CCurlTransfer(Protocol protocol, const InternetTimeouts& timeouts,
                             CInternetCancel* cancel)
    : m_protocol(protocol), m_timeouts(timeouts), m_pCancel(cancel),
      m_pBuffer(new char[kBufferSize]) {
    Check(static_cast<CURLcode>(CurlGlobalResult()));
    m_pMulti = curl_multi_init();
    m_pEasy = curl_easy_init();
    if (m_pMulti == nullptr || m_pEasy == nullptr) {
        curl_easy_cleanup(m_pEasy);
        curl_multi_cleanup(m_pMulti);
        throw std::bad_alloc();
    }
    try {
        const bool http = protocol == Protocol::Http;
        Check(curl_easy_setopt(m_pEasy, CURLOPT_NOSIGNAL, 1L));
        // A transfer that ends while its host name is being looked up leaves the resolver's
        // thread to finish on its own instead of waiting for it: the system's resolver cannot
        // be interrupted and may take its whole time-out, up to a minute.
        Check(curl_easy_setopt(m_pEasy, CURLOPT_QUICK_EXIT, 1L));
        Check(curl_easy_setopt(m_pEasy, CURLOPT_PROTOCOLS_STR, http ? "http" : "ftp"));
        Check(curl_easy_setopt(m_pEasy, CURLOPT_REDIR_PROTOCOLS_STR, "http"));
        // HTTP: libcurl reads whether a response redirects and where to, as it does for its
        // own following, but follows none itself: with no hop left it ends the transfer at the
        // redirect (CURLE_TOO_MANY_REDIRECTS), the target in CURLINFO_REDIRECT_URL, and the
        // request file makes the next hop by its own rules (HttpFile).
        Check(curl_easy_setopt(m_pEasy, CURLOPT_FOLLOWLOCATION, http ? 1L : 0L));
        Check(curl_easy_setopt(m_pEasy, CURLOPT_MAXREDIRS, 0L));
        Check(curl_easy_setopt(m_pEasy, CURLOPT_ERRORBUFFER, m_szError));
        Check(curl_easy_setopt(m_pEasy, CURLOPT_WRITEFUNCTION, &CCurlTransfer::WriteCallback));
        Check(curl_easy_setopt(m_pEasy, CURLOPT_WRITEDATA, this));
        Check(curl_easy_setopt(m_pEasy, CURLOPT_HEADERFUNCTION, &CCurlTransfer::HeaderCallback));
        Check(curl_easy_setopt(m_pEasy, CURLOPT_HEADERDATA, this));
        Check(curl_easy_setopt(m_pEasy, CURLOPT_PREREQFUNCTION, &CCurlTransfer::PrereqCallback));
        Check(curl_easy_setopt(m_pEasy, CURLOPT_PREREQDATA, this));
        // Every socket libcurl opens is known, so that a cancellation can shut it down.
        Check(curl_easy_setopt(m_pEasy, CURLOPT_OPENSOCKETFUNCTION,
                               &CCurlTransfer::OpenSocketCallback));
        Check(curl_easy_setopt(m_pEasy, CURLOPT_OPENSOCKETDATA, this));
        Check(curl_easy_setopt(m_pEasy, CURLOPT_CLOSESOCKETFUNCTION,
                               &CCurlTransfer::CloseSocketCallback));
        Check(curl_easy_setopt(m_pEasy, CURLOPT_CLOSESOCKETDATA, this));
        Check(curl_easy_setopt(m_pEasy, CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveSize)));
        Check(curl_easy_setopt(
            m_pEasy, CURLOPT_CONNECTTIMEOUT_MS,
            static_cast<long>(std::max<long long>(1, m_timeouts.connect.count()))));
        if (http) {
            // The body arrives as the server's file: every transfer coding removed (chunked,
            // and gzip, deflate, br or zstd before it), a coding that libcurl does not know
            // refused (CURLE_BAD_CONTENT_ENCODING); no TE header asks for one. A content coding
            // stays as sent (a .gz served with "Content-Encoding: gzip" is stored as the .gz):
            // libcurl undoes one only when CURLOPT_ACCEPT_ENCODING is set, which it is not.
            // Turning CURLOPT_HTTP_CONTENT_DECODING off would keep transfer codings too.
            Check(curl_easy_setopt(m_pEasy, CURLOPT_HTTP_CONTENT_DECODING, 1L));
            Check(curl_easy_setopt(m_pEasy, CURLOPT_HTTP_TRANSFER_DECODING, 1L));
            // An answer without a status line is taken as such: its status cannot be read, and
            // the request is judged by that instead of failing as a broken connection.
            Check(curl_easy_setopt(m_pEasy, CURLOPT_HTTP09_ALLOWED, 1L));
            // A proxy's answer to the CONNECT of a tunnel is libcurl's to read: only the
            // server's own responses reach the callbacks.
            Check(curl_easy_setopt(m_pEasy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
        } else {
            const auto stallMs = std::max<long long>(1, m_timeouts.stall.count());
            Check(curl_easy_setopt(m_pEasy, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                                   static_cast<long>((stallMs + 999) / 1000)));
            Check(curl_easy_setopt(m_pEasy, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(stallMs)));
            // The commands as libcurl sends them, to tell which one a reply answers: libcurl
            // hands them to the debug callback only while verbose, and then writes nothing
            // anywhere itself.
            Check(curl_easy_setopt(m_pEasy, CURLOPT_DEBUGFUNCTION, &CCurlTransfer::DebugCallback));
            Check(curl_easy_setopt(m_pEasy, CURLOPT_DEBUGDATA, this));
            Check(curl_easy_setopt(m_pEasy, CURLOPT_VERBOSE, 1L));
        }
    } catch (...) {
        curl_easy_cleanup(m_pEasy);
        curl_multi_cleanup(m_pMulti);
        throw;
    }
}

CCurlTransfer::~CCurlTransfer() {
    Stop();
    // libcurl closes a connection that it keeps for reuse here, an FTP one with QUIT, whose
    // answer it would wait for up to the response time-out. With the reading side shut, it sees
    // the end at once; the QUIT still goes out.
    for (const curl_socket_t socket : m_sockets) {
        ::shutdown(socket, SHUT_RD);
    }
    curl_easy_cleanup(m_pEasy);
    curl_multi_cleanup(m_pMulti);
    curl_slist_free_all(m_pFtpCommands);
    // Should libcurl have closed a socket without the close callback, its number, which the
    // system may give out again, is no longer the cancellation's to shut down.
    if (m_pCancel != nullptr) {
        for (const curl_socket_t socket : m_sockets) {
            m_pCancel->Untrack(socket);
        }
    }
}

void CCurlTransfer::SetProxy(const std::string& proxy) {
    Check(curl_easy_setopt(m_pEasy, CURLOPT_PROXY, proxy.c_str())); // "": no proxy at all
    m_strProxy = proxy;
}

void CCurlTransfer::SetFtpCommands(const std::vector<std::string>& commands) {
    curl_slist* list = nullptr;
    for (const std::string& command : commands) {
        curl_slist* longer = curl_slist_append(list, command.c_str());
        if (longer == nullptr) {
            curl_slist_free_all(list);
            throw std::bad_alloc();
        }
        list = longer;
    }
    const CURLcode code = curl_easy_setopt(m_pEasy, CURLOPT_QUOTE, list);
    if (code != CURLE_OK) {
        curl_slist_free_all(list);
        Check(code);
    }
    curl_slist_free_all(m_pFtpCommands);
    m_pFtpCommands = list;
}

void CCurlTransfer::SetFtpTextMode(bool text) {
    Check(curl_easy_setopt(m_pEasy, CURLOPT_TRANSFERTEXT, text ? 1L : 0L));
    m_bFtpText = text;
}

void CCurlTransfer::Start() {
    Stop();
    m_bEnded = false;
    m_result = CURLE_OK;
    m_strMessage.clear();
    m_szError[0] = '\0';
    m_bPaused = false;
    m_bOutOfMemory = false;
    m_nOffset = 0;
    m_nBuffered = 0;
    m_bRequestSent = false;
    m_bFinalHead = false;
    m_bHeadersIn = false;
    m_bRedirectPending = false;
    m_strLocation.clear();
    m_bCommandStart = true;
    m_bRetrSent = false;
    m_bFileAccepted = false;
    m_nAnnounced = -1;
    m_strLastReply.clear();
    const CURLMcode code = curl_multi_add_handle(m_pMulti, m_pEasy);
    if (code == CURLM_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    if (code != CURLM_OK) {
        m_bEnded = true;
        m_result = CURLE_FAILED_INIT;
        m_strMessage = curl_multi_strerror(code);
        return;
    }
    m_bRunning = true;
}

void CCurlTransfer::Stop() {
    if (m_bRunning) {
        curl_multi_remove_handle(m_pMulti, m_pEasy);
        m_bRunning = false;
    }
}

void CCurlTransfer::Close() noexcept {
    if (!m_bRunning) {
        return;
    }
    Stop();
    m_bEnded = true;
    m_result = CURLE_RECV_ERROR;
    try {
        m_strMessage = "Die Übertragung wurde vor ihrem Ende geschlossen.";
    } catch (const std::bad_alloc&) {
        m_strMessage.clear(); // libcurl's message for the code stands in
    }
}

void CCurlTransfer::Fail(CURLcode code, std::string message) {
    Stop();
    m_bEnded = true;
    m_result = code;
    m_strMessage = std::move(message);
}

void CCurlTransfer::DriveToHeaders() {
    Drive(&CCurlTransfer::HeadersReady);
    if (m_bEnded && m_result == CURLE_OK && !HeadersReady()) {
        // The connection closed within the response head, before the blank line that ends it
        // (an answer without a head at all is body from its first byte on): no response came.
        m_result = CURLE_PARTIAL_FILE;
        m_strMessage = "Die Verbindung wurde vor dem Ende des Antwortkopfs geschlossen.";
    }
}

void CCurlTransfer::DriveToFileOpen() {
    Drive(&CCurlTransfer::FileOpen);
}

void CCurlTransfer::DriveToEnd() {
    Drive(&CCurlTransfer::Never);
}

void CCurlTransfer::Drive(Predicate ready) {
    // Attached before the first look at the flag, so that no Wake after it is missed.
    struct Attached {
        CInternetCancel* cancel;
        ~Attached() {
            if (cancel != nullptr) {
                cancel->Detach();
            }
        }
    };
    if (m_pCancel != nullptr) {
        m_pCancel->Attach(m_pMulti);
    }
    const Attached attached{m_pCancel};
    // Only the time spent waiting here counts towards a stall, not the caller's between reads.
    m_lastActivity = Clock::now();
    while (m_bRunning && !(this->*ready)()) {
        if (m_pCancel != nullptr && m_pCancel->Requested()) {
            // What was buffered before is still read; a cancelled transfer has no more.
            Fail(CURLE_ABORTED_BY_CALLBACK, {});
            break;
        }
        if (m_bPaused && m_nBuffered == 0) {
            // Unpausing may hand over data that libcurl kept back, right inside this call.
            m_bPaused = false;
            const CURLcode code = curl_easy_pause(m_pEasy, CURLPAUSE_CONT);
            ThrowIfOutOfMemory();
            if (code != CURLE_OK) {
                Fail(code, {});
            }
            continue;
        }
        if (m_protocol == Protocol::Ftp && m_bFileAccepted) {
            // Where the file's data ends, libcurl waits for the server's reply after it inside
            // this call: what the reader posted meanwhile is shown during that wait.
            NoticeBlockingWait();
        }
        int running = 0;
        const CURLMcode performed = curl_multi_perform(m_pMulti, &running);
        ThrowIfOutOfMemory();
        if (performed == CURLM_OUT_OF_MEMORY) {
            Stop();
            throw std::bad_alloc();
        }
        if (performed != CURLM_OK) {
            Fail(CURLE_FAILED_INIT, curl_multi_strerror(performed));
            break;
        }
        CollectEnd();
        if (!m_bRunning || (this->*ready)()) {
            break;
        }
        // The wait ends after the stall time without a byte, and for HTTP also once the head
        // of the response has taken its time since the request, however steadily its bytes
        // come: a server that drips them would otherwise hold the download for ever.
        const bool awaitingHead = AwaitingHead();
        const auto now = Clock::now();
        const auto idleEnd = m_lastActivity + m_timeouts.stall;
        const auto headEnd = awaitingHead ? m_requestSent + m_timeouts.head : idleEnd;
        if (now >= idleEnd || now >= headEnd) {
            const bool idle = now >= idleEnd;
            const auto limit = idle ? m_timeouts.stall : m_timeouts.head;
            const auto seconds =
                std::chrono::duration_cast<std::chrono::milliseconds>(limit).count() / 1000.0;
            char text[120];
            std::snprintf(text, sizeof text,
                          idle ? "Zeitüberschreitung: %.1f Sekunden lang keine Daten vom Server."
                               : "Zeitüberschreitung: Der Kopf der Antwort war nach %.1f "
                                 "Sekunden nicht vollständig.",
                          seconds);
            Fail(CURLE_OPERATION_TIMEDOUT, text);
            break;
        }
        const auto wait = std::min<Clock::duration>(kLongestPoll, std::min(idleEnd, headEnd) - now);
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count() + 1;
        // Nothing has come yet: whoever spins for this thread's next step may stop.
        NoticeBlockingWait();
        int events = 0;
        const CURLMcode polled =
            curl_multi_poll(m_pMulti, nullptr, 0, static_cast<int>(waitMs), &events);
        if (m_protocol == Protocol::Http && events > 0) {
            // Bytes came, whether or not they complete a header line or reach the callbacks
            // (the body of a redirect that libcurl reads past).
            m_lastActivity = Clock::now();
        }
        if (polled == CURLM_OUT_OF_MEMORY) {
            Stop();
            throw std::bad_alloc();
        }
        if (polled != CURLM_OK) {
            Fail(CURLE_FAILED_INIT, curl_multi_strerror(polled));
        }
    }
}

void CCurlTransfer::CollectEnd() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m_pMulti, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == m_pEasy) {
            const CURLcode result = message->data.result;
            Stop();
            m_bEnded = true;
            m_result = result;
            if (m_protocol == Protocol::Http && m_bFinalHead && !m_bHeadersIn) {
                // A 3xx whose body never began: libcurl either ended it at the redirect that
                // it would follow, or it was complete without a body (or broke in it).
                const char* target = nullptr;
                if (result == CURLE_TOO_MANY_REDIRECTS &&
                    curl_easy_getinfo(m_pEasy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK &&
                    target != nullptr) {
                    m_strLocation = target;
                    m_bRedirectPending = true;
                } else {
                    m_bHeadersIn = true;
                }
            }
            JudgeEnd();
        }
    }
}

bool CCurlTransfer::AwaitingHead() const {
    return m_protocol == Protocol::Http && m_bRequestSent && !m_bFinalHead && !m_bHeadersIn;
}

void CCurlTransfer::JudgeEnd() {
    // A cancellation shuts the sockets down, which libcurl sees as a broken connection, or as
    // the end of the data.
    if (m_pCancel != nullptr && m_pCancel->Requested()) {
        m_result = CURLE_ABORTED_BY_CALLBACK;
        m_strMessage.clear();
        return;
    }
    // A file shorter than its announced size fails as libcurl fails a short one whose size it
    // knows. A longer one is kept: the file may have grown while it was sent.
    curl_off_t received = 0;
    if (m_protocol == Protocol::Ftp && m_result == CURLE_OK && m_nAnnounced > 0 &&
        curl_easy_getinfo(m_pEasy, CURLINFO_SIZE_DOWNLOAD_T, &received) == CURLE_OK &&
        received < m_nAnnounced) {
        m_result = CURLE_PARTIAL_FILE;
        std::snprintf(m_szError, sizeof m_szError,
                      "transfer closed with %lld bytes remaining to read",
                      m_nAnnounced - static_cast<long long>(received));
    }
}

void CCurlTransfer::ThrowIfOutOfMemory() {
    if (m_bOutOfMemory) {
        Stop();
        throw std::bad_alloc();
    }
}

UINT CCurlTransfer::Read(void* buffer, UINT count) {
    if (count == 0) {
        return 0;
    }
    if (m_nBuffered == 0) {
        Drive(&CCurlTransfer::HasData);
    }
    if (m_nBuffered == 0) {
        if (Failed() && !Cancelled()) {
            ThrowFailure();
        }
        return 0;
    }
    const std::size_t n = std::min<std::size_t>(count, m_nBuffered);
    std::memcpy(buffer, m_pBuffer.get() + m_nOffset, n);
    m_nOffset += n;
    m_nBuffered -= n;
    return static_cast<UINT>(n);
}

void CCurlTransfer::ThrowFailure() const {
    if (Cancelled()) {
        throw CInternetException(kInternetCancelled, "Der Vorgang wurde abgebrochen.");
    }
    // libcurl 7.88 refuses a header line longer than CURL_MAX_HTTP_HEADER with the code for
    // exhausted memory and no message. In the head of a response, while the heap still has room
    // for such a line, that is the server's fault and not ours.
    const bool headerTooLong = m_result == CURLE_OUT_OF_MEMORY && m_protocol == Protocol::Http &&
                               !HeadersReady() && HeapHasRoom(2 * CURL_MAX_HTTP_HEADER);
    if (headerTooLong) {
        throw CInternetException(CURLE_WEIRD_SERVER_REPLY,
                                 "Der Server hat eine Kopfzeile von mehr als " +
                                     std::to_string(CURL_MAX_HTTP_HEADER) + " Bytes geschickt.");
    }
    if (m_result == CURLE_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    std::string description;
    if (!m_strMessage.empty()) {
        description = m_strMessage;
    } else if (m_protocol == Protocol::Ftp && !m_strLastReply.empty() &&
               (IsReplyFailure(m_result) || ResponseCode() >= 400)) {
        // The server refused a step: its reply says why. libcurl takes a 421 ("Too many
        // users") for a time-out of its own, whose words would hide that.
        description = m_strLastReply;
    } else {
        const bool own = m_szError[0] != '\0' && !IsListenerSetupMessage(m_szError);
        FailureReadings readings =
            ReadFailure(m_pEasy, m_result, own ? m_szError : curl_easy_strerror(m_result),
                        m_strProxy, m_protocol == Protocol::Ftp);
        if (m_protocol == Protocol::Ftp && m_nAnnounced > 0) {
            readings.expected = m_nAnnounced; // libcurl knows no size here (see JudgeEnd)
        }
        description = FailureText(readings);
    }
    throw CInternetException(static_cast<DWORD>(m_result), std::move(description));
}

long CCurlTransfer::ResponseCode() const {
    long code = 0;
    if (curl_easy_getinfo(m_pEasy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) {
        return 0;
    }
    return code;
}

curl_off_t CCurlTransfer::ContentLength() const {
    curl_off_t length = -1;
    if (curl_easy_getinfo(m_pEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
        return -1;
    }
    return length;
}

size_t CCurlTransfer::WriteCallback(char* data, size_t size, size_t count, void* self) {
    return static_cast<CCurlTransfer*>(self)->OnWrite(data, size * count);
}

size_t CCurlTransfer::HeaderCallback(char* data, size_t size, size_t count, void* self) {
    return static_cast<CCurlTransfer*>(self)->OnHeader(data, size * count);
}

int CCurlTransfer::PrereqCallback(void* self, char*, char*, int, int) {
    // For HTTP once connected (through any proxy and TLS), right before the request goes out,
    // when the head's time begins. (For FTP it comes after the log-in; nothing reads it there.)
    auto* transfer = static_cast<CCurlTransfer*>(self);
    transfer->m_bRequestSent = true;
    transfer->m_requestSent = Clock::now();
    return CURL_PREREQFUNC_OK;
}

curl_socket_t CCurlTransfer::OpenSocketCallback(void* self, curlsocktype, curl_sockaddr* address) {
    return static_cast<CCurlTransfer*>(self)->OnOpenSocket(*address);
}

int CCurlTransfer::CloseSocketCallback(void* self, curl_socket_t socket) {
    static_cast<CCurlTransfer*>(self)->OnCloseSocket(socket);
    return ::close(socket);
}

int CCurlTransfer::DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    if (type == CURLINFO_HEADER_OUT) {
        static_cast<CCurlTransfer*>(self)->OnFtpCommand(data, size);
    }
    return 0;
}

curl_socket_t CCurlTransfer::OnOpenSocket(const curl_sockaddr& address) {
    const curl_socket_t socket =
        ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
    if (socket == CURL_SOCKET_BAD) {
        return CURL_SOCKET_BAD;
    }
    try {
        m_sockets.push_back(socket);
        if (m_pCancel == nullptr || m_pCancel->Track(socket)) {
            return socket;
        }
        // Cancelled already: the transfer fails as it could not connect, then as cancelled.
    } catch (const std::bad_alloc&) {
        m_bOutOfMemory = true;
    }
    OnCloseSocket(socket);
    ::close(socket);
    return CURL_SOCKET_BAD;
}

void CCurlTransfer::OnCloseSocket(curl_socket_t socket) noexcept {
    if (m_pCancel != nullptr) {
        m_pCancel->Untrack(socket);
    }
    const auto found = std::find(m_sockets.begin(), m_sockets.end(), socket);
    if (found != m_sockets.end()) {
        m_sockets.erase(found);
    }
}

size_t CCurlTransfer::OnWrite(const char* data, size_t size) {
    if (m_protocol == Protocol::Http) {
        m_bHeadersIn = true; // libcurl hands over no body of a redirect that it would follow
    }
    if (size == 0) {
        return 0;
    }
    if (m_nBuffered == 0) {
        m_nOffset = 0;
    }
    const std::size_t end = m_nOffset + m_nBuffered;
    if (size > kBufferSize - end) {
        // No room: libcurl keeps the data back and hands it over again once unpaused.
        m_bPaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    std::memcpy(m_pBuffer.get() + end, data, size);
    m_nBuffered += size;
    m_lastActivity = Clock::now();
    // Pause before libcurl reads the next block off the socket that could not be taken whole,
    // so that it never has to keep data back in a buffer of its own. A piece shorter than the
    // largest one is the last of its block.
    //
    // FTP pauses after every piece: once the data connection ends, libcurl waits for the
    // server's reply inside the same call, and the data it has handed over would not reach the
    // reader before that reply came.
    const std::size_t room = kBufferSize - (end + size);
    if (m_protocol == Protocol::Ftp || room < CURL_MAX_WRITE_SIZE ||
        (size < CURL_MAX_WRITE_SIZE && room < kReceiveSize)) {
        m_bPaused = true;
        curl_easy_pause(m_pEasy, CURLPAUSE_RECV);
    }
    return size;
}

size_t CCurlTransfer::OnHeader(const char* data, size_t size) {
    m_lastActivity = Clock::now();
    try {
        std::string line(data, size);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        if (m_protocol == Protocol::Http) {
            OnHttpHeader(line);
        } else {
            OnFtpReply(line);
        }
    } catch (const std::bad_alloc&) {
        m_bOutOfMemory = true;
        return 0;
    }
    return size;
}

void CCurlTransfer::OnHttpHeader(const std::string& line) {
    if (m_bFinalHead || !line.empty()) {
        return; // trailers, or a field of the head that libcurl reads itself
    }
    // The blank line that ends a response head: what the head says is libcurl's reading of it.
    const long status = ResponseCode();
    if (status >= 100 && status < 200) {
        return; // an interim response; the final one follows
    }
    m_bFinalHead = true;
    // A 3xx may be a redirect, which libcurl decides: by handing over its body (no redirect)
    // or by ending the transfer at it (CollectEnd).
    if (status < 300 || status >= 400) {
        m_bHeadersIn = true;
    }
}

void CCurlTransfer::OnFtpCommand(const char* data, size_t size) {
    // A command may go out in pieces when the socket takes only part of it.
    if (m_bCommandStart) {
        m_bRetrSent = size >= 5 && std::memcmp(data, "RETR ", 5) == 0;
    }
    m_bCommandStart = size > 0 && data[size - 1] == '\n';
}

void CCurlTransfer::OnFtpReply(const std::string& line) {
    // The last line of a reply: three digits and a blank (or nothing) after them.
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2]) ||
        (line.size() > 3 && line[3] != ' ')) {
        return;
    }
    // A failure that stands for a reply stands for the last one, positive ones included (a
    // malformed 227). A 221 that a server sends as it closes is not that reply.
    if (line.compare(0, 3, "221") != 0) {
        m_strLastReply = line;
    }
    // The replies with which libcurl begins the data transfer of RETR; it refuses every other.
    if (m_bRetrSent && (line.compare(0, 3, "150") == 0 || line.compare(0, 3, "125") == 0)) {
        m_bFileAccepted = true;
        m_nAnnounced = m_bFtpText ? -1 : AnnouncedSize(line);
    }
    m_bRetrSent = false; // the first reply after RETR is its answer
}
