// Hostile and broken HTTP servers, end to end through the real window and worker: each case
// ends with the outcome a careful download client gives, with no crash and no hang, exactly the
// expected bytes on disk (nothing, a prefix of what was sent, or all of it), the idle look
// restored, and the program's memory not growing with what the server floods it with.
#include "DownloadHarness.h"
#include "ExpectedTexts.h"
#include "InternetTimeouts.h"
#include "ScriptedHttpServer.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace test::expected;
using namespace std::chrono_literals;
using test::ScriptedConnection;
using test::ScriptedHttpServer;
using Texts = std::vector<std::string>;

// The bytes of an endless source from `offset` on: every part of it tells where it was cut.
std::string Pattern(std::size_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t at = offset + i;
        bytes[i] = static_cast<char>((at * 7 + at / 251) & 0xff);
    }
    return bytes;
}

const std::string kBody = Pattern(0, 2048);

// What is on disk afterwards under the name of the URL.
struct FileOutcome {
    enum Kind {
        Absent,        // no file at all
        Exactly,       // exactly `bytes`
        PatternPrefix, // a non-empty prefix of the endless Pattern
    } kind = Absent;
    std::string bytes;
};

FileOutcome NoFile() {
    return {};
}
FileOutcome Holds(std::string bytes) {
    return {FileOutcome::Exactly, std::move(bytes)};
}
FileOutcome PatternPrefix() {
    return {FileOutcome::PatternPrefix, {}};
}

struct HostileCase {
    std::string name;
    ScriptedHttpServer::Handler handler;
    Texts steps;                      // the status texts without the progress texts, in order
    std::optional<std::string> box{}; // the text of the one message box ("{server}" for the
                                      // server's URL), or no box
    FileOutcome file;
    std::string path = "/file.bin";
    bool shortTimeouts = false;       // the layer's time-outs shortened to about a second
    bool abortDuringBody = false;     // the user presses "Abbruch" once the body flows
    std::string lastProgressPrefix{}; // the last progress text begins with this
};

void PrintTo(const HostileCase& c, std::ostream* out) {
    *out << c.name;
}

// A handler that sends `bytes` and then closes the connection in order.
ScriptedHttpServer::Handler SendThenClose(std::string bytes) {
    return ScriptedHttpServer::Respond(std::move(bytes));
}

// A handler that sends `bytes` and then keeps the connection open without a further byte.
ScriptedHttpServer::Handler SendThenStall(std::string bytes) {
    return [bytes = std::move(bytes)](ScriptedConnection& c) {
        c.Send(bytes);
        c.HoldOpen();
    };
}

// A handler that sends `head` and then `piece(n)` for n = 0, 1, ... until the client goes, the
// server stops or `limit` bytes have gone out.
template <class Piece>
ScriptedHttpServer::Handler Flood(std::string head, Piece piece, std::size_t limit) {
    return [head = std::move(head), piece, limit](ScriptedConnection& c) {
        if (!c.Send(head)) {
            return;
        }
        std::size_t sent = 0;
        for (std::size_t n = 0; sent < limit; ++n) {
            const std::string bytes = piece(n);
            if (!c.Send(bytes)) {
                return;
            }
            sent += bytes.size();
        }
    };
}

// A handler that sends `first` on the first connection and `later` on every other one.
ScriptedHttpServer::Handler FirstThenLater(std::string first, std::string later) {
    return [first = std::move(first), later = std::move(later)](ScriptedConnection& c) {
        c.Send(c.Index() == 0 ? first : later);
    };
}

std::string Head(const std::string& headers) {
    return "HTTP/1.1 200 OK\r\n" + headers + "Connection: close\r\n\r\n";
}

