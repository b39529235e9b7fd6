// Downloads over FTP through the real window and worker against pyftpdlib on 127.0.0.1: with
// a user and anonymously, passive and active, and the server's refusals in the box; paths read
// from where the log-in lands or, after an encoded slash, from the server's root, with their
// escapes decoded; and, against the scripted FTP server, the log-in exactly as it goes on the
// wire and paths that are refused before anything is sent.
#include "ControlIds.h"
#include "DownloadHarness.h"
#include "FtpServer.h"
#include "ScriptedFtpServer.h"
#include "WaitCursor.h"
#include "WorkerTestSupport.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace test::expected;
using test::FtpServer;
using test::kProgress;
using Texts = std::vector<std::string>;

constexpr std::size_t kFileSize = 100000;

class FtpDownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new FtpServer;
        if (!server->Start()) {
            startError = server->Error();
            return;
        }
        server->WriteFile("pub/file.bin", test::PatternBytes(kFileSize));
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(startError.empty()) << startError; }

    void Type(int id, const char* text) {
        auto* edit = qobject_cast<QLineEdit*>(harness.Dialog().GetDlgItem(id));
        ASSERT_NE(edit, nullptr);
        edit->setText(QString::fromUtf8(text));
    }
    void Click(int id) {
        auto* button = qobject_cast<QAbstractButton*>(harness.Dialog().GetDlgItem(id));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    bool Enabled(int id) { return harness.Dialog().GetDlgItem(id)->isEnabled(); }
    std::string NewLog() const { return server->Log().substr(logStart); }

    static FtpServer* server;
    static std::string startError;
    test::DownloadHarness harness;
    std::size_t logStart = server != nullptr ? server->Log().size() : 0;
};

FtpServer* FtpDownloadTest::server = nullptr;
std::string FtpDownloadTest::startError;

TEST_F(FtpDownloadTest, FetchesTheFileInEveryLoginAndMode) {
    const struct {
        bool anonymous; // by the check box, else `typedUser` and `typedPassword` typed in
        bool passive;
        const char* typedUser;
        const char* typedPassword;
        const char* user;        // as the log shows it
        const char* modeCommand; // as the log shows it
    } cases[] = {
        {false, true, FtpServer::kUser, FtpServer::kPassword, FtpServer::kUser, "<- EPSV"},
        {false, false, FtpServer::kUser, FtpServer::kPassword, FtpServer::kUser,
         "<- EPRT |1|127.0.0.1|"},
        // The box puts "Anonymous" into the field; the server knows only the lower-case name.
        {true, true, "", "", "anonymous", "<- EPSV"},
        {true, false, "", "", "anonymous", "<- EPRT |1|127.0.0.1|"},
        // Empty fields log in anonymously.
        {false, true, "", "", "anonymous", "<- EPSV"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.anonymous ? "box" : c.typedUser) + " as " + c.user +
                     (c.passive ? ", passive" : ", active"));
        const std::size_t start = server->Log().size();
        // The dialog starts with "Passiv" checked and "Anonyme Anmeldung" clear.
        if (harness.Dialog().IsDlgButtonChecked(IDC_PASSIVE) != (c.passive ? 1u : 0u)) {
            Click(IDC_PASSIVE);
        }
        if (harness.Dialog().IsDlgButtonChecked(IDC_ANONYMOUS) != (c.anonymous ? 1u : 0u)) {
            Click(IDC_ANONYMOUS);
        }
        if (!c.anonymous) {
            Type(IDC_USER, c.typedUser);
            Type(IDC_PASSWORD, c.typedPassword);
        }

        EXPECT_EQ(test::DownloadForResult(harness, server->Url("/pub/file.bin")), 1u);

        EXPECT_TRUE(
            test::TextsMatch(harness.StatusTexts(), {kSession, kConnect, kOpen, kProgress, kDone}));
        // FTP gives no total: no percentage in any progress text.
        for (const std::string& text : harness.StatusTexts()) {
            EXPECT_EQ(text.find('%'), std::string::npos) << text;
        }
        EXPECT_GE(harness.ProgressTextCount(), kFileSize / 512 + 2);
        EXPECT_EQ(harness.FileContents("file.bin"), test::PatternBytes(kFileSize));
        EXPECT_EQ(harness.Boxes().Count(), 0u);
        EXPECT_EQ(WaitCursorDepth(), 0);

        const std::string log = server->Log().substr(start);
        EXPECT_NE(log.find(std::string("<- USER ") + c.user + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find(c.modeCommand), std::string::npos) << log;
        EXPECT_NE(log.find("<- TYPE I"), std::string::npos) << log;
        EXPECT_NE(log.find("<- CWD pub\n"), std::string::npos) << log;
        EXPECT_NE(log.find("<- RETR file.bin\n"), std::string::npos) << log;

        EXPECT_TRUE(harness.LooksIdle());
        // After a run with "Anonyme Anmeldung" the user and password fields are disabled again,
        // their labels enabled.
        if (c.anonymous) {
            EXPECT_EQ(harness.Dialog().GetDlgItemText(IDC_USER), QStringLiteral("Anonymous"));
        }
        EXPECT_EQ(Enabled(IDC_USER), !c.anonymous);
        EXPECT_EQ(Enabled(IDC_PASSWORD), !c.anonymous);
        EXPECT_TRUE(Enabled(IDC_USER_LABEL));
        EXPECT_TRUE(Enabled(IDC_PASSWORD_LABEL));
    }
}

