// The application object: its name from the executable's file name, its start-up running the
// main window modally and ending with it.
#include "MainApp.h"
#include "MainDialog.h"
#include "MessageBoxAnswerer.h"
#include "ModalHelper.h"
#include "Module.h"
#include "Version.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

// Tries the path-to-name rule alone, then through AfxWinInit, which fills theApp's name and help
// path from the module file name, and then runs InitInstance as a whole. The tests share the
// global theApp and the process's module file name, so a test that replaces the name has to
// restore it.
TEST(ApplicationNameTest, IsTheExecutablesFileNameWithoutDirectoryAndExtension) {
    // Just the last extension goes: "/a.b/fetch.tar.gz" gives "fetch.tar", and the dot in the
    // directory does not count. One UTF-8 literal is split because its hex escape would take the
    // following "be" as further digits.
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/usr/bin/Vantrel", "Vantrel"},
        {"/opt/x/Vantrel.exe", "Vantrel"},
        {"/opt/x/Loader.bin", "Loader"},
        {"Vantrel", "Vantrel"},
        {"/a.b/fetch.tar.gz", "fetch.tar"},
        {"/home/u/Mein Tool", "Mein Tool"},
        {"/opt/\xC3\xBC"
         "ber/\xC3\xBC.exe",
         "\xC3\xBC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppNameFromModulePath(c.path), c.name) << c.path;
    }
}

TEST(ApplicationNameTest, CaptionsTheMessageBoxesUnderAnotherFileName) {
    ASSERT_EQ(AfxGetApp(), &theApp);
    AfxWinInit();
    const std::string real = AppNameFromModulePath(GetModuleFileName());
    EXPECT_EQ(theApp.m_pszAppName, real);
    EXPECT_EQ(real, "vantrel_ui_tests");

    SetModuleFileNameForTesting("/srv/tools/Holer.exe");
    AfxWinInit();
    EXPECT_EQ(theApp.m_pszAppName, "Holer");
    EXPECT_EQ(theApp.m_pszHelpFilePath, "/srv/tools/Holer.HLP");
    {
        test::MessageBoxAnswerer answerer;
        AfxMessageBox("Fehler");
        ASSERT_EQ(answerer.Count(), 1u);
        EXPECT_EQ(answerer.Records()[0].request.caption, "Holer");
    }
    // An empty name ends the replacement: AfxWinInit then finds the real executable again, which
    // leaves theApp as it was for later tests.
    SetModuleFileNameForTesting("");
    AfxWinInit();
    EXPECT_EQ(theApp.m_pszAppName, real);
}

TEST(ApplicationTest, InitInstanceRunsTheMainWindowAsMainWindowAndReturnsFalse) {
    bool wasMainWindow = false;
    QString title;
    // Set up before InitInstance, which blocks in the modal loop until the Escape sent here ends
    // it. The main window pointer is compared inside the loop because it is null again afterwards.
    test::ModalWatcher watcher([&](QWidget* window) {
        wasMainWindow =
            theApp.m_pMainWnd == window && dynamic_cast<CMainDialog*>(theApp.m_pMainWnd) != nullptr;
        title = window->windowTitle();
        QTest::keyClick(window, Qt::Key_Escape);
    });
    EXPECT_EQ(theApp.InitInstance(), FALSE);
    EXPECT_TRUE(watcher.Ran());
    EXPECT_TRUE(wasMainWindow);
    EXPECT_EQ(title, QStringLiteral("Vantrel 1.1 - by Keldmar"));
    EXPECT_EQ(theApp.m_pMainWnd, nullptr); // cleared with the window
}

TEST(ApplicationTest, MetadataComesFromTheVersionData) {
    EXPECT_STREQ(kFileVersion, "1.1");
    EXPECT_STREQ(kFileDescription, "Downloadtool");
    EXPECT_STREQ(kProductName, "Vantrel");
    SetApplicationMetadata();
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Vantrel"));
    EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral("1.1"));
}
