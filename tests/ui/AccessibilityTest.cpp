// What a screen reader learns of the main window: the names of its fields and lists, and the
// status line's current text, with its changes told coalesced.
#include "ControlIds.h"
#include "MainDialogFixture.h"
#include "StatusText.h"

#include <QAccessible>
#include <QAccessibleInterface>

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
    EXPECT_EQ(iface->role(), QAccessible::StaticText);
    EXPECT_EQ(iface->text(QAccessible::Name), QString());

    int notices = 0;
    QObject::connect(status, &StatusText::accessibleTextChanged, [&] { ++notices; });
    for (int kb = 1; kb <= 200; ++kb) {
        dlg.SetDlgItemText(IDC_STATUS, QStringLiteral("%1 kB").arg(kb));
    }
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("200 kB"));
    EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("200 kB"));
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
    dlg.installEventFilter(&counter);
    status->installEventFilter(&counter);
    status->setText(QString(300, QLatin1Char('x'))); // far wider than the line
    status->setText(QString());
    QCoreApplication::processEvents();
    EXPECT_EQ(layoutRequests, 0);
    EXPECT_EQ(status->geometry(), geometry);
    EXPECT_EQ(status->sizeHint(), hint);
}
