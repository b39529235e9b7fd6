// Downloads over FTP through the real window and worker against the FTP daemons of Debian
// (vsftpd, proftpd, pure-ftpd) on 127.0.0.1, each with the log-ins it serves: a file in a
// subdirectory, passive and active, stored byte for byte; and a refused log-in and a missing
// file, each a connection failure whose box holds the daemon's own reply, as the dialogue
// through the daemon's control port shows it. And where a daemon stalls (its sessions stopped,
// or its replies no longer passed on from the one after the whole file on, as by a NAT that has
// dropped the control connection): "Abbruch" and the close act at once, with the file holding
// what came; a QUIT left unanswered holds nothing up.
#include "FtpDaemons.h"
#include "ControlIds.h"
#include "DownloadHarness.h"
#include "WaitCursor.h"
#include "WorkerTestSupport.h"

#include <QAbstractButton>
#include <QTest>

#include "WaitFor.h"

#include <signal.h>

#include <chrono>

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

// A stall of the daemon's, and what the run shows when it is aborted there.
struct StallCase {
    const char* name;
    const char* reply; // the reply at which the stall begins
    bool stopSessions; // the daemon's sessions are stopped just before it goes out; otherwise
                       // it and every reply after it stay with the relay
    bool passive;
    const char* waitsAt; // the start of the status line while the run waits
    Texts texts;         // of the aborted run
    bool fileWhole;      // the file holds all of it; otherwise none is created
};

void PrintTo(const StallCase& c, std::ostream* out) {
    *out << c.name;
}

// What 300,000 bytes read show: 292.97 kB.
constexpr const char* kAllRead = "293.0 kB";

const StallCase kStalls[] = {
    // Stopped as it answers PWD, the last command of the log-in: vsftpd's session after the
    // log-in is a process of its own, made as the password is taken.
    {"StoppedAfterTheLogin", "257", true, true, "Datei öffnen...",
     Texts{kSession, kConnect, kOpen, kAborted}, false},
    {"ReplyAfterTheFileWithheldPassive", "226", false, true, kAllRead,
     Texts{kSession, kConnect, kOpen, kProgress, kAborted}, true},
    {"ReplyAfterTheFileWithheldActive", "226", false, false, kAllRead,
     Texts{kSession, kConnect, kOpen, kProgress, kAborted}, true},
};

enum class Ending { Abbruch, Close };

std::vector<std::tuple<Program, StallCase, Ending>> StallsOfEveryDaemon() {
    std::vector<std::tuple<Program, StallCase, Ending>> cases;
    for (const Program program : {Program::Vsftpd, Program::Proftpd, Program::PureFtpd}) {
        for (const StallCase& c : kStalls) {
            for (const Ending ending : {Ending::Abbruch, Ending::Close}) {
                cases.emplace_back(program, c, ending);
            }
        }
    }
    return cases;
}

// Logs in as the daemon lets one in: as kUser where it serves named users, else anonymously.
void LogInAsServed(test::DownloadHarness& harness, Program program) {
    if (FtpDaemon::Serves(program, Login::User)) {
        harness.Dialog().SetDlgItemText(IDC_USER, QString::fromUtf8(FtpDaemon::kUser));
        harness.Dialog().SetDlgItemText(IDC_PASSWORD, QString::fromUtf8(FtpDaemon::kPassword));
    } else {
        harness.Dialog().SetDlgItemText(IDC_USER, QStringLiteral("anonymous"));
        harness.Dialog().SetDlgItemText(IDC_PASSWORD, QStringLiteral("vantrel@example.com"));
    }
}

using Clock = std::chrono::steady_clock;

