#include "WinApp.h"

#include "AppIdentity.h"
#include "MessageBox.h"
#include "Module.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <filesystem>

namespace {
CWinApp* theApplication = nullptr;
const char* givenAppName = nullptr;
} // namespace

CWinApp::CWinApp(const char* appName) {
    givenAppName = appName;
    theApplication = this;
    RegisterAppIdentity(&m_pszAppName, &m_pMainWnd);
}

CWinApp::~CWinApp() {
    if (theApplication == this) {
        theApplication = nullptr;
    }
    UnregisterAppIdentity(&m_pszAppName);
}

int CWinApp::Run() {
    return QApplication::exec();
}

BOOL CWinApp::OnCmdMsg(UINT id) {
    (void)id;
    return FALSE;
}

void CWinApp::OnHelp() {
    // The program ships no help, and Linux has no help engine to ask: the user is told so, as
    // a piece of information.
    AfxMessageBox(kNoHelpText, MB_OK | MB_ICONASTERISK);
}

QIcon CWinApp::LoadIcon(int id) const {
    return AfxLoadIcon(id);
}

CWinApp* AfxGetApp() {
    return theApplication;
}

void AfxWinInit() {
    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        return;
    }
    const std::string modulePath = GetModuleFileName();
    app->m_pszAppName = givenAppName != nullptr && *givenAppName != '\0'
                            ? std::string(givenAppName)
                            : AppNameFromModulePath(modulePath);
    app->m_pszHelpFilePath = std::filesystem::path(modulePath).replace_extension(".HLP").string();
}

int AfxWinMain(int argc, char** argv) {
    // Qt reads options of its own from the command line; the program hands it none.
    int qtArgc = argc > 0 ? 1 : 0;
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication application(qtArgc, qtArgv);
    // Qt's own texts (an edit field's context menu, standard buttons) in German, as the rest of
    // the window, whatever language the desktop speaks.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                     QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(&qtTexts);
    }

    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        return -1;
    }
    AfxWinInit();
    app->InitApplication();
    if (app->InitInstance()) {
        app->Run();
    }
    // A main window still named here is the framework's to destroy; the program has none then.
    app->m_pMainWnd = nullptr;
    return app->ExitInstance();
}

QIcon AfxLoadIcon(int id) {
    QIcon icon;
    const QDir folder(QStringLiteral(":/icons/%1").arg(id));
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
        icon.addFile(folder.filePath(name));
    }
    return icon;
}
