// Downloads from hostile and broken FTP servers through the real window and worker: refused
// log-ins, passive mode and transfer types, malformed and misleading PASV replies, refused
// directories and retrievals, data connections that never come, an empty file, very long and
// multi-line replies, 1xx replies to other commands than RETR, a refusal after the data, a file
// shorter than announced, a withheld reply after the data or to QUIT. Each case ends with the
// texts, the box, the bytes on disk (an existing file kept where nothing was accepted) and the
// idle look that the user should see.
//
// The same table as a difference to libcurl: each case's dialogue read by a plain easy handle of
// libcurl's, whose outcome (success or failure, the bytes delivered) must be the program's, but
// where the case names a deliberate difference. A new difference fails its row.
#include "ControlIds.h"
#include "DownloadHarness.h"
#include "ExpectedTexts.h"
#include "InternetTimeouts.h"
#include "ScriptedFtpServer.h"

#include <QString>

#include <curl/curl.h>

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace test::expected;
using namespace std::chrono_literals;
using Texts = std::vector<std::string>;
using Actions = std::map<std::string, test::FtpScript::Action>;
using test::FtpSay;

// Every byte value, line ends among them, so that a text-mode transfer would show.
std::string FileBytes() {
    std::string bytes;
    for (int i = 0; i < 3000; ++i) {
        bytes += static_cast<char>((i * 37 + i / 256) & 0xff);
        if (i % 100 == 0) {
            bytes += "\r\n\n\r";
        }
    }
    return bytes;
}

// How the box's text is judged.
enum class BoxText {
    None,     // no box
    Exact,    // exactly the case's `box`
    TimeOut,  // the client's own message for a time-out, not a reply of the server
    Mentions, // the client's own message, not a reply of the server, naming the case's `box`
};

struct HostileFtpCase {
    const char* name = "";
    test::FtpScript script;
    bool passive = true;
    bool timesOut = false; // the case waits for the layer's time-outs, shortened for it
    Texts steps;
    BoxText boxKind = BoxText::None;
    std::string box;
    std::optional<std::string> file;     // nothing: no file is created
    std::optional<std::string> existing; // a file of the name there before the download
    const char* sentCommand = nullptr;   // a command that the client must have sent
    // The download ends within this, well before the layer's time-outs where the case says so.
    std::chrono::seconds within{30};
    // Why libcurl's own reading of the dialogue ends otherwise (succeeds where the program fails
    // or the other way round, or delivers other bytes); null where both end alike.
    const char* libcurlDiffers = nullptr;
};

// The layer's time-outs for one case, restored afterwards.
class CaseTimeouts {
public:
    explicit CaseTimeouts(bool shortened) : m_previous(GetInternetTimeouts()) {
        InternetTimeouts timeouts;
        // Hang guards for the cases that do not wait for them; a second or so for those that do.
        timeouts.connect = shortened ? 1000ms : 10000ms;
        timeouts.stall = shortened ? 1500ms : 10000ms;
        SetInternetTimeoutsForTesting(timeouts);
    }
    ~CaseTimeouts() { SetInternetTimeoutsForTesting(m_previous); }
    CaseTimeouts(const CaseTimeouts&) = delete;
    CaseTimeouts& operator=(const CaseTimeouts&) = delete;

private:
    InternetTimeouts m_previous;
};

test::FtpScript Script(Actions actions, std::string file = {}, std::string greeting = {}) {
    test::FtpScript script;
    script.actions = std::move(actions);
    script.file = std::move(file);
    if (!greeting.empty()) {
        script.greeting = std::move(greeting);
    }
    return script;
}

// The server refuses: the box shows its last reply line, and no file is created.
HostileFtpCase Refused(const char* name, Actions actions, Texts steps, std::string box) {
    HostileFtpCase c;
    c.name = name;
    c.script = Script(std::move(actions));
    c.steps = std::move(steps);
    c.boxKind = BoxText::Exact;
    c.box = std::move(box);
    return c;
}