long long Milliseconds(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

class FtpDaemonStall : public ::testing::TestWithParam<std::tuple<Program, StallCase, Ending>> {
protected:
    test::DownloadHarness harness;
};

TEST_P(FtpDaemonStall, AbbruchAndTheCloseActAtOnce) {
    const auto& [program, c, ending] = GetParam();
    FtpDaemon daemon(program);
    if (!daemon.Start()) {
        if (daemon.Unavailable()) {
            GTEST_SKIP() << daemon.Error();
        }
        FAIL() << daemon.Error();
    }
    daemon.WriteFile("pub/file.bin", test::PatternBytes(kFileSize));
    const FtpDaemon* stopped = c.stopSessions ? &daemon : nullptr;
    daemon.Recorder().OnReply(c.reply, !c.stopSessions, [stopped] {
        if (stopped != nullptr) {
            stopped->SignalSessions(SIGSTOP);
        }
    });
    LogInAsServed(harness, program);
    harness.Dialog().CheckDlgButton(IDC_PASSIVE, c.passive ? BST_CHECKED : BST_UNCHECKED);
    test::RecordNextResult(harness);
    harness.Start(daemon.Url("/pub/file.bin"));
    ASSERT_TRUE(test::WaitFor(
        [&] {
            return daemon.Recorder().Reached() && harness.StatusLine().starts_with(c.waitsAt) &&
                   test::WorkerWaitsForNetwork();
        },
        std::chrono::seconds(20)))
        << "the run does not wait at \"" << c.waitsAt << "\"; the status line reads \""
        << harness.StatusLine() << '"' << ::testing::PrintToString(daemon.Dialogue());
    const Texts textsBefore = harness.StatusTexts();

    // Well under the minute that the stall would take; the figure is recorded.
    const auto began = Clock::now();
    if (ending == Ending::Abbruch) {
        harness.PressButton();
        ASSERT_TRUE(harness.WaitUntilIdle(std::chrono::seconds(10))) << "the abort hangs";
    } else {
        harness.Dialog().close(); // returns once the window has ended
    }
    const auto took = Clock::now() - began;
    RecordProperty("took_ms", std::to_string(Milliseconds(took)));
    EXPECT_LT(took, std::chrono::seconds(5)) << Milliseconds(took) << " ms";

    EXPECT_EQ(test::ResultOfRun(), 1u);
    if (ending == Ending::Abbruch) {
        EXPECT_TRUE(test::TextsMatch(harness.StatusTexts(), c.texts));
        EXPECT_TRUE(harness.LooksIdle());
    } else {
        EXPECT_FALSE(harness.Dialog().isVisible());
        EXPECT_EQ(harness.StatusTexts(), textsBefore);
    }
    EXPECT_EQ(harness.Boxes().Count(), 0u);
    if (c.fileWhole) {
        EXPECT_TRUE(harness.FileContents("file.bin") == test::PatternBytes(kFileSize))
            << "file.bin does not hold the served bytes";
    } else {
        EXPECT_EQ(harness.FileNames(), Texts{});
    }
    EXPECT_EQ(WaitCursorDepth(), 0);
}

// The daemon's answer to QUIT never comes: the file is there, "Fertig." and the idle look
// follow at once, well before the minute that waiting for the answer would take.
class FtpDaemonQuit : public ::testing::TestWithParam<std::tuple<Program, bool>> {
protected:
    test::DownloadHarness harness;
};

TEST_P(FtpDaemonQuit, UnansweredHoldsNothingUp) {
    const auto& [program, passive] = GetParam();
    FtpDaemon daemon(program);
    if (!daemon.Start()) {
        if (daemon.Unavailable()) {
            GTEST_SKIP() << daemon.Error();
        }
        FAIL() << daemon.Error();
    }
    daemon.WriteFile("pub/file.bin", test::PatternBytes(kFileSize));
    daemon.Recorder().OnReply("221", true);
    LogInAsServed(harness, program);
    harness.Dialog().CheckDlgButton(IDC_PASSIVE, passive ? BST_CHECKED : BST_UNCHECKED);

    const auto began = Clock::now();
    ASSERT_TRUE(harness.Download(daemon.Url("/pub/file.bin"), std::chrono::seconds(10)))
        << "the run waits for the answer to QUIT";
    RecordProperty("took_ms", std::to_string(Milliseconds(Clock::now() - began)));

    EXPECT_TRUE(
        test::TextsMatch(harness.StatusTexts(), {kSession, kConnect, kOpen, kProgress, kDone}));
    EXPECT_TRUE(harness.FileContents("file.bin") == test::PatternBytes(kFileSize));
    EXPECT_EQ(harness.Boxes().Count(), 0u);
    // The QUIT went out; its answer, which the relay would hold, was not waited for.
    const Texts commands = test::CommandsOf(daemon.Dialogue());
    EXPECT_EQ(commands.empty() ? std::string() : commands.back(), "QUIT")
        << ::testing::PrintToString(daemon.Dialogue());
    EXPECT_TRUE(harness.LooksIdle());
}

INSTANTIATE_TEST_SUITE_P(Worker, FtpDaemonQuit,
                         ::testing::Combine(::testing::Values(Program::Vsftpd, Program::Proftpd,
                                                              Program::PureFtpd),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<FtpDaemonQuit::ParamType>& info) {
                             return std::string(FtpDaemon::NameOf(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "_Passive" : "_Active");
                         });

INSTANTIATE_TEST_SUITE_P(Worker, FtpDaemonStall, ::testing::ValuesIn(StallsOfEveryDaemon()),
                         [](const ::testing::TestParamInfo<FtpDaemonStall::ParamType>& info) {
                             return std::string(FtpDaemon::NameOf(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name +
                                    (std::get<2>(info.param) == Ending::Abbruch ? "_Abbruch"
                                                                                : "_Close");
                         });

INSTANTIATE_TEST_SUITE_P(Worker, FtpDaemonDownload, ::testing::ValuesIn(CasesOfEveryDaemon()),
                         [](const ::testing::TestParamInfo<FtpDaemonDownload::ParamType>& info) {
                             return std::string(FtpDaemon::NameOf(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

} // namespace
