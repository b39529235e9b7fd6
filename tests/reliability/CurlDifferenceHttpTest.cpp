// HTTP answers whose head decides a download, each given twice by scripted servers: to the
// program, end to end through the real window and worker, and to libcurl's own reading of it (a
// plain easy handle that follows redirects). What the program shows the user must be what
// libcurl's reading gives (the status text, the stored file and its bytes, the progress against
// the length, a box exactly where libcurl fails, the same requests on the servers), but where a
// row states a deliberate difference and why. A difference that no row states fails its row, and
// so does a stated one that is gone.
#include "DownloadHarness.h"
#include "ExpectedTexts.h"
#include "HttpStatusText.h"
#include "InternetTimeouts.h"
#include "Retrieval.h"
#include "ScriptedHttpServer.h"
#include "TransferMeter.h"

#include <QByteArray>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace test::expected;
using namespace std::chrono_literals;
using test::ScriptedConnection;
using test::ScriptedHttpServer;
using Texts = std::vector<std::string>;

// The bytes of a file: every part of it tells where it was cut.
std::string Pattern(std::size_t size, unsigned seed = 0) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xff);
    }
    return bytes;
}

const std::string kBody = Pattern(2048);
// What the second server, and every later connection of a redirecting answer, serves.
const std::string kTarget = Pattern(3000, 101);

std::string Head(const std::string& statusAndFields) {
    return "HTTP/1.1 " + statusAndFields + "Connection: close\r\n\r\n";
}

std::string Chunked(const std::string& body, std::size_t piece) {
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const std::string part = body.substr(at, piece);
        char size[20];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

std::uint32_t Crc32(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// `body` in the gzip format: Qt's deflate stream (qCompress, without its length and zlib
// framing) between a gzip header and trailer.
std::string Gzip(const std::string& body) {
    const QByteArray zlib = qCompress(QByteArray(body.data(), static_cast<qsizetype>(body.size())));
    const QByteArray deflate = zlib.mid(4 + 2, zlib.size() - 4 - 2 - 4);
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out.append(deflate.constData(), static_cast<std::size_t>(deflate.size()));
    for (const std::uint32_t word : {Crc32(body), static_cast<std::uint32_t>(body.size())}) {
        for (int shift = 0; shift < 32; shift += 8) {
            out.push_back(static_cast<char>((word >> shift) & 0xff));
        }
    }
    return out;
}

// How the first server answers each connection; "{other}" in its bytes stands for the second
// server's port.
using Answer = std::function<void(ScriptedConnection&, std::uint16_t other)>;

std::string WithPort(std::string bytes, std::uint16_t port) {
    for (auto at = bytes.find("{other}"); at != std::string::npos; at = bytes.find("{other}")) {
        bytes.replace(at, 7, std::to_string(port));
    }
    return bytes;
}

// Sends `first` on the first connection and the target file on every later one.
Answer Then(std::string first) {
    return [first = std::move(first)](ScriptedConnection& c, std::uint16_t other) {
        c.Send(c.Index() == 0 ? WithPort(first, other) : test::HttpResponse(200, "OK", kTarget));
    };
}

// Sends `bytes` on every connection.
Answer Always(std::string bytes) {
    return [bytes = std::move(bytes)](ScriptedConnection& c, std::uint16_t) { c.Send(bytes); };
}

// Sends the head one byte at a time, `perByte` apart, then the body at once.
Answer Dripped(std::string head, std::string body, std::chrono::milliseconds perByte) {
    return [=](ScriptedConnection& c, std::uint16_t) {
        if (c.SendSlowly(head, perByte)) {
            c.Send(body);
        }
    };
}

// What a user meets: the step texts, how the last progress text begins (up to " - ", where
// the rate follows), the box's text, the file under the URL's name, and the request targets
// that each server saw.
struct Outcome {
    Texts steps;
    std::string progress;
    std::optional<std::string> box;
    std::optional<std::string> file;
    std::vector<std::string> firstTargets;
    std::vector<std::string> otherTargets;
};

std::ostream& operator<<(std::ostream& out, const std::optional<std::string>& text) {
    if (!text) {
        return out << "(none)";
    }
    if (text->size() > 80) {
        return out << text->size() << " bytes";
    }
    return out << '"' << *text << '"';
}

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    out << "steps:";
    for (const std::string& step : o.steps) {
        out << " [" << step << "]";
    }
    out << "\n  progress: [" << o.progress << "]\n  box: " << o.box << "\n  file: " << o.file
        << "\n  requests:";
    for (const std::string& target : o.firstTargets) {
        out << ' ' << target;
    }
    out << " | other:";
    for (const std::string& target : o.otherTargets) {
        out << ' ' << target;
    }
    return out;
}

// The same for the user as far as libcurl's reading can tell: a box or none, not its words.
bool SameForTheUser(const Outcome& a, const Outcome& b) {
    return a.steps == b.steps && a.progress == b.progress &&
           a.box.has_value() == b.box.has_value() && a.file == b.file &&
           a.firstTargets == b.firstTargets && a.otherTargets == b.otherTargets;
}

std::vector<std::string> Targets(const ScriptedHttpServer& server) {
    std::vector<std::string> targets;
    for (const std::string& request : server.Requests()) {
        const std::string line = request.substr(0, request.find("\r\n"));
        const auto start = line.find(' ') + 1;
        targets.push_back(line.substr(start, line.rfind(' ') - start));
    }
    return targets;
}

// libcurl's own reading of an answer.
struct CurlReading {
    CURLcode result = CURLE_OK;
    long status = 0;
    bool headIn = false; // the head of a final response (not 1xx) was complete
    std::string body;
    curl_off_t length = -1; // CURLINFO_CONTENT_LENGTH_DOWNLOAD_T
    CURL* easy = nullptr;
};

size_t CurlWrite(char* data, size_t size, size_t count, void* reading) {
    static_cast<CurlReading*>(reading)->body.append(data, size * count);
    return size * count;
}

size_t CurlHeader(char* data, size_t size, size_t count, void* reading) {
    auto& r = *static_cast<CurlReading*>(reading);
    const std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        r.headIn = false; // a response begins, after an interim one or a redirect
    } else if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(r.easy, CURLINFO_RESPONSE_CODE, &status);
        r.headIn = status >= 200;
    }
    return size * count;
}

