#include "MainApp.h"

#include "MainDialog.h"
#include "Version.h"

#include <QCoreApplication>
#include <QGuiApplication>

CMainApp theApp;

CMainApp::CMainApp() : CWinApp(nullptr) {}

CMainApp::~CMainApp() = default;

BOOL CMainApp::OnCmdMsg(UINT id) {
    if (id == ID_HELP) {
        OnHelp();
        return TRUE;
    }
    return CWinApp::OnCmdMsg(id);
}

BOOL CMainApp::InitInstance() {
    // Qt widgets already take the visual style of the running desktop: there are no common
    // controls to initialise.
    CWinApp::InitInstance();
    CMainDialog dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    return FALSE;
}

void SetApplicationMetadata() {
    QCoreApplication::setApplicationName(QString::fromUtf8(kProductName));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(kProductVersion));
    QCoreApplication::setOrganizationName(QString::fromUtf8(kCompanyName));
    QGuiApplication::setDesktopFileName(QString::fromUtf8(kDesktopFileName));
}
