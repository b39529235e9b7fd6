// The main window's state after initialisation, its data exchange, the option rule and the
// handlers of the three option check boxes.
#include "ControlIds.h"
#include "DataExchange.h"
#include "MainDialogFixture.h"
#include "SystemMenu.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

using MainDialogTest = MainDialogFixture;

namespace {

QStringList Entries(QComboBox* box) {
    QStringList entries;
    for (int i = 0; i < box->count(); ++i) {
        entries << box->itemText(i);
    }
    return entries;
}

} // namespace

TEST_F(MainDialogTest, InitialState) {
    EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS), QString());
    EXPECT_EQ(QApplication::focusWidget(), Item(IDC_URL));
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_PASSIVE), 1u);
    for (int id : {IDC_REFERER, IDC_USERAGENT, IDC_ANONYMOUS}) {
        EXPECT_EQ(dlg.IsDlgButtonChecked(id), 0u) << id;
    }

    auto* browser = Item<QComboBox>(IDC_BROWSER);
    auto* os = Item<QComboBox>(IDC_OS);
    EXPECT_EQ(browser->currentText(), QStringLiteral("MSIE 6.0"));
    EXPECT_EQ(os->currentText(), QStringLiteral("Windows NT 5.1"));
    EXPECT_FALSE(browser->isEnabled());
    EXPECT_FALSE(os->isEnabled());
    EXPECT_EQ(Entries(browser),
              QStringList({QStringLiteral("MSIE 6.0"), QStringLiteral("Mozilla/4.0"),
                           QStringLiteral("Opera 7.20")}));
    EXPECT_EQ(Entries(os), QStringList({QStringLiteral("Windows NT 5.1"), QStringLiteral("Linux"),
                                        QStringLiteral("UNIX")}));

    EXPECT_EQ(dlg.GetDlgItemText(IDC_REFERER_TEXT), QString());
    EXPECT_FALSE(Item(IDC_REFERER_TEXT)->isEnabled());
    for (int id : {IDC_URL, IDC_USER, IDC_PASSWORD}) {
        EXPECT_EQ(dlg.GetDlgItemText(id), QString()) << id;
        EXPECT_TRUE(Item(id)->isEnabled()) << id;
    }
    EXPECT_EQ(dlg.GetDlgItemText(IDC_LOAD), QStringLiteral("Laden"));

    CSystemMenu* menu = dlg.GetSystemMenu();
    ASSERT_NE(menu, nullptr);
    const int n = menu->GetMenuItemCount();
    ASSERT_GE(n, 2);
    EXPECT_TRUE(menu->IsSeparator(n - 2));
    EXPECT_EQ(menu->GetMenuItemID(n - 1), 0x0010u);
    EXPECT_EQ(menu->GetMenuString(n - 1), QString::fromUtf8("&Info über Vantrel..."));

    // The members mirror the controls after the exchange at the end of initialisation.
    EXPECT_EQ(dlg.m_bPassive, TRUE);
    EXPECT_EQ(dlg.m_strBrowser, QStringLiteral("MSIE 6.0"));
    EXPECT_EQ(dlg.m_strOs, QStringLiteral("Windows NT 5.1"));
    EXPECT_EQ(dlg.m_bReferer, FALSE);
    EXPECT_EQ(dlg.m_bUserAgent, FALSE);
    EXPECT_EQ(dlg.m_bAnonymous, FALSE);
    for (const QString* text :
         {&dlg.m_strUrl, &dlg.m_strStatus, &dlg.m_strReferer, &dlg.m_strUser, &dlg.m_strPassword}) {
        EXPECT_TRUE(text->isEmpty());
    }
    EXPECT_FALSE(dlg.m_job.m_bRunning.load());
}

