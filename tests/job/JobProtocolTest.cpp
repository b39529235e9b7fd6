// The protocol between the main window and the worker, with the real window and the scripted
// worker: starting, aborting, closing while idle and while a run goes on, a failed thread start,
// and what reaches the worker's copy of the block.
#include "ControlIds.h"
#include "MainDialog.h"
#include "MessageBox.h"
#include "ScriptedWorker.h"
#include "Thread.h"
#include "UiHandoff.h"
#include "WaitFor.h"
#include "WinApp.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <ostream>
#include <thread>

using namespace std::chrono_literals;
using Point = test::ScriptedWorker::Point;

namespace {

const QString kUrl = QStringLiteral("http://127.0.0.1/datei.bin");

class JobProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        dlg.m_job.SetThreadProc(test::ScriptedWorker::ThreadProc);
        ASSERT_TRUE(dlg.Create());
        app.m_pszAppName = "Vantrel";
        app.m_pMainWnd = &dlg;
        dlg.show();
        dlg.SetDlgItemText(IDC_URL, kUrl);
    }

    void TearDown() override {
        worker.Release();
        EXPECT_TRUE(test::WaitFor([this] { return !Running(); }));
        SetThreadStartFailsForTesting(false);
        app.m_pMainWnd = nullptr;
    }

    bool Running() const { return dlg.m_job.m_bRunning.load(std::memory_order_acquire); }
    QString Text(int id) const { return dlg.GetDlgItemText(id); }
    bool Enabled(int id) const { return dlg.GetDlgItem(id)->isEnabled(); }
    void Press() { QTest::mouseClick(dlg.GetDlgItem(IDC_LOAD), Qt::LeftButton); }

    // Starts a run and waits until the worker is held where HoldAt said.
    void StartHeldAt(Point point, int step = 0) {
        worker.HoldAt(point, step);
        Press();
        ASSERT_TRUE(test::WaitFor([this] { return worker.IsHeld(); }));
    }

    bool WaitForEnd() {
        return test::WaitFor([this] { return !Running(); });
    }

    CWinApp app;
    test::ScriptedWorker worker;
    CMainDialog dlg;
};

TEST_F(JobProtocol, ARunShowsItsStepsAndGivesTheIdleLookBack) {
    Press();
    EXPECT_EQ(Text(IDC_LOAD), QStringLiteral("Abbruch"));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(worker.Entries(), 1);
    EXPECT_EQ(worker.StepsShown(), 3);
    EXPECT_EQ(Text(IDC_STATUS), QStringLiteral("Fertig."));
    EXPECT_EQ(Text(IDC_LOAD), QStringLiteral("Laden"));
    EXPECT_TRUE(Enabled(IDC_REFERER));
}

// Presses while a run goes on, also before the worker has even copied its block: each only
// raises the abort flag; the caption stays "Abbruch" and no second worker starts.
struct PressCase {
    const char* name;
    Point hold;
    int step;
    int presses;    // after the one that started the run
    int stepsShown; // by the run, which ends aborted
};

void PrintTo(const PressCase& c, std::ostream* out) {
    *out << c.name;
}

class JobPresses : public JobProtocol, public ::testing::WithParamInterface<PressCase> {};

