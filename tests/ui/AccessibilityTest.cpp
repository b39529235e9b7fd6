// What a screen reader learns of the main window: the names of its fields and lists, the status
// line as a status bar with its current text, its changes told coalesced, and the check boxes
// toggled by the accessibility action as by a click.
#include "ControlIds.h"
#include "MainDialogFixture.h"
#include "StatusText.h"

#include <QAccessible>
#include <QAccessibleInterface>

#include <functional>

class AccessibilityTest : public MainDialogFixture {
protected:
    QString Name(int id) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(Item(id));
        return iface != nullptr ? iface->text(QAccessible::Name) : QStringLiteral("<none>");
    }
};

TEST_F(AccessibilityTest, FieldsAndListsAreNamedAfterTheirLabelsOrRoles) {
    const struct {
        int id;
        const char* name;
    } cases[] = {
        {IDC_URL, "URL"},           {IDC_REFERER_TEXT, "Referer"}, {IDC_BROWSER, "Browser"},
        {IDC_OS, "Betriebssystem"}, {IDC_USER, "Benutzer"},        {IDC_PASSWORD, "Passwort"},
        {IDC_REFERER, "Referee"},   {IDC_LOAD, "Laden"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Name(c.id), QString::fromUtf8(c.name)) << c.id;
    }
}

// The offscreen platform has no assistive technology listening, so Qt drops the notices
// themselves; the status line's own signal shows when it sent them.
TEST_F(AccessibilityTest, StatusLineReportsItsCurrentTextAndTellsOfChangesCoalesced) {
    auto* status = Item<StatusText>(IDC_STATUS);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(status);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::StatusBar);
    EXPECT_EQ(iface->text(QAccessible::Name), QString());
    QAccessibleTextInterface* text = iface->textInterface();
    ASSERT_NE(text, nullptr);

    int notices = 0;
    QObject::connect(status, &StatusText::accessibleTextChanged, [&] { ++notices; });
    for (int kb = 1; kb <= 200; ++kb) {
        dlg.SetDlgItemText(IDC_STATUS, QStringLiteral("%1 kB").arg(kb));
    }
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("200 kB"));
    EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("200 kB"));
    EXPECT_EQ(text->characterCount(), 6);
    EXPECT_EQ(text->text(0, 6), QStringLiteral("200 kB"));
    EXPECT_EQ(notices, 0); // none while the burst lasts
    EXPECT_TRUE(test::WaitFor([&] { return notices > 0; }));
    EXPECT_EQ(notices, 1); // one for the whole burst

    dlg.SetDlgItemText(IDC_STATUS, QString::fromUtf8("Fertig."));
    EXPECT_TRUE(test::WaitFor([&] { return notices > 1; }));
    EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8("Fertig."));
    dlg.SetDlgItemText(IDC_STATUS, QString::fromUtf8("Fertig.")); // unchanged: no notice
    QTest::qWait(3 * StatusText::kAccessibleNotifyMs);
    EXPECT_EQ(notices, 2);
}

TEST_F(AccessibilityTest, StatusTextChangesNeverAskTheWindowForALayout) {
    auto* status = Item<StatusText>(IDC_STATUS);
    const QRect geometry = status->geometry();
    const QSize hint = status->sizeHint();
    int layoutRequests = 0;
    struct Counter : QObject {
        int* count;
        explicit Counter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            *count += e->type() == QEvent::LayoutRequest ? 1 : 0;
            return false;
        }
    } counter(&layoutRequests);
    // Whatever showing the window posted is done before the count begins.
    QCoreApplication::processEvents();
    dlg.installEventFilter(&counter);
    status->installEventFilter(&counter);
    status->setText(QString(300, QLatin1Char('x'))); // far wider than the line
    status->setText(QString());
    QCoreApplication::processEvents();
    EXPECT_EQ(layoutRequests, 0);
    EXPECT_EQ(status->geometry(), geometry);
    EXPECT_EQ(status->sizeHint(), hint);
}

// A screen reader or a switch device toggles a check box through its accessibility action,
// without a click: the box's handler runs as for a click, and the dependent controls follow.
TEST_F(AccessibilityTest, TheToggleActionRunsEachCheckBoxsHandler) {
    dlg.SetDlgItemText(IDC_URL, QStringLiteral("http://host/d/f.bin"));
    const auto enabled = [&](int id) { return Item(id)->isEnabled(); };
    const auto text = [&](int id) { return dlg.GetDlgItemText(id); };
    const struct {
        int box;
        std::function<bool()> checkedLook;
        std::function<bool()> clearedLook;
    } cases[] = {
        {IDC_REFERER,
         [&] {
             return enabled(IDC_REFERER_TEXT) &&
                    text(IDC_REFERER_TEXT) == QStringLiteral("http://host/d/");
         },
         [&] { return !enabled(IDC_REFERER_TEXT) && text(IDC_REFERER_TEXT).isEmpty(); }},
        {IDC_USERAGENT, [&] { return enabled(IDC_BROWSER) && enabled(IDC_OS); },
         [&] { return !enabled(IDC_BROWSER) && !enabled(IDC_OS); }},
        {IDC_ANONYMOUS,
         [&] {
             return !enabled(IDC_USER) && text(IDC_USER) == QStringLiteral("Anonymous") &&
                    !enabled(IDC_PASSWORD) && text(IDC_PASSWORD) == CMainDialog::kAnonymousPassword;
         },
         [&] {
             return enabled(IDC_USER) && text(IDC_USER).isEmpty() && enabled(IDC_PASSWORD) &&
                    text(IDC_PASSWORD).isEmpty();
         }},
    };
    for (const auto& c : cases) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(Item(c.box));
        ASSERT_NE(iface, nullptr);
        QAccessibleActionInterface* actions = iface->actionInterface();
        ASSERT_NE(actions, nullptr);
        ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        actions->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_TRUE(iface->state().checked) << c.box;
        EXPECT_TRUE(c.checkedLook()) << c.box;
        actions->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_FALSE(iface->state().checked) << c.box;
        EXPECT_TRUE(c.clearedLook()) << c.box;
    }
}

// The program's own changes of a box's state run no handler.
TEST_F(AccessibilityTest, TheProgramsOwnCheckRunsNoHandler) {
    dlg.SetDlgItemText(IDC_URL, QStringLiteral("http://host/d/f.bin"));
    dlg.CheckDlgButton(IDC_REFERER, BST_CHECKED);
    dlg.CheckDlgButton(IDC_ANONYMOUS, BST_CHECKED);
    EXPECT_FALSE(Item(IDC_REFERER_TEXT)->isEnabled());
    EXPECT_EQ(dlg.GetDlgItemText(IDC_REFERER_TEXT), QString());
    EXPECT_TRUE(Item(IDC_USER)->isEnabled());
    EXPECT_EQ(dlg.GetDlgItemText(IDC_USER), QString());
}