std::vector<HostileCase> Cases() {
    constexpr std::size_t kFloodLimit = 64u << 20; // far beyond any bound a client should keep
    const Texts failedBeforeStatus{kSession, kConnect, kConnectionFailure};
    const Texts failedInBody{kSession, kConnect, kStatusOk, kConnectionFailure};
    const std::string redirect = "HTTP/1.1 302 Found\r\nLocation: /loop.bin\r\n"
                                 "Content-Length: 0\r\nConnection: close\r\n\r\n";
    std::vector<HostileCase> cases = {
        {
            .name = "ContentLengthLargerThanTheBody",
            .handler = SendThenClose(Head("Content-Length: 2048\r\n") + kBody.substr(0, 1000)),
            .steps = failedInBody,
            .box = "Die Verbindung zum Server 127.0.0.1 wurde vor dem Ende der Daten geschlossen. "
                   "Es fehlen noch 1048 von 2048 Bytes.",
            .file = Holds(kBody.substr(0, 1000)),
        },
        {
            .name = "HeadersWithoutTheBlankLine",
            .handler = SendThenClose("HTTP/1.1 200 OK\r\nContent-Length: 2048\r\n"),
            .steps = failedBeforeStatus,
            .box = "transfer closed with 2048 bytes remaining to read",
            .file = NoFile(),
        },
        {
            // Nothing tells where the head ends: the response never came, it is not empty.
            .name = "HeadersWithoutTheBlankLineOrALength",
            .handler = SendThenClose("HTTP/1.1 200 OK\r\nX-Note: a\r\n"),
            .steps = failedBeforeStatus,
            .box = "Die Verbindung wurde vor dem Ende des Antwortkopfs geschlossen.",
            .file = NoFile(),
        },
        {
            .name = "CloseBeforeAnyByte",
            .handler = SendThenClose(""),
            .steps = failedBeforeStatus,
            .box = "Der Server 127.0.0.1 hat die Verbindung ohne Antwort geschlossen.",
            .file = NoFile(),
        },
        {
            .name = "ContentLengthNegative",
            .handler = SendThenClose(Head("Content-Length: -5\r\n") + kBody),
            .steps = failedBeforeStatus,
            .box = "Die Antwort des Servers 127.0.0.1 nennt eine ungültige Länge (Content-Length).",
            .file = NoFile(),
        },
        {
            .name = "ContentLengthNotANumber",
            .handler = SendThenClose(Head("Content-Length: many\r\n") + kBody),
            .steps = failedBeforeStatus,
            .box = "Die Antwort des Servers 127.0.0.1 nennt eine ungültige Länge (Content-Length).",
            .file = NoFile(),
        },
        {
            // Taken as 1000, the body would be cut there and called complete.
            .name = "ContentLengthWithTrailingLetters",
            .handler = SendThenClose(Head("Content-Length: 1000abc\r\n") + kBody),
            .steps = failedBeforeStatus,
            .box = "Die Antwort des Servers 127.0.0.1 nennt eine ungültige Länge (Content-Length).",
            .file = NoFile(),
        },
        {
            // Which of the two frames the body is anybody's guess.
            .name = "TwoDifferentContentLengths",
            .handler =
                SendThenClose(Head("Content-Length: 1000\r\nContent-Length: 2048\r\n") + kBody),
            .steps = failedBeforeStatus,
            .box = "Die Antwort des Servers 127.0.0.1 nennt verschiedene Längen (Content-Length).",
            .file = NoFile(),
        },
        {
            // The client frames the body by the whole value; the meter measures against the
            // signed 32-bit reading, held at 2147483647.
            .name = "ContentLengthBeyondTwoToThe31",
            .handler = SendThenClose(Head("Content-Length: 3000000000\r\n") + kBody),
            .steps = failedInBody,
            .box = "Die Verbindung zum Server 127.0.0.1 wurde vor dem Ende der Daten geschlossen. "
                   "Es fehlen noch 2999997952 von 3000000000 Bytes.",
            .file = Holds(kBody),
            .lastProgressPrefix = "2.0 kB (0.0 %) geladen - ",
        },
        {
            .name = "NegativeStatusCode",
            .handler = SendThenClose("HTTP/1.1 -200 OK\r\nContent-Length: 2048\r\n\r\n" + kBody),
            .steps = failedBeforeStatus,
            .box = "Die Antwort des Servers 127.0.0.1 hat keinen gültigen Statuscode.",
            .file = NoFile(),
        },
        {
            .name = "OneDigitStatusCode",
            .handler = SendThenClose("HTTP/1.1 2 OK\r\nContent-Length: 2048\r\n\r\n" + kBody),
            .steps = failedBeforeStatus,
            .box = "Die Antwort des Servers 127.0.0.1 hat keinen gültigen Statuscode.",
            .file = NoFile(),
        },
        {
            .name = "HundredDigitStatusCode",
            .handler = SendThenClose("HTTP/1.1 2" + std::string(99, '0') +
                                     " OK\r\nContent-Length: 2048\r\n\r\n" + kBody),
            .steps = failedBeforeStatus,
            .box = "Die Antwort des Servers 127.0.0.1 hat keinen gültigen Statuscode.",
            .file = NoFile(),
        },
        {
            .name = "VersionOneTwo",
            .handler = SendThenClose("HTTP/1.2 200 OK\r\nContent-Length: 2048\r\n\r\n" + kBody),
            .steps = failedBeforeStatus,
            .box = "Die Antwort des Servers 127.0.0.1 hat die HTTP-Version 1.2, die das "
                   "Programm nicht spricht.",
            .file = NoFile(),
        },
        {
            .name = "NulInAHeader",
            .handler = SendThenClose(
                Head(std::string("X-Note: a\0b\r\n", 13) + "Content-Length: 2048\r\n") + kBody),
            .steps = failedBeforeStatus,
            .box = "Die Antwort des Servers 127.0.0.1 enthält ein Nullbyte in ihrem Kopf.",
            .file = NoFile(),
        },
        {
            // A client that took the bare CR for a line end would see a Content-Length of 5.
            .name = "StrayCrInAHeader",
            .handler = SendThenClose(Head("X-Note: a\rContent-Length: 5\r\n"
                                          "Content-Length: 2048\r\n") +
                                     kBody),
            .steps = {kSession, kConnect, kStatusOk, kDone},
            .file = Holds(kBody),
            .lastProgressPrefix = "2.0 kB (100.0 %) geladen - ",
        },
        {
            // libcurl keeps header lines up to 100 KB; beyond that it is the server's fault.
            .name = "HundredKilobyteHeader",
            .handler =
                SendThenClose(Head("X-Big: " + std::string(100 * 1024, 'a') + "\r\n") + kBody),
            .steps = failedBeforeStatus,
            .box = "Der Server hat eine Kopfzeile von mehr als 102400 Bytes geschickt.",
            .file = NoFile(),
        },
        {
            // libcurl keeps at most 300 KB of a response head.
            .name = "EndlessHeaders",
            .handler = Flood(
                "HTTP/1.1 200 OK\r\n",
                [](std::size_t n) {
                    return "X-Flood-" + std::to_string(n) + ": " + std::string(200, 'f') + "\r\n";
                },
                kFloodLimit),
            .steps = failedBeforeStatus,
            .box = "Die Antwort des Servers 127.0.0.1 hat einen zu großen Kopf: 307355 Bytes, "
                   "erlaubt sind 307200.",
            .file = NoFile(),
        },
        {
            .name = "ChunkedBodyCutOff",
            .handler =
                SendThenClose(Head("Transfer-Encoding: chunked\r\n") + "400\r\n" +
                              kBody.substr(0, 1024) + "\r\n400\r\n" + kBody.substr(1024, 300)),
            .steps = failedInBody,
            .box = "Die Verbindung zum Server 127.0.0.1 wurde vor dem Ende der Daten geschlossen: "
                   "Der letzte Block (chunked) fehlt.",
            .file = Holds(kBody.substr(0, 1324)),
        },
        {
            .name = "BadChunkSize",
            .handler = SendThenClose(Head("Transfer-Encoding: chunked\r\n") + "400\r\n" +
                                     kBody.substr(0, 1024) + "\r\nzz\r\n" + kBody.substr(1024) +
                                     "\r\n0\r\n\r\n"),
            .steps = failedInBody,
            .box = "Die Antwort des Servers 127.0.0.1 ist fehlerhaft in Blöcke geteilt (chunked): "
                   "Eine Blocklänge fehlt oder ist keine Hexadezimalzahl.",
            .file = Holds(kBody.substr(0, 1024)),
        },
        {
            .name = "RedirectLoop",
            .handler = SendThenClose(redirect),
            .steps = failedBeforeStatus,
            .box = "Mehr als 10 Weiterleitungen, die letzte nach {server}/loop.bin",
            .file = NoFile(),
        },
        {
            // A redirect that names no target cannot be followed: the response itself is the
            // final one, and a status below 400 is stored like any other.
            .name = "BlankLocation",
            .handler = SendThenClose("HTTP/1.1 302 Found\r\nLocation: \r\nContent-Length: 2048\r\n"
                                     "Connection: close\r\n\r\n" +
                                     kBody),
            .steps = {kSession, kConnect, " HTTP-Status: Moved Temporarily", kDone},
            .file = Holds(kBody),
        },
        {
            // The status line as libcurl reads it, two blanks and all: a redirect to follow,
            // not a page to store.
            .name = "StatusLineWithTwoBlanks",
            .handler = FirstThenLater("HTTP/1.1  302 Found\r\nLocation: /target.bin\r\n"
                                      "Content-Length: 14\r\nConnection: close\r\n\r\n"
                                      "redirect page!",
                                      Head("Content-Length: 2048\r\n") + kBody),
            .steps = {kSession, kConnect, kStatusOk, kDone},
            .file = Holds(kBody),
        },
        {
            // An interim response, then a redirect whose field name is in capitals and whose
            // value is padded, then a second Location that libcurl leaves aside.
            .name = "InterimResponseThenRedirect",
            .handler = FirstThenLater("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 301 Moved\r\n"
                                      "LOCATION:   /target.bin  \r\nLocation: /other.bin\r\n"
                                      "Content-Length: 0\r\nConnection: close\r\n\r\n",
                                      Head("Content-Length: 2048\r\n") + kBody),
            .steps = {kSession, kConnect, kStatusOk, kDone},
            .file = Holds(kBody),
        },
        {
            .name = "RefusalWithTwoBlanks",
            .handler = SendThenClose("HTTP/1.1  404 Not Found\r\nContent-Length: 2048\r\n"
                                     "Connection: close\r\n\r\n" +
                                     kBody),
            .steps = {kSession, kConnect, " HTTP-Fehler: Not Found"},
            .file = NoFile(),
        },
        {
            .name = "ServerNeverAnswers",
            .handler = [](ScriptedConnection& c) { c.HoldOpen(); },
            .steps = failedBeforeStatus,
            .box = "Zeitüberschreitung: 1.0 Sekunden lang keine Daten vom Server.",
            .file = NoFile(),
            .shortTimeouts = true,
        },
        {
            .name = "StallMidBody",
            .handler = SendThenStall(Head("Content-Length: 2048\r\n") + kBody.substr(0, 1000)),
            .steps = failedInBody,
            .box = "Zeitüberschreitung: 1.0 Sekunden lang keine Daten vom Server.",
            .file = Holds(kBody.substr(0, 1000)),
            .shortTimeouts = true,
        },
        {
            .name = "EndlessBodyAbortedByTheUser",
            .handler = Flood(
                "HTTP/1.0 200 OK\r\n\r\n", [](std::size_t n) { return Pattern(n * 16384, 16384); },
                kFloodLimit),
            .steps = {kSession, kConnect, kStatusOk, kAborted},
            .file = PatternPrefix(),
            .abortDuringBody = true,
        },
    };
    return cases;
}

