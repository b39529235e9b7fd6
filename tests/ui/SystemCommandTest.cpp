// The system menu and its commands, the info box, and F1 in both dialogs.
#include "ControlIds.h"
#include "InfoDialog.h"
#include "MainDialogFixture.h"
#include "MessageBoxAnswerer.h"
#include "ModalHelper.h"
#include "Module.h"
#include "SystemMenu.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Records what reaches the window's default handling instead of doing it.
class RecordingDialog : public CMainDialog {
public:
    // The base class is not called, so SC_CLOSE or SC_MINIMIZE leaves the window as it was and the
    // tests can go on using it.
    void DefaultSysCommand(UINT nID, std::intptr_t lParam) override {
        defaults.push_back({nID, lParam});
    }
    // Notes the id, then lets the real routing run; a command that is not the info one therefore
    // shows up in both vectors.
    void OnSysCommand(UINT nID, std::intptr_t lParam) override {
        received.push_back(nID);
        CMainDialog::OnSysCommand(nID, lParam);
    }
    std::vector<std::pair<UINT, std::intptr_t>> defaults;
    std::vector<UINT> received;
};

// Runs the command and tells whether it opened the info box (closed again at once by OK).
bool OpensInfoBox(CMainDialog& dlg, UINT id) {
    QString title;
    // The watcher has to exist before the command is sent, because OnSysCommand does not return
    // until the box has been closed from this callback.
    test::ModalWatcher watcher([&](QWidget* box) {
        title = box->windowTitle();
        box->findChild<QPushButton*>()->click();
    });
    dlg.OnSysCommand(id, 0x12345); // a box runs its loop in here
    // Without a box the title stays empty, so it is compared only when the watcher ran.
    EXPECT_TRUE(!watcher.Ran() || title == QString::fromUtf8("Info über Vantrel"));
    return watcher.Ran();
}

} // namespace

using SystemCommandTest = MainDialogFixtureT<RecordingDialog>;

TEST_F(SystemCommandTest, InfoRangeOpensTheBoxAndEverythingElseGoesToTheDefault) {
    std::vector<UINT> ids;
    // Runs past both ends of the info range: 0x000F and 0x0020 must go to the default, 0x0010 to
    // 0x001F must open the box.
    for (UINT id = 0x0000; id <= 0x0020; ++id) {
        ids.push_back(id);
    }
    // The last three ids carry bits above the low 16, which must not count: 0x10010 and 0xABCD001F
    // still open the box, 0x10020 does not.
    for (UINT id : {SC_SIZE, SC_MOVE, SC_MINIMIZE, SC_MAXIMIZE, SC_CLOSE, SC_RESTORE, SC_MOVE | 2u,
                    0x10010u, 0xABCD001Fu, 0x10020u}) {
        ids.push_back(id);
    }
    for (UINT id : ids) {
        SCOPED_TRACE(testing::Message() << std::hex << "id 0x" << id);
        // One dialog serves all the ids, so the record of the previous one has to go before the
        // count below can be 1 or 0.
        dlg.defaults.clear();
        // Drops the high word, then the low four bits: 0xABCD001F becomes 0x001F and then 0x0010,
        // an info command; 0x10020 becomes 0x0020, which is not.
        const bool info = ((id & 0xFFFF) & 0xFFF0) == 0x0010;
        EXPECT_EQ(OpensInfoBox(dlg, id), info);
        if (info) {
            EXPECT_TRUE(dlg.defaults.empty());
        } else {
            ASSERT_EQ(dlg.defaults.size(), 1u);
            EXPECT_EQ(dlg.defaults[0].first, id); // passed on unchanged
            EXPECT_EQ(dlg.defaults[0].second, 0x12345);
        }
        // A modal box disables its owner while it runs; the window must be usable again
        // afterwards.
        EXPECT_TRUE(dlg.isEnabled());
    }
}