// A plain easy handle that follows redirects, as curl -L does, straight to the server.
CurlReading ReadWithLibcurl(const std::string& url) {
    CurlReading reading;
    reading.easy = curl_easy_init();
    if (reading.easy == nullptr) {
        ADD_FAILURE() << "no easy handle";
        return reading;
    }
    CURL* easy = reading.easy;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reading);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &reading);
    reading.result = curl_easy_perform(easy);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reading.status);
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &reading.length);
    curl_easy_cleanup(easy);
    reading.easy = nullptr;
    return reading;
}

// The start of the progress text for `received` bytes against the length, as the worker's
// meter shows it.
std::string ProgressStart(std::size_t received, curl_off_t length) {
    CTransferMeter meter;
    if (length >= 0) {
        meter.SetTotal(ContentLengthTotal(std::to_string(length)));
    }
    meter.Start();
    meter.Add(static_cast<std::int32_t>(received));
    const std::string text = meter.GetText();
    return text.substr(0, text.find(" - "));
}

std::string StatusText(const char* prefix, long status) {
    char text[60];
    return prefix + std::string(HttpStatusText(text, static_cast<int>(status)));
}

// What libcurl's reading gives a user of the program: a failure before any head is the
// connection's; a status of 400 or more refuses the body; otherwise the body is stored, and a
// failure within it follows the bytes that came. A failure has a box (whose words are the
// program's, so only that there is one is compared). The requests are those libcurl made.
Outcome OutcomeOf(const CurlReading& r, std::vector<std::string> firstTargets,
                  std::vector<std::string> otherTargets) {
    Outcome o;
    o.firstTargets = std::move(firstTargets);
    o.otherTargets = std::move(otherTargets);
    if (!r.headIn) {
        o.steps = {kSession, kConnect, kConnectionFailure};
        o.box = curl_easy_strerror(r.result);
        return o;
    }
    if (r.status >= 400) {
        o.steps = {kSession, kConnect, StatusText(" HTTP-Fehler: ", r.status)};
        return o;
    }
    o.steps = {kSession, kConnect, StatusText(" HTTP-Status: ", r.status),
               r.result == CURLE_OK ? kDone : kConnectionFailure};
    if (r.result != CURLE_OK) {
        o.box = curl_easy_strerror(r.result);
    }
    o.file = r.body;
    // Each read that returns bytes, and the last one that returns none, shows a progress text;
    // a read that fails shows none.
    if (r.result == CURLE_OK || !r.body.empty()) {
        o.progress = ProgressStart(r.body.size(), r.length);
    }
    return o;
}