// The peak of the process's resident memory, in kB, since it was last reset.
long PeakResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Resets the peak to the memory resident now.
void ResetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

class HostileHttpTest : public ::testing::TestWithParam<HostileCase> {
protected:
    void SetUp() override {
        m_previous = GetInternetTimeouts();
        if (GetParam().shortTimeouts) {
            SetInternetTimeoutsForTesting({.connect = 2s, .stall = 1s});
        }
    }
    void TearDown() override { SetInternetTimeoutsForTesting(m_previous); }

private:
    InternetTimeouts m_previous;
};

TEST_P(HostileHttpTest, EndsWithTheSoundOutcome) {
    const HostileCase& c = GetParam();
    ScriptedHttpServer server(c.handler);
    test::DownloadHarness harness;

    ResetPeakResident();
    const long residentBefore = PeakResidentKb();
    harness.Start(server.Url(c.path));
    if (c.abortDuringBody) {
        ASSERT_TRUE(test::WaitFor([&] { return harness.ProgressTextCount() >= 4; }, 30s));
        harness.PressButton();
    }
    ASSERT_TRUE(harness.WaitUntilIdle(60s)) << "the download hangs";
    const long growthKb = PeakResidentKb() - residentBefore;

    EXPECT_EQ(harness.StepTexts(), c.steps);
    EXPECT_EQ(harness.StatusLine(), c.steps.back());

    const auto boxes = harness.Boxes().Records();
    if (c.box) {
        ASSERT_EQ(boxes.size(), 1u);
        std::string box = *c.box;
        if (const auto at = box.find("{server}"); at != std::string::npos) {
            box.replace(at, 8, server.Url(""));
        }
        EXPECT_EQ(boxes[0].request.text, box);
    } else {
        EXPECT_EQ(boxes.size(), 0u) << boxes[0].request.text;
    }

    const std::optional<std::string> file = harness.FileContents(c.path.substr(1));
    switch (c.file.kind) {
    case FileOutcome::Absent:
        EXPECT_EQ(harness.FileNames(), Texts{});
        break;
    case FileOutcome::Exactly:
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->size(), c.file.bytes.size());
        EXPECT_TRUE(*file == c.file.bytes) << "the file holds other bytes than were sent";
        break;
    case FileOutcome::PatternPrefix:
        ASSERT_TRUE(file.has_value());
        EXPECT_GT(file->size(), 0u);
        EXPECT_TRUE(*file == Pattern(0, file->size())) << "the file is no prefix of the source";
        break;
    }

    if (!c.lastProgressPrefix.empty()) {
        const Texts texts = harness.StatusTexts();
        std::string last;
        for (const std::string& text : texts) {
            if (test::IsProgressText(text)) {
                last = text;
            }
        }
        EXPECT_EQ(last.rfind(c.lastProgressPrefix, 0), 0u) << last;
    }

    EXPECT_TRUE(harness.LooksIdle());
    // The memory of the whole process, the scripted server's included, stays within a bound
    // far below what a flooding server sends.
    EXPECT_LT(growthKb, 32 * 1024) << "resident memory grew by " << growthKb << " kB";
}

INSTANTIATE_TEST_SUITE_P(Servers, HostileHttpTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return info.param.name;
                         });

} // namespace