// The Referer offered is built from the URL's parts as the download uses them: the scheme, the
// host, the port unless it is the default, and the object path up to its last "/", without the
// fragment.
TEST_F(MainDialogTest, RefererIsTheDirectoryOfWhatTheRequestAsksFor) {
    const struct {
        const char* url;
        const char* referer;
    } cases[] = {
        {"ftp://server/pub/file.bin", "ftp://server/pub/"},
        {"http://server", "http://server/"},
        {"http://server:80/d/f.bin", "http://server/d/"},
        {"ftp://server:2121/d/f.bin", "ftp://server:2121/d/"},
        {"http://[::1]:81/d/f.bin", "http://[::1]:81/d/"},
        {"http://host/my dir/f.bin", "http://host/my%20dir/"},
        // the parser rejects it, or the download does not take its scheme
        {"server", ""},
        {"", ""},
        {"x?://a@b/c", ""},
        {"http://a@b:c%40d@host/dir/f.bin", ""},
        {"https://host/d/f.bin", ""},
        // a user name and password before the host are left out, however the URL is written
        {"http://alice:geheim@host/dir/f.bin", "http://host/dir/"},
        {"http:/alice:geheim@host/d/f.bin", "http://host/d/"},
        {"http:///alice:geheim@host/d/f.bin", "http://host/d/"},
        {"ftp://user@server/pub/file.bin", "ftp://server/pub/"},
        {"HTTP://Alice:x@Host:8080/a/b.bin", "http://Host:8080/a/"},
        {" http://alice:geheim@host/f.bin", "http://host/"},
        {"http://alice:geheim@host", "http://host/"},
        {"http://alice:geheim@host?q=1/2", "http://host/?q=1/"},
        // an "@" after the host is no credential
        {"http://host/dir/a@b/f.bin", "http://host/dir/a@b/"},
        {"http://host/f.bin?u=x@y/z", "http://host/f.bin?u=x@y/"},
        // the fragment is no part of the request
        {"http://host#a@b/c", "http://host/"},
        {"http://host/d/f.bin#sec/tion", "http://host/d/"},
        {"http://host/d/f.bin?x=1#a/b", "http://host/d/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        dlg.SetDlgItemText(IDC_URL, QString::fromUtf8(c.url));
        dlg.SetDlgItemText(IDC_REFERER_TEXT, QStringLiteral("typed by the user"));
        QTest::mouseClick(Item(IDC_REFERER), Qt::LeftButton);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_REFERER_TEXT), QString::fromUtf8(c.referer));
        EXPECT_TRUE(Item(IDC_REFERER_TEXT)->isEnabled());

        // Clearing the box empties and disables the field again.
        QTest::mouseClick(Item(IDC_REFERER), Qt::LeftButton);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_REFERER_TEXT), QString());
        EXPECT_FALSE(Item(IDC_REFERER_TEXT)->isEnabled());
    }
}

TEST_F(MainDialogTest, RefererExchangeSnapsComboTextsToTheirEntries) {
    const struct {
        const char* typed;
        const char* browserShown;
        const char* osShown;
    } cases[] = {
        {"moz", "Mozilla/4.0", "moz"},
        {"OPERA", "Opera 7.20", "OPERA"},
        {"lin", "lin", "Linux"},
        {"unix", "unix", "UNIX"},
        {"Netscape", "Netscape", "Netscape"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Item<QComboBox>(IDC_BROWSER)->setEditText(QString::fromUtf8(c.typed));
        Item<QComboBox>(IDC_OS)->setEditText(QString::fromUtf8(c.typed));
        QTest::mouseClick(Item(IDC_REFERER), Qt::LeftButton); // checking it exchanges
        EXPECT_EQ(Item<QComboBox>(IDC_BROWSER)->currentText(), QString::fromUtf8(c.browserShown));
        EXPECT_EQ(Item<QComboBox>(IDC_OS)->currentText(), QString::fromUtf8(c.osShown));
        QTest::mouseClick(Item(IDC_REFERER), Qt::LeftButton); // and so does clearing it
    }
}

TEST_F(MainDialogTest, TypedComboTextStaysAsTypedWhenRead) {
    auto* browser = Item<QComboBox>(IDC_BROWSER);
    QTest::mouseClick(Item(IDC_USERAGENT), Qt::LeftButton);
    ASSERT_TRUE(browser->isEnabled());
    browser->lineEdit()->clear();
    QTest::keyClicks(browser->lineEdit(), QStringLiteral("mo"));
    dlg.UpdateData(TRUE);
    EXPECT_EQ(dlg.m_strBrowser, QStringLiteral("mo"));
}

TEST_F(MainDialogTest, AnonymousLoginFillsAndClearsTheLoginFields) {
    QTest::keyClicks(Item(IDC_USER), QStringLiteral("hans"));
    QTest::keyClicks(Item(IDC_PASSWORD), QStringLiteral("geheim"));
    QTest::mouseClick(Item(IDC_ANONYMOUS), Qt::LeftButton);

    auto* user = Item<QLineEdit>(IDC_USER);
    auto* password = Item<QLineEdit>(IDC_PASSWORD);
    EXPECT_EQ(user->text(), QStringLiteral("Anonymous"));
    EXPECT_EQ(password->text(), CMainDialog::kAnonymousPassword);
    EXPECT_TRUE(CMainDialog::kAnonymousPassword.contains(QLatin1Char('@')));
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal); // shown in clear
    EXPECT_FALSE(user->isEnabled());
    EXPECT_FALSE(password->isEnabled());
    EXPECT_EQ(dlg.m_strUser, QString()); // the members wait for the next exchange

    QTest::mouseClick(Item(IDC_ANONYMOUS), Qt::LeftButton);
    EXPECT_EQ(user->text(), QString());
    EXPECT_EQ(password->text(), QString());
    EXPECT_TRUE(user->isEnabled());
    EXPECT_TRUE(password->isEnabled());
    EXPECT_EQ(dlg.m_editPassword.GetPasswordChar(), QLatin1Char('*'));
    QTest::keyClicks(password, QStringLiteral("abc"));
    EXPECT_EQ(password->displayText(), QStringLiteral("***"));
    EXPECT_EQ(password->text(), QStringLiteral("abc"));
}

