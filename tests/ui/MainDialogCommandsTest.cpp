// The commands of the main window: "Laden", Enter, and the ways of closing it, idle and while
// a worker runs.
#include "ControlIds.h"
#include "DialogItems.h"
#include "MainDialogFixture.h"
#include "MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <atomic>
#include <thread>

namespace {

// Drives the window with simulated clicks and keys, or by calling its handlers, and then checks
// the control texts and the state of its job, m_job. CountingDialog replaces the plain window in
// the fixture, so that dlg tells how often OK arrived while the base behaviour stays. Tests that
// need a worker under their control install a thread procedure before they start the run. Such a
// procedure has to clear m_bRunning at its end, because closing the window waits for that.
class CountingDialog : public CMainDialog {
public:
    void OnOK() override {
        ++okCount;
        CMainDialog::OnOK();
    }
    int okCount = 0;
};

} // namespace

using MainDialogCommandsTest = MainDialogFixtureT<CountingDialog>;

TEST_F(MainDialogCommandsTest, EnterInAFieldOrOnACheckBoxGivesOkWhichDoesNothing) {
    QTest::mouseClick(Item(IDC_REFERER), Qt::LeftButton);   // so that its field takes focus
    QTest::mouseClick(Item(IDC_USERAGENT), Qt::LeftButton); // and the lists
    const int targets[] = {IDC_URL,       IDC_REFERER_TEXT, IDC_BROWSER, IDC_OS,
                           IDC_USER,      IDC_PASSWORD,     IDC_REFERER, IDC_USERAGENT,
                           IDC_ANONYMOUS, IDC_PASSIVE};
    int expectedOk = 0;
    for (int id : targets) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(testing::Message() << "control " << id << " key " << key);
            QWidget* target = Item(id);
            target->setFocus();
            // A control made of several widgets may give the focus to an inner one, so a focused
            // descendant counts too. Without the focus here, the key below would test another
            // control.
            ASSERT_TRUE(target->hasFocus() || target->isAncestorOf(QApplication::focusWidget()));
            const QString before = dlg.GetDlgItemText(id);
            const UINT checked = dlg.IsDlgButtonChecked(id);
            // Qt reports the main key as Key_Return and the keypad's as Key_Enter with the keypad
            // modifier; both have to arrive as OK.
            QTest::keyClick(QApplication::focusWidget(), key,
                            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            // A running total over 10 controls with 2 keys each: the first key expects 1, the last
            // 20. A key that gave OK twice, or not at all, fails at its own control.
            EXPECT_EQ(dlg.okCount, ++expectedOk);
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_EQ(dlg.GetDlgItemText(id), before);
            EXPECT_EQ(dlg.IsDlgButtonChecked(id), checked);
            EXPECT_EQ(dlg.m_job.m_pThread, nullptr); // no download started
        }
    }
    EXPECT_EQ(Item<QComboBox>(IDC_BROWSER)->count(), 3); // Enter inserted nothing
}

TEST_F(MainDialogCommandsTest, EnterOnTheLoadButtonPressesIt) {
    Item(IDC_LOAD)->setFocus();
    QTest::keyClick(Item(IDC_LOAD), Qt::Key_Return);
    // The button took the key itself, so the dialog saw no OK; the thread pointer shows that the
    // press started a download.
    EXPECT_EQ(dlg.okCount, 0);
    EXPECT_NE(dlg.m_job.m_pThread, nullptr);
}

TEST_F(MainDialogCommandsTest, LoadWithAnEmptyUrlStartsAWorkerWithTheWindowsSettings) {
    QTest::mouseClick(Item(IDC_ANONYMOUS), Qt::LeftButton);
    QTest::mouseClick(Item(IDC_LOAD), Qt::LeftButton);

    ASSERT_NE(dlg.m_job.m_pThread, nullptr);
    // The checks below need the worker to be past its changes to the window, so they wait until it
    // has cleared m_bRunning.
    EXPECT_TRUE(test::WaitFor([this] { return !dlg.m_job.m_bRunning.load(); }));
    const DownloadParams& params = dlg.m_job.m_params;
    EXPECT_EQ(params.pDialog, &dlg);
    EXPECT_EQ(params.pJob, &dlg.m_job);
    EXPECT_EQ(params.strUrl, "");
    EXPECT_EQ(params.bAnonymous, 1);
    EXPECT_EQ(params.bPassive, 1);
    EXPECT_EQ(params.bReferer, 0);
    EXPECT_EQ(params.bUserAgent, 0);
    EXPECT_EQ(params.strBrowser, "MSIE 6.0"); // the list texts go along unused
    EXPECT_EQ(params.strOs, "Windows NT 5.1");
    EXPECT_EQ(params.strUser, "Anonymous");
    EXPECT_EQ(params.strPassword, CMainDialog::kAnonymousPassword.toStdString());

    // The parser rejects the empty text: the worker ends without a status text and gives the
    // window its idle look back, the anonymous login's fields staying disabled.
    EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS), QString());
    EXPECT_EQ(dlg.GetDlgItemText(IDC_LOAD), QStringLiteral("Laden"));
    for (int id : {IDC_REFERER, IDC_USERAGENT, IDC_ANONYMOUS, IDC_PASSIVE, IDC_USER_LABEL,
                   IDC_PASSWORD_LABEL}) {
        EXPECT_TRUE(Item(id)->isEnabled()) << id;
    }
    // The login fields are off because the anonymous box is ticked, the other three because the
    // referer and user agent boxes are not.
    for (int id : {IDC_USER, IDC_PASSWORD, IDC_REFERER_TEXT, IDC_BROWSER, IDC_OS}) {
        EXPECT_FALSE(Item(id)->isEnabled()) << id;
    }
    EXPECT_TRUE(Item(IDC_URL)->isEnabled());
}

