// The application object: starts the program, runs the main window modally and ends the
// program when the window ends. There is exactly one, a global in MainApp.cpp.
#pragma once

#include "WinApp.h"

class CMainApp : public CWinApp {
public:
    CMainApp();
    ~CMainApp() override;

    // ID_HELP goes to CWinApp::OnHelp.
    BOOL OnCmdMsg(UINT id) override;
    // Runs the main dialog; returns FALSE so that the program ends with it.
    BOOL InitInstance() override;
};

// The application's metadata (name, version, organisation, desktop entry) for Qt, from
// Version.h. Called by main before the application starts.
void SetApplicationMetadata();

extern CMainApp theApp;