TEST_F(SystemCommandTest, MenuHoldsTheStandardEntriesOfAFixedDialogAndInfo) {
    CSystemMenu* menu = dlg.GetSystemMenu();
    ASSERT_NE(menu, nullptr);
    dlg.OpenSystemMenu();
    const struct {
        UINT id;
        const char* text;
        bool enabled;
    } expected[] = {
        {SC_RESTORE, "Wiede&rherstellen", false}, {SC_MOVE, "&Verschieben", true},
        {SC_SIZE, "&Größe ändern", false},        {SC_MINIMIZE, "Mi&nimieren", true},
        {SC_MAXIMIZE, "Ma&ximieren", false},      {0, "", true},
        {SC_CLOSE, "&Schließen\tAlt+F4", true},   {0, "", true},
        {0x0010, "&Info über Vantrel...", true},
    };
    // Stops the test on a different count, since the loop uses the menu's index to read the table.
    ASSERT_EQ(menu->GetMenuItemCount(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < menu->GetMenuItemCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(menu->GetMenuItemID(i), expected[i].id);
        // Id 0 marks a separator in the table; the text and the enabled flag of such a row are not
        // compared.
        EXPECT_EQ(menu->IsSeparator(i), expected[i].id == 0);
        if (expected[i].id != 0) {
            EXPECT_EQ(menu->GetMenuString(i), QString::fromUtf8(expected[i].text));
            EXPECT_EQ(menu->IsEnabled(i), expected[i].enabled);
        }
    }
    menu->menu()->close();
}

TEST_F(SystemCommandTest, EveryEnabledEntrySendsItsCommand) {
    CSystemMenu* menu = dlg.GetSystemMenu();
    // Sets the entries' states without opening the menu; IsEnabled below then decides which
    // commands are expected.
    menu->UpdateForState(false);
    const QList<QAction*> actions = menu->menu()->actions();
    for (int i = 0; i < menu->GetMenuItemCount(); ++i) {
        const UINT id = menu->GetMenuItemID(i);
        // Info is left out because triggering it would start a modal loop with no watcher to end
        // it; the last line of the test covers it.
        if (menu->IsSeparator(i) || id == 0x0010) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << std::hex << "id 0x" << id);
        dlg.received.clear();
        // The action at index i belongs to entry i, separators included. Qt ignores trigger() on a
        // disabled action, so nothing may be received for one.
        actions[i]->trigger();
        EXPECT_EQ(dlg.received, menu->IsEnabled(i) ? std::vector<UINT>{id} : std::vector<UINT>{});
    }
    EXPECT_TRUE(OpensInfoBox(dlg, menu->GetMenuItemID(menu->GetMenuItemCount() - 1)));
}

TEST_F(SystemCommandTest, AltSpaceAndARightClickOutsideTheEditFieldsOpenTheMenu) {
    QMenu* menu = dlg.GetSystemMenu()->menu();
    QTest::keyClick(Item(IDC_URL), Qt::Key_Space, Qt::AltModifier);
    EXPECT_TRUE(test::WaitFor([&] { return menu->isVisible(); }));
    EXPECT_EQ(Item<QLineEdit>(IDC_URL)->text(), QString()); // no space typed
    menu->close();

    const QRect ftpGroup = dlg.MapDialogRect(QRect(12, 98, 252, 46));
    const struct {
        QWidget* target;
        QPoint pos;
        bool opens;
    } cases[] = {
        {&dlg, QPoint(2, dlg.height() - 2), true},           // bare background
        {Item(IDC_USER_LABEL), QPoint(2, 2), true},          // a label is background too
        {&dlg, ftpGroup.bottomLeft() + QPoint(4, -3), true}, // inside a group box
        {Item(IDC_PASSIVE), QPoint(4, Item(IDC_PASSIVE)->height() / 2), true},
        {Item(IDC_LOAD), QPoint(4, 4), true},
        {Item(IDC_URL), QPoint(4, 4), false}, // an edit field has its own menu
    };
    for (const auto& c : cases) {
        const QPoint global = c.target->mapToGlobal(c.pos);
        QWidget* receiver = QApplication::widgetAt(global);
        ASSERT_NE(receiver, nullptr);
        QContextMenuEvent event(QContextMenuEvent::Mouse, receiver->mapFromGlobal(global), global);
        QApplication::sendEvent(receiver, &event);
        EXPECT_EQ(menu->isVisible(), c.opens) << c.target->metaObject()->className();
        menu->close();
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close(); // an edit field's own menu
        }
    }
}