TEST_F(FtpDownloadTest, RefusalsShowTheServersReply) {
    const struct {
        const char* password;
        const char* path;
        Texts texts;
        const char* reply;
    } cases[] = {
        {"wrong",
         "/pub/file.bin",
         {kSession, kConnect, kConnectionFailure},
         "530 Authentication failed."},
        {FtpServer::kPassword,
         "/pub/missing.bin",
         {kSession, kConnect, kOpen, kConnectionFailure},
         "550 No such file or directory."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        Type(IDC_USER, FtpServer::kUser);
        Type(IDC_PASSWORD, c.password);
        const std::size_t start = server->Log().size();
        const std::size_t boxesBefore = harness.Boxes().Count();
        // While the box is open the failure text stands, the cursor is busy and the button
        // still reads "Abbruch".
        bool looked = false;
        harness.Boxes().Hold([&](const test::MessageBoxAnswerer::Record&) {
            looked = true;
            EXPECT_EQ(harness.StatusLine(), kConnectionFailure);
            EXPECT_EQ(WaitCursorDepth(), 1);
            EXPECT_EQ(harness.ButtonCaption(), "Abbruch");
            EXPECT_TRUE(harness.Dialog().m_job.m_bRunning.load());
            harness.Boxes().Release();
        });

        EXPECT_EQ(test::DownloadForResult(harness, server->Url(c.path)), 0u);

        EXPECT_TRUE(looked);
        EXPECT_EQ(harness.StatusTexts(), c.texts);
        ASSERT_EQ(harness.Boxes().Count(), boxesBefore + 1);
        EXPECT_TRUE(
            test::IsFailureBox(harness.Boxes().Records().back(), c.reply, &harness.Dialog()));
        const std::string log = server->Log().substr(start);
        EXPECT_NE(log.find(std::string("-> ") + c.reply), std::string::npos) << log;
        EXPECT_EQ(harness.FileNames(), Texts{});
        EXPECT_EQ(WaitCursorDepth(), 0);
        EXPECT_TRUE(harness.LooksIdle());
        EXPECT_EQ(harness.StatusLine(), kConnectionFailure);
    }
}

// The commands of a pyftpdlib log that take a path ("CWD files", "RETR plain.bin"), in order.
Texts PathCommands(const std::string& log) {
    Texts commands;
    std::size_t start = 0;
    while (start < log.size()) {
        const auto end = std::min(log.find('\n', start), log.size());
        const std::string line = log.substr(start, end - start);
        const auto arrow = line.find("<- ");
        if (arrow != std::string::npos) {
            const std::string command = line.substr(arrow + 3);
            if (command.rfind("CWD ", 0) == 0 || command.rfind("RETR ", 0) == 0) {
                commands.push_back(command);
            }
        }
        start = end + 1;
    }
    return commands;
}

// A server on which the user's log-in lands in /home/vantrel, below the root, so that a path
// read from the log-in directory and one read from the root name different files.
class FtpPathTest : public FtpDownloadTest {
protected:
    static void SetUpTestSuite() {
        server = new FtpServer;
        server->SetUserHome("/home/vantrel");
        if (!server->Start()) {
            startError = server->Error();
            return;
        }
        server->WriteFile("files/plain.bin", "from the root");
        server->WriteFile("home/vantrel/files/plain.bin", "from the home");
        server->WriteFile("home/vantrel/files/deep/f.bin", "deep in the home");
        server->WriteFile("home/vantrel/with space.bin", "with a blank");
        server->WriteFile("home/vantrel/with#hash.bin", "with a hash");
        server->WriteFile("home/vantrel/gr\xC3\xBC\xC3\x9F"
                          "e.bin",
                          "with umlauts");
    }
};

// From the root when the path begins with an encoded slash or an empty segment. pyftpdlib, which
// answers 550 to a name it does not hold, also refuses a name with the fragment still on it.
TEST_F(FtpPathTest, PathIsReadFromTheLoginDirectoryOrFromTheRootAfterAnEncodedSlashOrEmptySegment) {
    const std::string umlauts = "gr\xC3\xBC\xC3\x9F"
                                "e.bin"; // grüße.bin in UTF-8
    const struct {
        std::string path; // as typed after host and port
        const char* contents;
        std::string localName; // as typed, the URL's escapes kept
        Texts commands;
    } cases[] = {
        {"/files/plain.bin", "from the home", "plain.bin", {"CWD files", "RETR plain.bin"}},
        {"/%2Fhome/vantrel/files/plain.bin",
         "from the home",
         "plain.bin",
         {"CWD /home", "CWD vantrel", "CWD files", "RETR plain.bin"}},
        {"/%2Ffiles/plain.bin", "from the root", "plain.bin", {"CWD /files", "RETR plain.bin"}},
        {"/%2ffiles%2fplain.bin",
         "from the root",
         "%2ffiles%2fplain.bin",
         {"RETR /files/plain.bin"}},
        // An encoded slash after the start belongs to its segment's name.
        {"/files%2Fdeep/f.bin", "deep in the home", "f.bin", {"CWD files/deep", "RETR f.bin"}},
        {"/files//plain.bin", "from the home", "plain.bin", {"CWD files", "RETR plain.bin"}},
        // An empty first segment starts at the root, as an encoded slash does.
        {"//files/plain.bin", "from the root", "plain.bin", {"CWD /files", "RETR plain.bin"}},
        {"///files//plain.bin", "from the root", "plain.bin", {"CWD /files", "RETR plain.bin"}},
        {"//home/vantrel/files/plain.bin",
         "from the home",
         "plain.bin",
         {"CWD /home", "CWD vantrel", "CWD files", "RETR plain.bin"}},
        {"//files%2Fplain.bin", "from the root", "files%2Fplain.bin", {"RETR /files/plain.bin"}},
        // The fragment is asked for nowhere but stays in the local name; an escaped "#" is a
        // name's.
        {"/files/plain.bin#top", "from the home", "plain.bin#top", {"CWD files", "RETR plain.bin"}},
        {"//files/plain.bin#a/b", "from the root", "b", {"CWD /files", "RETR plain.bin"}},
        {"/with%23hash.bin", "with a hash", "with%23hash.bin", {"RETR with#hash.bin"}},
        // Typed and escaped, the name reaches the server decoded; the local name is as typed.
        {"/with space.bin", "with a blank", "with space.bin", {"RETR with space.bin"}},
        {"/with%20space.bin", "with a blank", "with%20space.bin", {"RETR with space.bin"}},
        {"/" + umlauts, "with umlauts", umlauts, {"RETR " + umlauts}},
        {"/gr%C3%BC%C3%9Fe.bin", "with umlauts", "gr%C3%BC%C3%9Fe.bin", {"RETR " + umlauts}},
        {"/gr%c3%bc%c3%9fe.bin", "with umlauts", "gr%c3%bc%c3%9fe.bin", {"RETR " + umlauts}},
    };
    Type(IDC_USER, FtpServer::kUser);
    Type(IDC_PASSWORD, FtpServer::kPassword);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::size_t start = server->Log().size();

        EXPECT_EQ(test::DownloadForResult(harness, server->Url(c.path)), 1u);

        EXPECT_EQ(harness.StepTexts(), (Texts{kSession, kConnect, kOpen, kDone}));
        EXPECT_EQ(harness.FileContents(c.localName), std::string(c.contents));
        EXPECT_EQ(harness.Boxes().Count(), 0u);
        EXPECT_EQ(PathCommands(server->Log().substr(start)), c.commands)
            << server->Log().substr(start);
        std::filesystem::remove(harness.Directory() / c.localName);
    }
}

