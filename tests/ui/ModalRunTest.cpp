// The modal runs around the main window: the keyboard focus coming back to the control that had
// it when the info box or a message box closes, and the main window's own run, which blocks no
// other window of the application.
#include "ControlIds.h"
#include "InfoDialog.h"
#include "MainDialogFixture.h"
#include "MessageBox.h"
#include "ModalHelper.h"
#include "Resource.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QWindow>

#include <atomic>
#include <ostream>
#include <thread>

namespace {

enum class Close { Ok, Escape };

// Closes a shown box, the info box or a message box, the way a user would.
void CloseBox(QWidget* box, Close way) {
    ASSERT_TRUE(QTest::qWaitFor([box] { return QApplication::activeWindow() == box; }));
    QWidget* focused = box->focusWidget();
    ASSERT_NE(focused, nullptr);
    if (way == Close::Ok) {
        QTest::keyClick(focused, Qt::Key_Return);
    } else {
        QTest::keyClick(focused, Qt::Key_Escape);
    }
}

// A worker that runs until the test lets it end.
std::atomic<bool> g_release{false};

UINT HeldWorker(void* param) {
    CDownloadFile* job = static_cast<DownloadParams*>(param)->pJob;
    while (!g_release.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    job->m_bRunning.store(false, std::memory_order_release);
    return 0;
}

class FocusAfterBoxTest : public MainDialogFixture {
protected:
    void TearDown() override {
        g_release.store(true);
        MainDialogFixture::TearDown();
    }

    // Gives `id` the focus; with `running`, after a press of "Laden" has started a worker that
    // runs until the test ends, so that the button reads "Abbruch".
    void FocusOn(int id, bool running) {
        if (running) {
            g_release.store(false);
            dlg.m_job.SetThreadProc(HeldWorker);
            QTest::mouseClick(Item(IDC_LOAD), Qt::LeftButton);
            ASSERT_TRUE(dlg.m_job.m_bRunning.load());
            ASSERT_EQ(dlg.GetDlgItemText(IDC_LOAD), QStringLiteral("Abbruch"));
        }
        Item(id)->setFocus(Qt::MouseFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), Item(id));
    }

    // The focus once the main window is active again after a box.
    QWidget* FocusAfter() {
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg));
        QApplication::processEvents();
        return QApplication::focusWidget();
    }
};

struct FocusCase {
    const char* name;
    int id;
    bool running;
    Close way;
};

const FocusCase kFocusCases[] = {
    {"LadenByOk", IDC_LOAD, false, Close::Ok},
    {"AbbruchByEscape", IDC_LOAD, true, Close::Escape},
    {"CheckBoxByOk", IDC_PASSIVE, false, Close::Ok},
    {"CheckBoxByEscape", IDC_REFERER, false, Close::Escape},
};

void PrintTo(const FocusCase& c, std::ostream* out) {
    *out << c.name;
}

class FocusAfterInfoBox : public FocusAfterBoxTest,
                          public ::testing::WithParamInterface<FocusCase> {};

TEST_P(FocusAfterInfoBox, GoesBackToTheControlThatHadIt) {
    const FocusCase& c = GetParam();
    FocusOn(c.id, c.running);
    test::ModalWatcher watcher([&](QWidget* box) {
        EXPECT_NE(dynamic_cast<CInfoDialog*>(box), nullptr);
        CloseBox(box, c.way);
    });
    dlg.OnSysCommand(IDM_INFO, 0);
    ASSERT_TRUE(watcher.Ran());
    EXPECT_EQ(FocusAfter(), Item(c.id));

    // The key meant for the control reaches it, not the URL field.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(Item<QLineEdit>(IDC_URL)->text(), QString());
    if (c.running) {
        EXPECT_TRUE(dlg.m_job.m_bAbort.load()); // Space pressed "Abbruch"
    }
}