// The file arrives whole.
HostileFtpCase Delivered(const char* name, test::FtpScript script, bool passive = true,
                         const char* sentCommand = nullptr) {
    HostileFtpCase c;
    c.name = name;
    c.steps = {kSession, kConnect, kOpen, kDone};
    c.file = script.file;
    c.script = std::move(script);
    c.passive = passive;
    c.sentCommand = sentCommand;
    return c;
}

// The layer's time-out ends the wait for the data connection.
HostileFtpCase TimedOut(const char* name, Actions actions, bool passive,
                        std::optional<std::string> file) {
    HostileFtpCase c;
    c.name = name;
    c.script = Script(std::move(actions), FileBytes());
    c.passive = passive;
    c.timesOut = true;
    c.steps = {kSession, kConnect, kOpen, kConnectionFailure};
    c.boxKind = BoxText::TimeOut;
    c.file = std::move(file);
    return c;
}

// What an earlier download left under the file's name.
const std::string kEarlier = "what an earlier download stored";

// The server refuses a command with a 1xx reply, or accepts one but RETR, and libcurl fails it:
// the box shows the reply that failed, and the file there before is kept.
HostileFtpCase RefusedKeepingTheFile(const char* name, Actions actions, std::string box) {
    HostileFtpCase c = Refused(name, std::move(actions),
                               {kSession, kConnect, kOpen, kConnectionFailure}, std::move(box));
    c.script.file = FileBytes();
    c.existing = c.file = kEarlier;
    return c;
}

// RETR delivers `sent` after `opening` and then replies `closing`: the file holds what came, and
// the box says `box`, exactly or as `kind` says.
HostileFtpCase AfterTheData(const char* name, std::string opening, std::string sent,
                            std::string closing, BoxText kind, std::string box) {
    HostileFtpCase c;
    c.name = name;
    c.script = Script({{"RETR", test::FtpSendFile(std::move(opening), sent, std::move(closing))}});
    c.steps = {kSession, kConnect, kOpen, kConnectionFailure};
    c.boxKind = kind;
    c.box = std::move(box);
    c.existing = kEarlier;
    c.file = std::move(sent);
    return c;
}