// The context-menu key reaches the focused control as a request for a context menu; Shift+F10
// stands for it. A control without a menu of its own passes the request on to the window.
TEST_F(SystemCommandTest, TheContextMenuKeyAndShiftF10OnAControlWithoutAMenuOpenTheMenu) {
    QMenu* menu = dlg.GetSystemMenu()->menu();
    const struct {
        int id;
        bool opens;
    } cases[] = {{IDC_PASSIVE, true}, {IDC_LOAD, true}, {IDC_URL, false}};
    for (const auto& c : cases) {
        QWidget* control = Item(c.id);
        control->setFocus();
        ASSERT_TRUE(test::WaitFor([&] { return control->hasFocus(); })) << c.id;
        QContextMenuEvent key(QContextMenuEvent::Keyboard, control->rect().center(),
                              control->mapToGlobal(control->rect().center()));
        QApplication::sendEvent(control, &key);
        EXPECT_EQ(menu->isVisible(), c.opens) << c.id;
        menu->close();

        QTest::keyClick(control, Qt::Key_F10, Qt::ShiftModifier);
        EXPECT_EQ(menu->isVisible(), c.opens) << c.id;
        if (!c.opens) {
            // The edit field shows its own menu instead.
            QWidget* popup = QApplication::activePopupWidget();
            EXPECT_NE(qobject_cast<QMenu*>(popup), nullptr);
            EXPECT_NE(popup, menu);
            if (popup != nullptr) {
                popup->close();
            }
        }
        menu->close();
        QTest::keyClick(control, Qt::Key_F10); // F10 alone is no such request
        EXPECT_FALSE(menu->isVisible()) << c.id;
    }
}

TEST_F(SystemCommandTest, DefaultHandlingMinimizesRestoresAndCloses) {
    // A plain window is needed here, since the fixture's dialog only records default commands and
    // would never minimize or close.
    CMainDialog window;
    ASSERT_TRUE(window.Create());
    window.show();
    window.OnSysCommand(SC_MINIMIZE, 0);
    EXPECT_TRUE(window.isMinimized());
    window.OnSysCommand(SC_RESTORE, 0);
    EXPECT_FALSE(window.isMinimized());
    window.OnSysCommand(SC_MAXIMIZE, 0); // a fixed frame stays as it is
    EXPECT_FALSE(window.isMaximized());
    window.OnSysCommand(SC_CLOSE, 0);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.result(), IDOK); // through the close path
}