TEST_P(JobPresses, APressDuringARunOnlyRequestsTheAbort) {
    const PressCase& c = GetParam();
    StartHeldAt(c.hold, c.step);
    for (int i = 0; i < c.presses; ++i) {
        Press();
    }
    EXPECT_TRUE(dlg.m_job.m_bAbort.load());
    EXPECT_TRUE(Running());
    EXPECT_EQ(Text(IDC_LOAD), QStringLiteral("Abbruch"));
    EXPECT_FALSE(Enabled(IDC_REFERER));
    worker.Release();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(worker.Entries(), 1);
    EXPECT_EQ(worker.Ends(), 1);
    EXPECT_EQ(worker.StepsShown(), c.stepsShown);
    EXPECT_EQ(Text(IDC_STATUS), QStringLiteral("Abgebrochen!"));
    EXPECT_EQ(Text(IDC_LOAD), QStringLiteral("Laden"));
    ASSERT_TRUE(worker.LastCopy().has_value());
    EXPECT_EQ(worker.LastCopy()->strUrl, kUrl.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Presses, JobPresses,
    ::testing::Values(PressCase{"OnceDuringATransfer", Point::BeforeStep, 1, 1, 1},
                      PressCase{"ThriceDuringATransfer", Point::BeforeStep, 2, 3, 2},
                      PressCase{"RightAfterLadenBeforeTheWorkerBegins", Point::Entry, 0, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JobProtocol, AStartAfterAnAbortedRunIsNotCutShort) {
    StartHeldAt(Point::BeforeStep, 1);
    Press();
    worker.Release();
    ASSERT_TRUE(WaitForEnd());
    ASSERT_EQ(Text(IDC_STATUS), QStringLiteral("Abgebrochen!"));
    EXPECT_TRUE(dlg.m_job.m_bAbort.load()); // stays raised until the next start

    Press();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(worker.Entries(), 2);
    EXPECT_EQ(worker.StepsShown(), 3);
    EXPECT_EQ(Text(IDC_STATUS), QStringLiteral("Fertig."));
}

TEST_F(JobProtocol, ACloseWhileIdleEndsAtOnce) {
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), IDOK);
    EXPECT_FALSE(dlg.m_job.m_bClosing.load()); // no close request: nothing to wait for
    EXPECT_EQ(worker.Entries(), 0);
}

// A close while a run goes on: the window stays until the worker has ended, and after the close
// request neither the status line nor the button changes, except that a change the worker began
// before the request is still carried out, so that the worker reaches its end.
struct CloseCase {
    const char* name;
    Point hold;
    int step;
    const char* statusAtClose;
    const char* statusAfter;
};

void PrintTo(const CloseCase& c, std::ostream* out) {
    *out << c.name;
}

class JobClose : public JobProtocol, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(JobClose, ACloseDuringARunWaitsForTheWorker) {
    const CloseCase& c = GetParam();
    StartHeldAt(c.hold, c.step);
    ASSERT_EQ(Text(IDC_STATUS), QString::fromUtf8(c.statusAtClose));

    // Looks at the window from the close-wait, then lets the worker go on.
    struct Look {
        bool visible;
        QString status, caption;
    };
    std::optional<Look> duringWait;
    std::atomic<bool> observed{false};
    std::thread observer([&] {
        for (int i = 0; i < 10000 && !dlg.m_job.m_bClosing.load(); ++i) {
            std::this_thread::sleep_for(1ms);
        }
        platform::CallOnUiThread([&] {
            duringWait = Look{dlg.isVisible(), Text(IDC_STATUS), Text(IDC_LOAD)};
        });
        worker.Release();
        observed = true;
    });

    QTest::keyClick(&dlg, Qt::Key_Escape); // returns once the close-wait has ended

    EXPECT_TRUE(test::WaitFor([&] { return observed.load(); }));
    observer.join();
    EXPECT_FALSE(Running());
    EXPECT_EQ(worker.Ends(), 1);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), IDOK);
    ASSERT_TRUE(duringWait.has_value());
    EXPECT_TRUE(duringWait->visible);
    EXPECT_EQ(duringWait->status, QString::fromUtf8(c.statusAtClose));
    EXPECT_EQ(duringWait->caption, QStringLiteral("Abbruch"));
    EXPECT_EQ(Text(IDC_STATUS), QString::fromUtf8(c.statusAfter));
    EXPECT_EQ(Text(IDC_LOAD), QStringLiteral("Abbruch"));
    EXPECT_FALSE(Enabled(IDC_REFERER));
    EXPECT_FALSE(Enabled(IDC_PASSIVE));
}