std::vector<HostileFtpCase> Cases() {
    const std::string file = FileBytes();
    // The box of a file that ends 2000 bytes in, short of the size announced.
    const std::string shortBox = "Die Verbindung zum Server 127.0.0.1 wurde vor dem Ende der "
                                 "Daten geschlossen. Es fehlen noch " +
                                 std::to_string(file.size() - 2000) + " von " +
                                 std::to_string(file.size()) + " Bytes.";
    // Beyond libcurl's 16 KB buffer for a reply, within its 300 KB bound on all of them.
    const std::string longText(20000, 'x');
    const Texts atLogin{kSession, kConnect, kConnectionFailure};
    const Texts atFile{kSession, kConnect, kOpen, kConnectionFailure};
    const auto refuseEpsv = FtpSay("500 EPSV not understood.");
    return {
        Refused("UserRefused", {{"USER", FtpSay("530 Login incorrect.")}}, atLogin,
                "530 Login incorrect."),
        Refused("PasswordRefused", {{"PASS", FtpSay("530 Login incorrect.")}}, atLogin,
                "530 Login incorrect."),
        Refused("PassiveModeRefused",
                {{"EPSV", refuseEpsv}, {"PASV", FtpSay("502 Passive mode not allowed.")}}, atFile,
                "502 Passive mode not allowed."),
        // Too few numbers: the reply that failed is the 227, not the refusal of EPSV before it.
        Refused("Malformed227",
                {{"EPSV", refuseEpsv}, {"PASV", FtpSay("227 Entering Passive Mode (127,0,0,1).")}},
                atFile, "227 Entering Passive Mode (127,0,0,1)."),
        // The data connection goes to the control connection's host, not to the one named,
        // where nothing listens.
        Delivered(
            "PassiveReplyNamesAnotherHost",
            Script({{"EPSV", refuseEpsv}, {"PASV", test::FtpPassiveNaming("127.0.0.2")}}, file),
            true, "PASV"),
        Refused("TypeRefused",
                {{"TYPE", FtpSay("504 Command not implemented for that parameter.")}}, atFile,
                "504 Command not implemented for that parameter."),
        // The path's directory ("CWD pub") is refused before the file is asked for.
        Refused("DirectoryRefused", {{"CWD", FtpSay("550 pub: No such directory.")}}, atFile,
                "550 pub: No such directory."),
        Refused("RetrieveRefusedWith550", {{"RETR", FtpSay("550 No such file or directory.")}},
                atFile, "550 No such file or directory."),
        Refused("RetrieveRefusedWithAnOddCode", {{"RETR", FtpSay("999 Something odd happened.")}},
                atFile, "999 Something odd happened."),
        TimedOut("PassiveDataConnectionNeverOpens",
                 {{"EPSV", test::FtpPassiveNeverOpens(true)},
                  {"PASV", test::FtpPassiveNeverOpens(false)}},
                 true, std::nullopt),
        // The server takes the retrieval but never connects back: the local file has been
        // created by then and stays empty.
        TimedOut(
            "ActiveDataConnectionNeverConnectsBack",
            {{"RETR", test::FtpAcceptButNeverConnect("150 Opening BINARY mode data connection.")}},
            false, ""),
        Delivered("EmptyFile", Script({}, "")),
        Delivered("VeryLongReplyLines",
                  Script({{"PASS", FtpSay("230 " + longText)}}, file, "220 " + longText)),
        Refused("VeryLongRefusal", {{"PASS", FtpSay("530 " + longText)}}, atLogin,
                "530 " + longText),
        Delivered("MultiLineReplies",
                  Script({{"PASS", FtpSay("230-Hello.\r\n230 Logged in.")},
                          {"TYPE", FtpSay("200-Switching.\r\n200 Type set to I.")}},
                         file, "220-Welcome.\r\n220-Second line.\r\n220 Ready."),
                  false, "EPRT |1|127.0.0.1|"),
        // libcurl takes a 421 for a time-out of its own; the server's words say what it is.
        [] {
            HostileFtpCase c = Refused("GreetingRefusedWith421", {}, {}, "");
            c.script.greeting = c.box = "421 Too many users - please try again later.";
            c.steps = {kSession, kConnect, kConnectionFailure};
            return c;
        }(),
        Refused("PasswordRefusedWith421",
                {{"PASS", FtpSay("421 Too many connections from your IP.")}}, atLogin,
                "421 Too many connections from your IP."),
        Refused("DirectoryRefusedWith421", {{"CWD", FtpSay("421 Service not available.")}}, atFile,
                "421 Service not available."),
        Refused("RetrieveRefusedWith421", {{"RETR", FtpSay("421 Timeout.")}}, atFile,
                "421 Timeout."),
        Refused("MultiLineRefusal",
                {{"PASS", FtpSay("530-Sorry.\r\n530-No entry here.\r\n530 Login incorrect.")}},
                atLogin, "530 Login incorrect."),
        // A 1xx reply is no success of TYPE: libcurl fails it at once.
        RefusedKeepingTheFile("TypeAnsweredWith120", {{"TYPE", FtpSay("120 wait\r\n200 ok")}},
                              "120 wait"),
        // libcurl begins the transfer on 150 or 125 only.
        RefusedKeepingTheFile("RetrieveAnsweredWithAMarkFirst",
                              {{"RETR", test::FtpSendFile("110 MARK 0 = 0\r\n150 Opening BINARY "
                                                          "mode data connection.",
                                                          file, "226 Transfer complete.")}},
                              "110 MARK 0 = 0"),
        // The changes of directory are taken as done below 400; the retrieval is refused.
        RefusedKeepingTheFile(
            "DirectoryAnsweredWith150",
            {{"CWD", FtpSay("150 ok?")}, {"RETR", FtpSay("550 No such file or directory.")}},
            "550 No such file or directory."),
        AfterTheData("RefusedAfterTheData", "150 Opening BINARY mode data connection.",
                     file.substr(0, 2000), "451 Local error.", BoxText::Exact, "451 Local error."),
        AfterTheData("StorageExceededAfterTheData", "150 Opening BINARY mode data connection.",
                     file.substr(0, 2000), "552 Exceeded storage allocation.", BoxText::Exact,
                     "552 Exceeded storage allocation."),
        // Fewer bytes than the reply to RETR announced: a broken transfer, not "Fertig.".
        AfterTheData("ShorterThanAnnounced",
                     "150 Opening BINARY mode data connection for file.bin (" +
                         std::to_string(file.size()) + " bytes).",
                     file.substr(0, 2000), "226 Transfer complete.", BoxText::Exact, shortBox),
        // The size counts on the last line of a multi-line reply only, as libcurl reads it.
        [&file] {
            HostileFtpCase c = Delivered(
                "SizeOnTheFirstLineOnly",
                Script({{"RETR",
                         test::FtpSendFile("150-Opening BINARY mode data connection for file.bin "
                                           "(" +
                                               std::to_string(file.size()) +
                                               " bytes).\r\n150 Here it comes.",
                                           file.substr(0, 2000), "226 Transfer complete.")}}));
            c.file = file.substr(0, 2000);
            return c;
        }(),
        AfterTheData("ShorterThanAnnouncedLastLine",
                     "150-Opening BINARY mode data connection.\r\n150 file.bin (" +
                         std::to_string(file.size()) + " bytes).",
                     file.substr(0, 2000), "226 Transfer complete.", BoxText::Exact, shortBox),
        Delivered("AsLongAsAnnounced",
                  Script({{"RETR", test::FtpSendFile("150 Opening BINARY mode data connection "
                                                     "for file.bin (" +
                                                         std::to_string(file.size()) + " bytes).",
                                                     file, "226 Transfer complete.")}},
                         file)),
        // A file that grew while it was sent is taken whole.
        [&file] {
            HostileFtpCase c = Delivered(
                "LongerThanAnnounced",
                Script({{"RETR", test::FtpSendFile("150 Opening BINARY mode data connection "
                                                   "for file.bin (1000 bytes).",
                                                   file, "226 Transfer complete.")}},
                       file));
            c.libcurlDiffers = "libcurl stops at the announced size and stores only its first "
                               "1000 bytes as a success; the program keeps every byte the "
                               "server sent before its 226";
            return c;
        }(),
        Delivered("TransferStartingWith125",
                  Script({{"RETR", test::FtpSendFile("125 Data connection already open; "
                                                     "transfer starting.",
                                                     file, "226 Transfer complete.")}},
                         file)),
        // The answer to QUIT holds nothing up: "Fertig." and the idle look well before the
        // 10 s that waiting for it would take.
        [&file] {
            HostileFtpCase c =
                Delivered("QuitUnanswered", Script({{"QUIT", test::FtpWithhold()}}, file));
            c.within = std::chrono::seconds(5);
            return c;
        }(),
        // The reply after the data never comes: every byte is kept, and the wait for the reply
        // ends in the layer's time-out.
        [&file] {
            HostileFtpCase c =
                TimedOut("ReplyAfterTheDataWithheld",
                         {{"RETR", test::FtpSendFile("150 Opening BINARY mode data connection.",
                                                     file, std::nullopt)}},
                         true, file);
            return c;
        }(),
    };
}