// The log-in exactly as it goes on the wire, for what the window's fields hold.
TEST(FtpLoginTest, UserAndPasswordGoOutAsTheServersKnowThem) {
    test::FtpScript script;
    script.file = "the file";
    test::ScriptedFtpServer server(
        [&script](test::ScriptedFtpSession& session) { test::FtpDialogue(session, script); });
    test::DownloadHarness harness;
    CMainDialog& dialog = harness.Dialog();
    const struct {
        bool box; // "Anonyme Anmeldung" checked, else the two texts typed in
        const char* user;
        const char* password;
        const char* userLine;
        const char* passwordLine;
    } cases[] = {
        {false, "", "", "USER anonymous", "PASS vantrel@example.org"},
        {false, "", "ich@example.net", "USER anonymous", "PASS ich@example.net"},
        {true, "", "", "USER anonymous", "PASS vantrel@example.org"},
        {false, "ANONYMOUS", "ich@example.net", "USER anonymous", "PASS ich@example.net"},
        {false, "aNoNyMoUs", "", "USER anonymous", "PASS "},
        {false, "Anonymus", "x", "USER Anonymus", "PASS x"},
        {false, "vantrel", "geheim", "USER vantrel", "PASS geheim"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.box ? "box" : c.user) + "/" + c.password);
        if (dialog.IsDlgButtonChecked(IDC_ANONYMOUS) != (c.box ? 1u : 0u)) {
            auto* button = qobject_cast<QAbstractButton*>(dialog.GetDlgItem(IDC_ANONYMOUS));
            ASSERT_NE(button, nullptr);
            QTest::mouseClick(button, Qt::LeftButton);
        }
        if (!c.box) {
            dialog.SetDlgItemText(IDC_USER, QString::fromUtf8(c.user));
            dialog.SetDlgItemText(IDC_PASSWORD, QString::fromUtf8(c.password));
        }
        const std::size_t start = server.Commands().size();

        EXPECT_EQ(test::DownloadForResult(harness, server.Url("/f.bin")), 1u);

        EXPECT_EQ(harness.FileContents("f.bin"), std::string("the file"));
        const Texts all = server.Commands();
        const Texts commands(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
        ASSERT_GE(commands.size(), 2u);
        EXPECT_EQ(commands[0], c.userLine);
        EXPECT_EQ(commands[1], c.passwordLine);
        if (c.box) {
            EXPECT_EQ(dialog.GetDlgItemText(IDC_USER), QStringLiteral("Anonymous"));
        }
    }
}