TEST_F(MainDialogCommandsTest, ClosingWhileIdleEndsAtOnceWithOneExchange) {
    enum class Way { Escape, CloseBox };
    for (Way way : {Way::Escape, Way::CloseBox}) {
        CMainDialog window;
        ASSERT_TRUE(window.Create());
        window.show();
        window.SetDlgItemText(IDC_URL, QStringLiteral("http://host/file"));
        if (way == Way::Escape) {
            QTest::keyClick(window.GetDlgItem(IDC_URL), Qt::Key_Escape);
        } else {
            window.close();
        }
        EXPECT_FALSE(window.isVisible());
        // Both ways end with IDOK, so Escape does not count as a cancel. The URL was set in the
        // control; finding it in m_strUrl shows that closing copied the fields into the members.
        EXPECT_EQ(window.result(), IDOK);
        EXPECT_EQ(window.m_strUrl, QStringLiteral("http://host/file"));
    }
}

TEST_F(MainDialogCommandsTest, QtsOwnRejectGoesThroughTheClosePath) {
    std::atomic<bool> release{false};
    static std::atomic<bool>* releaseFlag = nullptr;
    releaseFlag = &release;
    // The worker runs until the close path asks it to end, or until the test lets it go.
    dlg.m_job.SetThreadProc([](void* param) -> UINT {
        auto* params = static_cast<DownloadParams*>(param);
        CDownloadFile* job = params->pJob;
        while (!job->m_bClosing.load() && !releaseFlag->load()) {
            std::this_thread::yield();
        }
        job->m_bRunning.store(false, std::memory_order_release);
        return 0;
    });
    dlg.OnBnClickedLoad();
    ASSERT_TRUE(dlg.m_job.m_bRunning.load());

    dlg.reject(); // the close path asks the worker to end and waits for it
    const bool runningAfterReject = dlg.m_job.m_bRunning.load();
    release.store(true); // a worker that no close path ended goes now
    EXPECT_TRUE(dlg.m_job.m_bClosing.load());
    EXPECT_FALSE(runningAfterReject);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), IDOK);
}

// A worker that handed over a change before it saw the close request gets it carried out by
// the close-wait, and so reaches its end.
TEST_F(MainDialogCommandsTest, CloseWaitCarriesOutAChangeTheWorkerHandedOver) {
    static std::atomic<bool> aboutToHandOver{false};
    // A static keeps its value if the test is repeated in one process, and a leftover true would
    // end the loop below before this worker had started.
    aboutToHandOver = false;
    dlg.m_job.SetThreadProc([](void* param) -> UINT {
        const DownloadParams params = *static_cast<DownloadParams*>(param);
        // Set before the change is handed over, because that call blocks until the UI thread
        // serves it. Set afterwards, the flag would never come, as the loop below serves nothing.
        aboutToHandOver.store(true);
        SetDlgItemText(params.pDialog, IDC_STATUS, "12 kB");
        params.pJob->m_bRunning.store(false, std::memory_order_release);
        return 0;
    });
    dlg.OnBnClickedLoad();
    // Nothing here serves the handoff: only the close path does.
    while (!aboutToHandOver.load()) {
        std::this_thread::yield();
    }
    // The change may already be pending or may still be on its way. Either way the worker cannot
    // clear m_bRunning before it has been carried out, so a close that waited without serving
    // calls would hang.
    dlg.OnCancel();
    EXPECT_FALSE(dlg.m_job.m_bRunning.load());
    EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS), QStringLiteral("12 kB"));
    EXPECT_FALSE(dlg.isVisible());
    // Starting the run changed the caption to "Abbruch". This thread procedure does not restore
    // the idle look, and neither does closing.
    EXPECT_EQ(dlg.GetDlgItemText(IDC_LOAD), QStringLiteral("Abbruch"));
}

TEST_F(MainDialogCommandsTest, PressDuringARunRequestsTheAbortOnly) {
    static std::atomic<bool>* abortSeen = nullptr;
    std::atomic<bool> seen{false};
    abortSeen = &seen;
    dlg.m_job.SetThreadProc([](void* param) -> UINT {
        CDownloadFile* job = static_cast<DownloadParams*>(param)->pJob;
        while (!job->m_bAbort.load()) {
            std::this_thread::yield();
        }
        abortSeen->store(true);
        job->m_bRunning.store(false, std::memory_order_release);
        return 0;
    });
    QTest::mouseClick(Item(IDC_LOAD), Qt::LeftButton);
    const auto firstThread = dlg.m_job.m_pThread;
    // While a run is on, the same button asks for the abort. The worker cannot have ended between
    // the two clicks, since it waits for m_bAbort, so this one cannot pass for a fresh start.
    QTest::mouseClick(Item(IDC_LOAD), Qt::LeftButton);
    EXPECT_TRUE(test::WaitFor([&] { return seen.load(); }));
    EXPECT_EQ(dlg.m_job.m_pThread, firstThread); // no second worker
    EXPECT_EQ(dlg.GetDlgItemText(IDC_LOAD), QStringLiteral("Abbruch"));
}