TEST(InfoBoxTest, LayoutFromItsTemplate) {
    CInfoDialog box;
    ASSERT_TRUE(box.Create());
    EXPECT_EQ(box.windowTitle(), QString::fromUtf8("Info über Vantrel"));
    // The template measures in dialog units; converting the expected values the same way keeps the
    // test independent of the font's pixel size.
    EXPECT_EQ(box.size(), box.MapDialogRect(QRect(0, 0, 235, 54)).size());
    EXPECT_EQ(box.windowFlags() & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_FALSE(box.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_EQ(box.parentWidget(), nullptr);

    auto* ok = qobject_cast<QPushButton*>(box.GetDlgItem(IDOK));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(box.focusWidget(), ok);
    EXPECT_EQ(ok->geometry(), box.MapDialogRect(QRect(178, 7, 50, 16)));

    const QList<QLabel*> labels = box.findChildren<QLabel*>();
    // The labels are told apart only by their order among the box's children, so the count is
    // settled before they are indexed.
    ASSERT_EQ(labels.size(), 3);
    EXPECT_FALSE(labels[0]->pixmap().isNull()); // the icon
    // Only the corner is compared, so the rectangle's zero width and height do not matter.
    EXPECT_EQ(labels[0]->pos(), box.MapDialogRect(QRect(11, 17, 0, 0)).topLeft());
    EXPECT_FALSE(labels[1]->text().isEmpty()); // the author line
    EXPECT_TRUE(labels[2]->text().endsWith(QStringLiteral("@example.org")));
    EXPECT_EQ(labels[2]->pos(), box.MapDialogRect(QRect(42, 36, 0, 0)).topLeft());
    EXPECT_EQ(box.GetSystemMenu()->GetMenuItemCount(), 3); // move, separator, close
}

using InfoBoxRunTest = MainDialogFixture;

TEST_F(InfoBoxRunTest, OpensCentredOverTheDisabledMainWindowAndClosesEveryWay) {
    enum class Way { OkClick, Enter, Escape, CloseBox, SysClose };
    for (Way way : {Way::OkClick, Way::Enter, Way::Escape, Way::CloseBox, Way::SysClose}) {
        SCOPED_TRACE(static_cast<int>(way));
        // The flags start out false, so a callback that gives up early fails the checks after the
        // loop has ended.
        bool ownerDisabled = false;
        bool okHadFocus = false;
        bool transient = false;
        QPoint boxCentre;
        test::ModalWatcher watcher([&](QWidget* widget) {
            auto* box = dynamic_cast<CInfoDialog*>(widget);
            ASSERT_NE(box, nullptr);
            ownerDisabled = !dlg.isEnabled();
            okHadFocus = box->focusWidget() == box->GetDlgItem(IDOK);
            transient = box->windowHandle()->transientParent() == dlg.windowHandle();
            // Has to be read while the box is open; it is compared with the main window's centre
            // after the box has gone.
            boxCentre = box->frameGeometry().center();
            switch (way) {
            case Way::OkClick:
                QTest::mouseClick(box->GetDlgItem(IDOK), Qt::LeftButton);
                break;
            case Way::Enter:
                QTest::keyClick(box->GetDlgItem(IDOK), Qt::Key_Return);
                break;
            case Way::Escape:
                QTest::keyClick(box->GetDlgItem(IDOK), Qt::Key_Escape);
                break;
            case Way::CloseBox:
                box->close();
                break;
            case Way::SysClose:
                box->OnSysCommand(SC_CLOSE, 0);
                break;
            }
        });
        dlg.OnSysCommand(0x0010, 0); // returns once the box has ended
        ASSERT_TRUE(watcher.Ran());
        EXPECT_TRUE(ownerDisabled);
        EXPECT_TRUE(okHadFocus);
        EXPECT_TRUE(transient);
        const QPoint offCentre = boxCentre - dlg.frameGeometry().center();
        // Allows two pixels for rounding, as the centre of an even-sized frame falls between
        // pixels.
        EXPECT_LE(std::abs(offCentre.x()), 2);
        EXPECT_LE(std::abs(offCentre.y()), 2);
        EXPECT_TRUE(dlg.isEnabled());
        // Activation comes back from the window system with a delay, so it is waited for; the next
        // way then starts from an active main window.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST_F(InfoBoxRunTest, F1InEitherDialogSaysInGermanThatThereIsNoHelp) {
    SetModuleFileNameForTesting("/opt/tools/Fetcher.bin");
    AfxWinInit();
    test::MessageBoxAnswerer answerer;

    QTest::keyClick(Item(IDC_URL), Qt::Key_F1, Qt::ShiftModifier); // not the Help key
    QTest::keyClick(Item(IDC_URL), Qt::Key_F1, Qt::ControlModifier);
    EXPECT_EQ(answerer.Count(), 0u);
    QTest::keyClick(Item(IDC_URL), Qt::Key_F1);
    ASSERT_EQ(answerer.Count(), 1u);

    {
        test::ModalWatcher watcher([&](QWidget* box) {
            // After the first help box the main window may take the focus back late; the key
            // must reach the info box once it is the active window.
            EXPECT_TRUE(QTest::qWaitFor([box] { return QApplication::activeWindow() == box; }));
            QTest::keyClick(box->focusWidget(), Qt::Key_F1);
            QTest::keyClick(box->focusWidget(), Qt::Key_Escape);
        });
        dlg.OnSysCommand(0x0010, 0);
        ASSERT_TRUE(watcher.Ran());
    }
    ASSERT_EQ(answerer.Count(), 2u);
    for (const auto& record : answerer.Records()) {
        EXPECT_EQ(record.request.text, "Für dieses Programm gibt es keine Hilfe.");
        EXPECT_EQ(record.request.type & MB_ICONMASK, MB_ICONASTERISK); // information, no warning
        EXPECT_EQ(record.request.caption, "Fetcher");
        EXPECT_TRUE(record.onUiThread);
    }

    SetModuleFileNameForTesting("");
    AfxWinInit();
}