// A path that cannot go into FTP commands as it stands: refused before a connection is made,
// as an internet failure with its box.
TEST(FtpRefusedPathTest, IsRefusedWithNothingSent) {
    const std::string control = "Der Pfad enthält ein Steuerzeichen.";
    const struct {
        const char* path;
        std::string box;
    } cases[] = {
        {"/a%0Db.bin", control},
        {"/a%0Ab.bin", control},
        {"/a%00b.bin", control},
        {"/pub%0D%0ADELE%20x/f.bin", control},
        // Only the very first segment may make the path absolute.
        {"/pub/%2Fetc/passwd",
         "Nur der erste Abschnitt des Pfads darf mit einem kodierten Schrägstrich beginnen: "
         "/pub/%2Fetc/passwd"},
        {"/pub/%2Fetc%2Fpasswd", "Nur der erste Abschnitt des Pfads darf mit einem kodierten "
                                 "Schrägstrich beginnen: /pub/%2Fetc%2Fpasswd"},
        {"//%2Fetc/passwd",
         "Nur der erste Abschnitt des Pfads darf mit einem kodierten Schrägstrich beginnen: "
         "//%2Fetc/passwd"},
    };
    test::ScriptedFtpServer server(
        [](test::ScriptedFtpSession& session) { test::FtpDialogue(session, {}); });
    test::DownloadHarness harness;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::size_t boxesBefore = harness.Boxes().Count();

        EXPECT_EQ(test::DownloadForResult(harness, server.Url(c.path)), 0u);

        EXPECT_EQ(harness.StatusTexts(), (Texts{kSession, kConnect, kConnectionFailure}));
        ASSERT_EQ(harness.Boxes().Count(), boxesBefore + 1);
        EXPECT_TRUE(test::IsFailureBox(harness.Boxes().Records().back(), c.box, &harness.Dialog()));
        EXPECT_EQ(server.SessionCount(), 0u);
        EXPECT_EQ(server.Commands(), Texts{});
        EXPECT_EQ(harness.FileNames(), Texts{});
        EXPECT_EQ(WaitCursorDepth(), 0);
        EXPECT_TRUE(harness.LooksIdle());
    }
}

} // namespace
