// Downloads over FTP through the real window and worker against the FTP daemons of Debian
// (vsftpd, proftpd, pure-ftpd) on 127.0.0.1, each with the log-ins it serves: a file in a
// subdirectory, passive and active, stored byte for byte; and a refused log-in and a missing
// file, each a connection failure whose box holds the daemon's own reply, as the dialogue
// through the daemon's control port shows it.
#include "FtpDaemons.h"
#include "ControlIds.h"
#include "DownloadHarness.h"
#include "WaitCursor.h"
#include "WorkerTestSupport.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace test::expected;
using test::FtpDaemon;
using test::kProgress;
using Texts = std::vector<std::string>;
using Login = FtpDaemon::Login;
using Program = FtpDaemon::Program;

constexpr std::size_t kFileSize = 300000;

struct DaemonCase {
    const char* name;
    Login login;
    bool everyDaemon; // also where the daemon serves no such log-in: it refuses it then
    bool passive;
    const char* password; // for Login::User
    const char* path;
    const char* code; // the reply's code that ends the download, or null when the file is stored
    Texts texts;      // the status texts of a failure
};

void PrintTo(const DaemonCase& c, std::ostream* out) {
    *out << c.name;
}

} // namespace

namespace test {

void PrintTo(FtpDaemon::Program program, std::ostream* out) {
    *out << FtpDaemon::NameOf(program);
}

} // namespace test

namespace {

const DaemonCase kCases[] = {
    {"UserPassive", Login::User, false, true, FtpDaemon::kPassword, "/pub/file.bin", nullptr, {}},
    {"UserActive", Login::User, false, false, FtpDaemon::kPassword, "/pub/file.bin", nullptr, {}},
    {"AnonymousPassive", Login::Anonymous, false, true, "", "/pub/file.bin", nullptr, {}},
    {"AnonymousActive", Login::Anonymous, false, false, "", "/pub/file.bin", nullptr, {}},
    {"RefusedLogin",
     Login::User,
     true,
     true,
     "falsch",
     "/pub/file.bin",
     "530",
     {kSession, kConnect, kConnectionFailure}},
    {"UserMissingFile",
     Login::User,
     false,
     true,
     FtpDaemon::kPassword,
     "/pub/missing.bin",
     "550",
     {kSession, kConnect, kOpen, kConnectionFailure}},
    {"AnonymousMissingFile",
     Login::Anonymous,
     false,
     true,
     "",
     "/pub/missing.bin",
     "550",
     {kSession, kConnect, kOpen, kConnectionFailure}},
};

std::vector<std::tuple<Program, DaemonCase>> CasesOfEveryDaemon() {
    std::vector<std::tuple<Program, DaemonCase>> cases;
    for (const Program program : {Program::Vsftpd, Program::Proftpd, Program::PureFtpd}) {
        for (const DaemonCase& c : kCases) {
            if (c.everyDaemon || FtpDaemon::Serves(program, c.login)) {
                cases.emplace_back(program, c);
            }
        }
    }
    return cases;
}

bool HasCommandStartingWith(const Texts& commands, const std::string& start) {
    return std::any_of(commands.begin(), commands.end(),
                       [&](const std::string& command) { return command.starts_with(start); });
}

class FtpDaemonDownload : public ::testing::TestWithParam<std::tuple<Program, DaemonCase>> {
protected:
    void Click(int id) {
        auto* button = qobject_cast<QAbstractButton*>(harness.Dialog().GetDlgItem(id));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    test::DownloadHarness harness;
};

TEST_P(FtpDaemonDownload, StoresTheFileOrShowsTheDaemonsReply) {
    const auto& [program, c] = GetParam();
    FtpDaemon daemon(program);
    if (!daemon.Start()) {
        if (daemon.Unavailable()) {
            GTEST_SKIP() << daemon.Error();
        }
        FAIL() << daemon.Error();
    }
    daemon.WriteFile("pub/file.bin", test::PatternBytes(kFileSize));
    // The dialog starts with "Passiv" checked and "Anonyme Anmeldung" clear.
    if (!c.passive) {
        Click(IDC_PASSIVE);
    }
    if (c.login == Login::Anonymous) {
        Click(IDC_ANONYMOUS);
    } else {
        harness.Dialog().SetDlgItemText(IDC_USER, QString::fromUtf8(FtpDaemon::kUser));
        harness.Dialog().SetDlgItemText(IDC_PASSWORD, QString::fromUtf8(c.password));
    }

    const auto result = test::DownloadForResult(harness, daemon.Url(c.path));

    const Texts dialogue = daemon.Dialogue();
    const Texts commands = test::CommandsOf(dialogue);
    EXPECT_EQ(commands.empty() ? std::string() : commands.front(),
              std::string("USER ") + (c.login == Login::User ? FtpDaemon::kUser : "anonymous"))
        << ::testing::PrintToString(dialogue);
    if (c.code == nullptr) {
        EXPECT_EQ(result, 1u);
        EXPECT_TRUE(
            test::TextsMatch(harness.StatusTexts(), {kSession, kConnect, kOpen, kProgress, kDone}));
        // Compared whole, not printed: a failure names the files instead of 300,000 bytes.
        EXPECT_TRUE(harness.FileContents("file.bin") == test::PatternBytes(kFileSize))
            << "file.bin does not hold the served bytes; the files: "
            << ::testing::PrintToString(harness.FileNames());
        EXPECT_EQ(harness.Boxes().Count(), 0u);
        // The mode as the window set it, whichever form of the command the daemon took.
        if (c.passive) {
            EXPECT_TRUE(HasCommandStartingWith(commands, "EPSV") ||
                        HasCommandStartingWith(commands, "PASV"))
                << ::testing::PrintToString(dialogue);
        } else {
            EXPECT_TRUE(HasCommandStartingWith(commands, "EPRT |1|127.0.0.1|") ||
                        HasCommandStartingWith(commands, "PORT 127,0,0,1,"))
                << ::testing::PrintToString(dialogue);
        }
        EXPECT_TRUE(HasCommandStartingWith(commands, "CWD pub"))
            << ::testing::PrintToString(dialogue);
        EXPECT_NE(std::find(commands.begin(), commands.end(), "RETR file.bin"), commands.end())
            << ::testing::PrintToString(dialogue);
    } else {
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(harness.StatusTexts(), c.texts);
        EXPECT_EQ(harness.FileNames(), Texts{});
        // The box holds the reply that ended the dialogue, in the daemon's own words.
        const std::string reply = test::LastReplyOf(dialogue);
        EXPECT_TRUE(reply.starts_with(std::string(c.code) + " "))
            << reply << "\n"
            << ::testing::PrintToString(dialogue);
        ASSERT_EQ(harness.Boxes().Count(), 1u);
        EXPECT_TRUE(test::IsFailureBox(harness.Boxes().Records()[0], reply, &harness.Dialog()));
    }
    EXPECT_EQ(WaitCursorDepth(), 0);
    EXPECT_TRUE(harness.LooksIdle());
}

INSTANTIATE_TEST_SUITE_P(Worker, FtpDaemonDownload, ::testing::ValuesIn(CasesOfEveryDaemon()),
                         [](const ::testing::TestParamInfo<FtpDaemonDownload::ParamType>& info) {
                             return std::string(FtpDaemon::NameOf(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

} // namespace