INSTANTIATE_TEST_SUITE_P(
    Closes, JobClose,
    ::testing::Values(CloseCase{"BetweenTwoSteps", Point::BeforeStep, 1, "Schritt 1", "Schritt 1"},
                      CloseCase{"AfterTheWorkerBeganAChange", Point::ChangeBegun, 1, "Schritt 1",
                                "Schritt 2"},
                      CloseCase{"BeforeTheIdleLook", Point::BeforeEnd, 0, "Fertig.", "Fertig."}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed thread start gives the window its idle look back at once, by the option rule with
// the states of the press, and says so in the status line; the next press starts afresh.
TEST_F(JobProtocol, AFailedThreadStartGivesTheIdleLookBackAndTheNextPressStartsAgain) {
    dlg.CheckDlgButton(IDC_USERAGENT, BST_CHECKED);
    dlg.CheckDlgButton(IDC_ANONYMOUS, BST_CHECKED);
    SetThreadStartFailsForTesting(true);
    Press();
    SetThreadStartFailsForTesting(false);
    EXPECT_FALSE(Running());
    EXPECT_EQ(dlg.m_job.m_pThread, nullptr);
    EXPECT_EQ(worker.Entries(), 0);
    EXPECT_EQ(Text(IDC_LOAD), QStringLiteral("Laden"));
    EXPECT_EQ(Text(IDC_STATUS), QStringLiteral("Download konnte nicht gestartet werden!"));
    for (int id : {IDC_REFERER, IDC_USERAGENT, IDC_ANONYMOUS, IDC_PASSIVE, IDC_USER_LABEL,
                   IDC_PASSWORD_LABEL, IDC_BROWSER, IDC_OS}) {
        EXPECT_TRUE(Enabled(id)) << id;
    }
    for (int id : {IDC_REFERER_TEXT, IDC_USER, IDC_PASSWORD}) {
        EXPECT_FALSE(Enabled(id)) << id;
    }

    const QString otherUrl = QStringLiteral("ftp://127.0.0.1/anderes.bin");
    dlg.SetDlgItemText(IDC_URL, otherUrl);
    Press();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(worker.Entries(), 1);
    ASSERT_TRUE(worker.LastCopy().has_value());
    EXPECT_EQ(worker.LastCopy()->strUrl, otherUrl.toStdString());
    EXPECT_EQ(Text(IDC_LOAD), QStringLiteral("Laden"));
}

// The worker's copy holds the controls as they were at the press, with pJob set by the job
// whatever the window put there; what the user changes during the run does not reach it.
TEST_F(JobProtocol, TheWorkersCopyHoldsTheControlsAtThePress) {
    dlg.CheckDlgButton(IDC_REFERER, BST_CHECKED);
    dlg.SetDlgItemText(IDC_REFERER_TEXT, QStringLiteral("http://127.0.0.1/"));
    dlg.CheckDlgButton(IDC_USERAGENT, BST_CHECKED);
    dlg.SetDlgItemText(IDC_BROWSER, QStringLiteral("Opera 7.20"));
    dlg.SetDlgItemText(IDC_OS, QStringLiteral("Linux"));
    dlg.CheckDlgButton(IDC_PASSIVE, BST_UNCHECKED);
    dlg.SetDlgItemText(IDC_USER, QStringLiteral("anna"));
    dlg.SetDlgItemText(IDC_PASSWORD, QStringLiteral("geheim"));

    StartHeldAt(Point::Entry); // the worker has not copied the block yet
    QTest::keyClicks(dlg.GetDlgItem(IDC_URL), QStringLiteral("/neu"));
    ASSERT_NE(Text(IDC_URL), kUrl);
    worker.Release();
    ASSERT_TRUE(WaitForEnd());

    const std::optional<DownloadParams> copy = worker.LastCopy();
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->pDialog, &dlg);
    EXPECT_EQ(copy->pJob, &dlg.m_job);
    EXPECT_EQ(copy->bReferer, 1);
    EXPECT_EQ(copy->bUserAgent, 1);
    EXPECT_EQ(copy->bAnonymous, 0);
    EXPECT_EQ(copy->bPassive, 0);
    EXPECT_EQ(copy->strUrl, kUrl.toStdString());
    EXPECT_EQ(copy->strReferer, "http://127.0.0.1/");
    EXPECT_EQ(copy->strBrowser, "Opera 7.20");
    EXPECT_EQ(copy->strOs, "Linux");
    EXPECT_EQ(copy->strUser, "anna");
    EXPECT_EQ(copy->strPassword, "geheim");
    EXPECT_EQ(dlg.m_job.m_params.strUrl, kUrl.toStdString());
}

} // namespace