bool StartsWithReplyCode(const std::string& text) {
    return text.size() >= 3 && std::isdigit(static_cast<unsigned char>(text[0])) &&
           std::isdigit(static_cast<unsigned char>(text[1])) &&
           std::isdigit(static_cast<unsigned char>(text[2]));
}

bool SpeaksOfTime(std::string text) {
    for (char& ch : text) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return text.find("zeitüberschreitung") != std::string::npos;
}

bool AnyStartsWith(const Texts& texts, const std::string& prefix) {
    return std::any_of(texts.begin(), texts.end(),
                       [&prefix](const std::string& text) { return text.rfind(prefix, 0) == 0; });
}

// The case's name in the test list, in place of its bytes.
void PrintTo(const HostileFtpCase& c, std::ostream* out) {
    *out << c.name;
}

class HostileFtpTest : public ::testing::TestWithParam<HostileFtpCase> {};

// One download from the case's server, judged by what the user sees.
TEST_P(HostileFtpTest, EndsInTheOutcomeTheUserShouldSee) {
    const HostileFtpCase& c = GetParam();
    CaseTimeouts timeouts(c.timesOut);
    test::ScriptedFtpServer server(
        [&c](test::ScriptedFtpSession& session) { test::FtpDialogue(session, c.script); });
    test::DownloadHarness harness;
    if (c.existing) {
        std::ofstream(harness.Directory() / "file.bin", std::ios::binary) << *c.existing;
    }
    CMainDialog& dialog = harness.Dialog();
    dialog.SetDlgItemText(IDC_USER, QStringLiteral("vantrel"));
    dialog.SetDlgItemText(IDC_PASSWORD, QStringLiteral("geheim"));
    dialog.CheckDlgButton(IDC_PASSIVE, c.passive ? BST_CHECKED : BST_UNCHECKED);

    // A hang guard well past the time-outs, or one well before them where the case waits for
    // none; not a measure of speed.
    ASSERT_TRUE(harness.Download(server.Url("/pub/file.bin"), c.within)) << "the worker hangs";

    EXPECT_EQ(harness.StepTexts(), c.steps);
    EXPECT_EQ(harness.StatusLine(), c.steps.back());
    EXPECT_TRUE(harness.LooksIdle());
    const Texts commands = server.Commands();
    if (c.sentCommand != nullptr) {
        EXPECT_TRUE(AnyStartsWith(commands, c.sentCommand)) << c.sentCommand;
    }
    if (std::find(c.steps.begin(), c.steps.end(), kOpen) == c.steps.end()) {
        EXPECT_FALSE(AnyStartsWith(commands, "RETR")) << "a file was asked for without a log-in";
    }

    if (c.file) {
        EXPECT_EQ(harness.FileNames(), Texts{"file.bin"});
        EXPECT_EQ(harness.FileContents("file.bin"), c.file);
    } else {
        EXPECT_TRUE(harness.FileNames().empty());
    }

    const auto boxes = harness.Boxes().Records();
    if (c.boxKind == BoxText::None) {
        EXPECT_TRUE(boxes.empty());
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].request.caption, "Vantrel");
        const std::string& text = boxes[0].request.text;
        if (c.boxKind == BoxText::Exact) {
            EXPECT_EQ(text, c.box);
        } else if (c.boxKind == BoxText::Mentions) {
            EXPECT_FALSE(StartsWithReplyCode(text)) << text;
            EXPECT_NE(text.find(c.box), std::string::npos) << text;
        } else {
            EXPECT_FALSE(StartsWithReplyCode(text)) << text;
            EXPECT_TRUE(SpeaksOfTime(text)) << text;
        }
    }

    if (c.steps.back() == kDone) {
        // One progress text per read, the last one of 0 bytes included.
        if (c.file->empty()) {
            EXPECT_EQ(harness.ProgressTextCount(), 1u);
        } else {
            EXPECT_GE(harness.ProgressTextCount(), c.file->size() / 512 + 1);
        }
        // Exactly one data connection, made at the control connection's host.
        const Texts data = server.DataConnections();
        ASSERT_EQ(data.size(), 1u);
        EXPECT_EQ(data[0].rfind(c.passive ? "passive 127.0.0.1:" : "active 127.0.0.1:", 0), 0u)
            << data[0];
    }
}