INSTANTIATE_TEST_SUITE_P(Controls, FocusAfterInfoBox, ::testing::ValuesIn(kFocusCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A message box shown from the UI thread, or from a worker through the handoff while the UI
// thread goes on with its events.
class FocusAfterMessageBox
    : public FocusAfterBoxTest,
      public ::testing::WithParamInterface<std::tuple<FocusCase, bool /* from a worker */>> {};

TEST_P(FocusAfterMessageBox, GoesBackToTheControlThatHadIt) {
    const auto& [c, fromWorker] = GetParam();
    FocusOn(c.id, c.running);
    bool shown = false;
    test::ModalWatcher watcher([&](QWidget* box) {
        shown = qobject_cast<QMessageBox*>(box) != nullptr;
        CloseBox(box, c.way);
    });
    if (fromWorker) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            AfxMessageBox("Fehler beim Test");
            done.store(true);
        });
        EXPECT_TRUE(test::WaitFor([&] { return done.load(); }));
        worker.join();
    } else {
        AfxMessageBox("Fehler beim Test");
    }
    ASSERT_TRUE(watcher.Ran());
    EXPECT_TRUE(shown);
    EXPECT_EQ(FocusAfter(), Item(c.id));
}

INSTANTIATE_TEST_SUITE_P(Controls, FocusAfterMessageBox,
                         ::testing::Combine(::testing::ValuesIn(kFocusCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "FromAWorker" : "FromTheUiThread");
                         });

} // namespace

// The application's main window runs in a loop of its own without window modality, so the
// window manager does not mark it modal; the info box it owns is modal over it and disables it.
TEST(MainWindowRunTest, IsNotModalWhileItsInfoBoxIs) {
    struct {
        bool ran = false;
        bool mainWindow = false;
        bool modal = true;
        Qt::WindowModality modality = Qt::ApplicationModal;
        Qt::WindowModality windowModality = Qt::ApplicationModal;
        bool noModalWidget = false;
        bool boxSeen = false;
        Qt::WindowModality boxModality = Qt::NonModal;
        bool ownerDisabledUnderBox = false;
        bool ownerEnabledAfterBox = false;
    } seen;
    test::ModalWatcher watcher([&](QWidget* window) {
        auto* main = dynamic_cast<CMainDialog*>(window);
        ASSERT_NE(main, nullptr);
        seen.ran = true;
        seen.mainWindow = theApp.m_pMainWnd == main;
        seen.modal = main->isModal();
        seen.modality = main->windowModality();
        seen.windowModality = main->windowHandle()->modality();
        seen.noModalWidget = QApplication::activeModalWidget() == nullptr &&
                             QGuiApplication::modalWindow() == nullptr;
        {
            test::ModalWatcher boxWatcher([&](QWidget* box) {
                seen.boxSeen = dynamic_cast<CInfoDialog*>(box) != nullptr;
                seen.boxModality = box->windowHandle()->modality();
                seen.ownerDisabledUnderBox = !main->isEnabled();
                CloseBox(box, Close::Escape);
            });
            main->OnSysCommand(IDM_INFO, 0);
            seen.boxSeen = seen.boxSeen && boxWatcher.Ran();
        }
        seen.ownerEnabledAfterBox = main->isEnabled();
        QTest::keyClick(main->GetDlgItem(IDC_URL), Qt::Key_Escape);
    });
    EXPECT_EQ(theApp.InitInstance(), FALSE); // runs the main window until Escape ends it
    ASSERT_TRUE(seen.ran);
    EXPECT_TRUE(seen.mainWindow);
    EXPECT_FALSE(seen.modal);
    EXPECT_EQ(seen.modality, Qt::NonModal);
    EXPECT_EQ(seen.windowModality, Qt::NonModal);
    EXPECT_TRUE(seen.noModalWidget);
    EXPECT_TRUE(seen.boxSeen);
    EXPECT_EQ(seen.boxModality, Qt::ApplicationModal);
    EXPECT_TRUE(seen.ownerDisabledUnderBox);
    EXPECT_TRUE(seen.ownerEnabledAfterBox);
}