// The last progress text up to its rate; empty when there is none.
std::string LastProgressStart(const Texts& texts) {
    std::string last;
    for (const std::string& text : texts) {
        if (test::IsProgressText(text) || text == "Bereichsfehler!") {
            last = text.substr(0, text.find(" - "));
        }
    }
    return last;
}

// The URL's path of most rows, and so what the first request asks for.
constexpr const char* kStored = "/dir/file.bin";

struct Row {
    std::string name;
    Answer answer;
    // The program's outcome, as the user meets it.
    Texts steps;
    std::optional<std::string> box{};
    std::optional<std::string> file{};
    std::string progress{};           // how the last progress text begins; "" for none
    std::vector<std::string> first;   // the requests on the first server, by target
    std::vector<std::string> other{}; // and on the second one
    // libcurl's reading of the same answer.
    CURLcode curlResult = CURLE_OK;
    long curlStatus = 0;
    // Why the program deliberately differs from libcurl's reading; "" where it does not.
    std::string difference{};
    std::string path = kStored;
    std::chrono::milliseconds head{60s}; // the program's limit for the head (InternetTimeouts)
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

// How the last progress text of a file of `size` bytes with that length begins.
std::string WholeOf(std::size_t size) {
    char text[60];
    std::snprintf(text, sizeof text, "%.1f kB (100.0 %%) geladen",
                  static_cast<double>(size) / 1024);
    return text;
}

std::vector<Row> Rows() {
    const Texts storedOk{kSession, kConnect, kStatusOk, kDone};
    const Texts failedBeforeStatus{kSession, kConnect, kConnectionFailure};
    const std::string pieces = Pattern(10000, 55);
    const std::string gzipped = Gzip(Pattern(10240, 77));
    return {
        {
            // libcurl takes the first Location that is not empty.
            .name = "EmptyLocationBeforeARealOne",
            .answer = Then(Head("302 Found\r\nLocation: \r\nLocation: /r/final.dat\r\n"
                                "Content-Length: 5\r\n") +
                           "moved"),
            .steps = storedOk,
            .file = kTarget,
            .progress = "2.9 kB (100.0 %) geladen",
            .first = {kStored, "/r/final.dat"},
            .curlResult = CURLE_OK,
            .curlStatus = 200,
        },
        {
            // A chunked body's Content-Length is ignored: no total, no "Bereichsfehler!".
            .name = "ChunkedBodyWithAContentLength",
            .answer = Always(Head("200 OK\r\nTransfer-Encoding: chunked\r\n"
                                  "Content-Length: 1000\r\n") +
                             Chunked(pieces, 1000)),
            .steps = storedOk,
            .file = pieces,
            .progress = "9.8 kB geladen",
            .first = {kStored},
            .curlResult = CURLE_OK,
            .curlStatus = 200,
        },
        {
            // Several Content-Lengths do not count where the body is chunked.
            .name = "ChunkedBodyWithTwoDifferentContentLengths",
            .answer = Always(Head("200 OK\r\nContent-Length: 1000\r\nContent-Length: 2048\r\n"
                                  "Transfer-Encoding: chunked\r\n") +
                             Chunked(kBody, 700)),
            .steps = storedOk,
            .file = kBody,
            .progress = "2.0 kB geladen",
            .first = {kStored},
            .curlResult = CURLE_OK,
            .curlStatus = 200,
        },
        {
            .name = "TwoDifferentContentLengths",
            .answer =
                Always(Head("200 OK\r\nContent-Length: 1000\r\nContent-Length: 2048\r\n") + kBody),
            .steps = failedBeforeStatus,
            .box = "Die Antwort des Servers 127.0.0.1 nennt verschiedene Längen (Content-Length).",
            .first = {kStored},
            .curlResult = CURLE_OK,
            .curlStatus = 200,
            .difference = "libcurl frames the body by the last of two different lengths and "
                          "calls it complete; which one the server meant cannot be known, so "
                          "the program refuses the answer rather than store a file that may be "
                          "cut short or hold bytes that are not its own",
        },
        {
            .name = "ContentLengthLargerThanTheBody",
            .answer = Always(Head("200 OK\r\nContent-Length: 2048\r\n") + kBody.substr(0, 1000)),
            .steps = {kSession, kConnect, kStatusOk, kConnectionFailure},
            .box = "Die Verbindung zum Server 127.0.0.1 wurde vor dem Ende der Daten geschlossen. "
                   "Es fehlen noch 1048 von 2048 Bytes.",
            .file = kBody.substr(0, 1000),
            .progress = "1.0 kB (48.8 %) geladen",
            .first = {kStored},
            .curlResult = CURLE_PARTIAL_FILE,
            .curlStatus = 200,
        },
        {
            .name = "ContentLengthSmallerThanTheBody",
            .answer = Always(Head("200 OK\r\nContent-Length: 1000\r\n") + kBody),
            .steps = storedOk,
            .file = kBody.substr(0, 1000),
            .progress = "1.0 kB (100.0 %) geladen",
            .first = {kStored},
            .curlResult = CURLE_OK,
            .curlStatus = 200,
        },
        {
            // A transfer coding belongs to the message: the file is what it codes.
            .name = "GzipThenChunkedTransferCoding",
            .answer = Always(Head("200 OK\r\nTransfer-Encoding: gzip, chunked\r\n") +
                             Chunked(gzipped, 128)),
            .steps = storedOk,
            .file = Pattern(10240, 77),
            .progress = "10.0 kB geladen",
            .first = {kStored},
            .curlResult = CURLE_OK,
            .curlStatus = 200,
        },
        {
            // A transfer coding that nobody can remove leaves nothing that could be stored.
            .name = "UnknownTransferCoding",
            .answer = Always(Head("200 OK\r\nTransfer-Encoding: frob, chunked\r\n") +
                             Chunked(kBody, 128)),
            .steps = {kSession, kConnect, kStatusOk, kConnectionFailure},
            .box = "Die Antwort des Servers 127.0.0.1 ist in einer Kodierung übertragen "
                   "(Transfer-Encoding), die das Programm nicht kennt.",
            .file = "",
            .first = {kStored},
            .curlResult = CURLE_BAD_CONTENT_ENCODING,
            .curlStatus = 200,
        },
        {
            // A content coding is the file's own: a .gz served so stays a .gz.
            .name = "GzipContentCoding",
            .answer = Always(Head("200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                  std::to_string(gzipped.size()) + "\r\n") +
                             gzipped),
            .steps = storedOk,
            .file = gzipped,
            .progress = WholeOf(gzipped.size()),
            .first = {kStored},
            .curlResult = CURLE_OK,
            .curlStatus = 200,
        },
        {
            .name = "StatusLineWithTwoBlanks",
            .answer = Then(Head(" 302 Found\r\nLocation: /target.bin\r\nContent-Length: 5\r\n") +
                           "moved"),
            .steps = storedOk,
            .file = kTarget,
            .progress = "2.9 kB (100.0 %) geladen",
            .first = {kStored, "/target.bin"},
            .curlResult = CURLE_OK,
            .curlStatus = 200,
        },
        {
            // Interim responses, one with a Location that is not a redirect's.
            .name = "InterimResponsesBeforeTheFinalHead",
            .answer = Always("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\n"
                             "Location: /hint.bin\r\nLink: </style.css>\r\n\r\n" +
                             Head("200 OK\r\nContent-Length: 2048\r\n") + kBody),
            .steps = storedOk,
            .file = kBody,
            .progress = "2.0 kB (100.0 %) geladen",
            .first = {kStored},
            .curlResult = CURLE_OK,
            .curlStatus = 200,
        },
        {
            .name = "LocationOnA200",
            .answer = Then(Head("200 OK\r\nLocation: /elsewhere.bin\r\nContent-Length: 2048\r\n") +
                           kBody),
            .steps = storedOk,
            .file = kBody,
            .progress = "2.0 kB (100.0 %) geladen",
            .first = {kStored},
            .curlResult = CURLE_OK,
            .curlStatus = 200,
        },
        {
            .name = "MovedWithoutALocation",
            .answer = Then(Head("302 Found\r\nContent-Length: 5\r\n") + "moved"),
            .steps = {kSession, kConnect, " HTTP-Status: Moved Temporarily", kDone},
            .file = "moved",
            .progress = "0.0 kB (100.0 %) geladen",
            .first = {kStored},
            .curlResult = CURLE_OK,
            .curlStatus = 302,
        },
        {
            .name = "SeveralLocations",
            .answer = Then(Head("301 Moved Permanently\r\nLocation: /first.bin\r\n"
                                "Location: /second.bin\r\nContent-Length: 5\r\n") +
                           "moved"),
            .steps = storedOk,
            .file = kTarget,
            .progress = "2.9 kB (100.0 %) geladen",
            .first = {kStored, "/first.bin"},
            .curlResult = CURLE_OK,
            .curlStatus = 200,
        },
        {
            .name = "RelativeTarget",
            .answer = Then(Head("303 See Other\r\nLocation: ../up/next.bin?x=1\r\n"
                                "Content-Length: 0\r\n")),
            .steps = storedOk,
            .file = kTarget,
            .progress = "2.9 kB (100.0 %) geladen",
            .first = {"/dir/sub/file.bin", "/dir/up/next.bin?x=1"},
            .curlResult = CURLE_OK,
            .curlStatus = 200,
            .path = "/dir/sub/file.bin",
        },
        {
            .name = "TargetWithABlankAndUmlauts",
            .answer = Then(Head("307 Temporary Redirect\r\nLocation: /neu/gr\xc3\xbc\xc3\x9f"
                                "e bericht.bin\r\nContent-Length: 0\r\n")),
            .steps = storedOk,
            .file = kTarget,
            .progress = "2.9 kB (100.0 %) geladen",
            .first = {kStored, "/neu/gr%c3%bc%c3%9fe%20bericht.bin"},
            .curlResult = CURLE_OK,
            .curlStatus = 200,
        },
        {
            // To another server, named without a scheme.
            .name = "ProtocolRelativeTarget",
            .answer = Then(Head("302 Found\r\nLocation: //127.0.0.1:{other}/away/file.bin\r\n"
                                "Content-Length: 0\r\n")),
            .steps = storedOk,
            .file = kTarget,
            .progress = "2.9 kB (100.0 %) geladen",
            .first = {kStored},
            .other = {"/away/file.bin"},
            .curlResult = CURLE_OK,
            .curlStatus = 200,
        },
        {
            .name = "MultipleChoicesWithALocation",
            .answer = Then(Head("300 Multiple Choices\r\nLocation: /chosen.bin\r\n"
                                "Content-Length: 14\r\n") +
                           "a list of them"),
            .steps = storedOk,
            .file = kTarget,
            .progress = "2.9 kB (100.0 %) geladen",
            .first = {kStored, "/chosen.bin"},
            .curlResult = CURLE_OK,
            .curlStatus = 200,
        },
        {
            .name = "UseProxyWithALocation",
            .answer = Then(Head("305 Use Proxy\r\nLocation: /via.bin\r\nContent-Length: 5\r\n") +
                           "proxy"),
            .steps = storedOk,
            .file = kTarget,
            .progress = "2.9 kB (100.0 %) geladen",
            .first = {kStored, "/via.bin"},
            .curlResult = CURLE_OK,
            .curlStatus = 200,
        },
        {
            .name = "NotModifiedWithALocation",
            .answer = Then(Head("304 Not Modified\r\nLocation: /fresh.bin\r\n")),
            .steps = storedOk,
            .file = kTarget,
            .progress = "2.9 kB (100.0 %) geladen",
            .first = {kStored, "/fresh.bin"},
            .curlResult = CURLE_OK,
            .curlStatus = 200,
        },
        {
            // One byte every 20 ms: each comes well within the stall time, but the head takes
            // more than a second against the program's limit of half a second here (a minute in
            // the program).
            .name = "DrippedHead",
            .answer = Dripped(Head("200 OK\r\nContent-Length: 4\r\n"), "drip", 20ms),
            .steps = failedBeforeStatus,
            .box =
                "Zeitüberschreitung: Der Kopf der Antwort war nach 0.5 Sekunden nicht vollständig.",
            .first = {kStored},
            .curlResult = CURLE_OK,
            .curlStatus = 200,
            .difference = "libcurl waits for a head as long as its bytes keep coming; the "
                          "program gives up on a head that is not complete a minute after the "
                          "request, so that a server cannot hold a download for ever",
            .head = 500ms,
        },
    };
}

class CurlDifference : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        m_previous = GetInternetTimeouts();
        InternetTimeouts timeouts;
        timeouts.head = GetParam().head;
        SetInternetTimeoutsForTesting(timeouts);
    }
    void TearDown() override { SetInternetTimeoutsForTesting(m_previous); }

private:
    InternetTimeouts m_previous;
};