// What libcurl makes of a dialogue on its own.
struct LibcurlReading {
    CURLcode code = CURLE_OK;
    std::string error;
    std::string bytes;
};

size_t Collect(char* data, size_t size, size_t count, void* bytes) {
    static_cast<std::string*>(bytes)->append(data, size * count);
    return size * count;
}

// Keeps the sockets that libcurl has open, so that the test need not wait for the answer to
// QUIT.
curl_socket_t OpenSocket(void* sockets, curlsocktype, curl_sockaddr* address) {
    const curl_socket_t socket = ::socket(address->family, address->socktype, address->protocol);
    static_cast<std::vector<curl_socket_t>*>(sockets)->push_back(socket);
    return socket;
}

int CloseSocket(void* sockets, curl_socket_t socket) {
    auto& open = *static_cast<std::vector<curl_socket_t>*>(sockets);
    open.erase(std::remove(open.begin(), open.end(), socket), open.end());
    return ::close(socket);
}

// A plain easy handle on `url` with the case's log-in and mode and the layer's time-outs, as
// curl(1) would fetch it: libcurl changes into the directory itself, asks for the size and
// judges every reply by its own reading.
LibcurlReading ReadWithLibcurl(const std::string& url, const HostileFtpCase& c) {
    const InternetTimeouts timeouts = GetInternetTimeouts();
    const long stallMs = static_cast<long>(timeouts.stall.count());
    LibcurlReading reading;
    char error[CURL_ERROR_SIZE] = {};
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_USERNAME, "vantrel");
    curl_easy_setopt(easy, CURLOPT_PASSWORD, "geheim");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_FTPPORT, c.passive ? nullptr : "-");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, (stallMs + 999) / 1000);
    curl_easy_setopt(easy, CURLOPT_ACCEPTTIMEOUT_MS, stallMs);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 4 * stallMs + 10000L); // a hang guard
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reading.bytes);
    std::vector<curl_socket_t> sockets;
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &sockets);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &sockets);
    reading.code = curl_easy_perform(easy);
    reading.error = error[0] != '\0' ? error : curl_easy_strerror(reading.code);
    // The outcome is in: the cleanup's QUIT goes out, and libcurl sees the end of the
    // connection at once instead of waiting for its answer.
    for (const curl_socket_t socket : sockets) {
        ::shutdown(socket, SHUT_RD);
    }
    curl_easy_cleanup(easy);
    return reading;
}

