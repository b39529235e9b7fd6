// Downloads over FTP through the real window and worker against pyftpdlib on 127.0.0.1: with
// a user and anonymously, passive and active, and the server's refusals in the box.
#include "ControlIds.h"
#include "DownloadHarness.h"
#include "FtpServer.h"
#include "WaitCursor.h"
#include "WorkerTestSupport.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test::FtpServer;
using test::kProgress;
using Texts = std::vector<std::string>;

const std::string kSession = "Sitzungsobjekt angelegen...";
const std::string kConnect = "Verbindung herstellen...";
const std::string kOpen = "Datei öffnen...";
const std::string kFailure = "Fehler während des Verbindungsaufbaus!";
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
        bool anonymous; // by the check box, else the server's user typed in
        bool passive;
        const char* user;        // as the log shows it
        const char* modeCommand; // as the log shows it
    } cases[] = {
        {false, true, FtpServer::kUser, "<- EPSV"},
        {false, false, FtpServer::kUser, "<- EPRT |1|127.0.0.1|"},
        {true, true, "Anonymous", "<- EPSV"},
        {true, false, "Anonymous", "<- EPRT |1|127.0.0.1|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + (c.passive ? ", passive" : ", active"));
        const std::size_t start = server->Log().size();
        // The dialog starts with "Passiv" checked and "Anonyme Anmeldung" clear.
        if (harness.Dialog().IsDlgButtonChecked(IDC_PASSIVE) != (c.passive ? 1u : 0u)) {
            Click(IDC_PASSIVE);
        }
        if (harness.Dialog().IsDlgButtonChecked(IDC_ANONYMOUS) != (c.anonymous ? 1u : 0u)) {
            Click(IDC_ANONYMOUS);
        }
        if (!c.anonymous) {
            Type(IDC_USER, FtpServer::kUser);
            Type(IDC_PASSWORD, FtpServer::kPassword);
        }

        EXPECT_EQ(test::DownloadForResult(harness, server->Url("/pub/file.bin")), 1u);

        EXPECT_TRUE(test::TextsMatch(harness.StatusTexts(),
                                     {kSession, kConnect, kOpen, kProgress, "Fertig."}));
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
        EXPECT_NE(log.find("<- RETR /pub/file.bin\n"), std::string::npos) << log;

        EXPECT_TRUE(harness.LooksIdle());
        // After a run with "Anonyme Anmeldung" the user and password fields are disabled again,
        // their labels enabled.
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
        {"wrong", "/pub/file.bin", {kSession, kConnect, kFailure}, "530 Authentication failed."},
        {FtpServer::kPassword,
         "/pub/missing.bin",
         {kSession, kConnect, kOpen, kFailure},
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
            EXPECT_EQ(harness.StatusLine(), kFailure);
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
        EXPECT_EQ(harness.StatusLine(), kFailure);
    }
}

} // namespace