TEST_F(MainDialogTest, UserAgentBoxEnablesBothLists) {
    for (bool checked : {true, false}) {
        QTest::mouseClick(Item(IDC_USERAGENT), Qt::LeftButton);
        EXPECT_EQ(dlg.m_bUserAgent, checked ? TRUE : FALSE);
        EXPECT_EQ(Item(IDC_BROWSER)->isEnabled(), checked);
        EXPECT_EQ(Item(IDC_OS)->isEnabled(), checked);
    }
}

TEST_F(MainDialogTest, OptionRuleForEveryStateAndWhileRunning) {
    for (int states = 0; states < 8; ++states) {
        for (BOOL enable : {TRUE, FALSE}) {
            dlg.m_bReferer = (states & 1) != 0;
            dlg.m_bUserAgent = (states & 2) != 0;
            dlg.m_bAnonymous = (states & 4) != 0;
            SCOPED_TRACE(testing::Message()
                         << "referer " << dlg.m_bReferer << " user-agent " << dlg.m_bUserAgent
                         << " anonymous " << dlg.m_bAnonymous << " enable " << enable);
            dlg.EnableOptions(enable);
            const bool on = enable != FALSE;
            EXPECT_EQ(Item(IDC_REFERER_TEXT)->isEnabled(), on && dlg.m_bReferer);
            EXPECT_EQ(Item(IDC_BROWSER)->isEnabled(), on && dlg.m_bUserAgent);
            EXPECT_EQ(Item(IDC_OS)->isEnabled(), on && dlg.m_bUserAgent);
            EXPECT_EQ(Item(IDC_USER)->isEnabled(), on && !dlg.m_bAnonymous);
            EXPECT_EQ(Item(IDC_PASSWORD)->isEnabled(), on && !dlg.m_bAnonymous);
            for (int id : {IDC_REFERER, IDC_USERAGENT, IDC_PASSIVE, IDC_ANONYMOUS,
                           IDC_PASSWORD_LABEL, IDC_USER_LABEL}) {
                EXPECT_EQ(Item(id)->isEnabled(), on) << id;
            }
            // The rule reads the members and leaves the rest of the window alone.
            EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_REFERER), 0u);
            for (int id : {IDC_URL, IDC_LOAD, IDC_STATUS}) {
                EXPECT_TRUE(Item(id)->isEnabled()) << id;
            }
        }
    }
}

TEST_F(MainDialogTest, ExchangeToTheControlsWritesTextOnlyWhereItDiffers) {
    auto* url = Item<QLineEdit>(IDC_URL);
    QTest::keyClicks(url, QStringLiteral("http://host/a"));
    url->setCursorPosition(3);
    dlg.UpdateData(TRUE);
    dlg.UpdateData(FALSE); // the same text: the field keeps its cursor
    EXPECT_EQ(url->cursorPosition(), 3);
    dlg.m_strUrl = QStringLiteral("http://other/");
    dlg.UpdateData(FALSE);
    EXPECT_EQ(url->text(), QStringLiteral("http://other/"));
}