// Serves the row's answer on a fresh pair of servers and runs `client` against the first one's
// URL; the request targets that each server saw.
template <class Client>
std::pair<std::vector<std::string>, std::vector<std::string>> Serve(const Row& row, Client client) {
    ScriptedHttpServer other(ScriptedHttpServer::Respond(test::HttpResponse(200, "OK", kTarget)));
    const std::uint16_t otherPort = other.Port();
    ScriptedHttpServer first(
        [&row, otherPort](ScriptedConnection& c) { row.answer(c, otherPort); });
    client(first.Url(row.path));
    return {Targets(first), Targets(other)};
}

TEST_P(CurlDifference, HttpAnswerReadsAsLibcurlReadsIt) {
    const Row& row = GetParam();

    test::DownloadHarness harness;
    Outcome program;
    std::tie(program.firstTargets, program.otherTargets) = Serve(row, [&](const std::string& url) {
        ASSERT_TRUE(harness.Download(url, 30s)) << "the download hangs";
    });
    program.steps = harness.StepTexts();
    program.progress = LastProgressStart(harness.StatusTexts());
    const auto boxes = harness.Boxes().Records();
    ASSERT_LE(boxes.size(), 1u);
    if (!boxes.empty()) {
        program.box = boxes[0].request.text;
    }
    const std::string name = row.path.substr(row.path.rfind('/') + 1);
    program.file = harness.FileContents(name);
    EXPECT_EQ(harness.FileNames(), program.file ? Texts{name} : Texts{});
    EXPECT_EQ(harness.StatusLine(), program.steps.empty() ? "" : program.steps.back());
    EXPECT_TRUE(harness.LooksIdle());

    CurlReading reading;
    std::vector<std::string> curlFirst;
    std::vector<std::string> curlOther;
    std::tie(curlFirst, curlOther) =
        Serve(row, [&](const std::string& url) { reading = ReadWithLibcurl(url); });
    const Outcome curl = OutcomeOf(reading, curlFirst, curlOther);

    // The program as the row states it.
    Outcome stated;
    stated.steps = row.steps;
    stated.progress = row.progress;
    stated.box = row.box;
    stated.file = row.file;
    stated.firstTargets = row.first;
    stated.otherTargets = row.other;
    EXPECT_TRUE(SameForTheUser(program, stated) && program.box == stated.box)
        << "the program:\n  " << program << "\nthe row:\n  " << stated;

    // libcurl as the row states it.
    EXPECT_EQ(reading.result, row.curlResult) << curl_easy_strerror(reading.result);
    EXPECT_EQ(reading.status, row.curlStatus);

    if (row.difference.empty()) {
        EXPECT_TRUE(SameForTheUser(program, curl))
            << "the program differs from libcurl's reading:\n  program: " << program
            << "\n  libcurl: " << curl;
    } else {
        EXPECT_FALSE(SameForTheUser(program, curl))
            << "the stated difference is gone (" << row.difference << "):\n  " << curl;
    }
}

INSTANTIATE_TEST_SUITE_P(Http, CurlDifference, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

} // namespace