TEST_P(HostileFtpTest, EndsAsLibcurlReadsTheDialogue) {
    const HostileFtpCase& c = GetParam();
    CaseTimeouts timeouts(c.timesOut);
    test::ScriptedFtpServer server(
        [&c](test::ScriptedFtpSession& session) { test::FtpDialogue(session, c.script); });

    const LibcurlReading libcurl = ReadWithLibcurl(server.Url("/pub/file.bin"), c);
    RecordProperty("libcurl", std::to_string(libcurl.code) + " " + libcurl.error);

    // The program's outcome, as the case expects it and the test above checks it.
    const bool programSucceeds = c.steps.back() == kDone;
    const std::string programBytes = c.file && c.file != c.existing ? *c.file : std::string();
    const bool alike =
        (libcurl.code == CURLE_OK) == programSucceeds && libcurl.bytes == programBytes;
    if (c.libcurlDiffers == nullptr) {
        EXPECT_TRUE(alike) << "libcurl: " << libcurl.code << " " << libcurl.error << ", "
                           << libcurl.bytes.size()
                           << " bytes; the program: " << (programSucceeds ? "done, " : "failed, ")
                           << programBytes.size() << " bytes";
    } else {
        RecordProperty("difference", c.libcurlDiffers);
        EXPECT_FALSE(alike) << "no longer a difference: " << c.libcurlDiffers;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, HostileFtpTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<HostileFtpCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
