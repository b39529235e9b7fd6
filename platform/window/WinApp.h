// The application object's base and the process-wide services it gives: the application name
// that captions message boxes, the main window that owns modal boxes, the program's icons, the
// Help command, and the start-up that creates the QApplication and runs InitInstance.
#pragma once

#include "AppIdentity.h"
#include "Types.h"

#include <QIcon>

#include <string>


class CDialog;

// The Help command (F1), and what it tells the user.
inline constexpr UINT ID_HELP = 0xE146;
inline constexpr const char* kNoHelpText = "Für dieses Programm gibt es keine Hilfe.";

class CWinApp {
public:
    // Registers the object as the application; there is at most one at a time.
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitApplication() { return TRUE; }
    virtual BOOL InitInstance() { return TRUE; }
    // The application's own message loop; runs only when InitInstance returns TRUE.
    virtual int Run();
    // Nothing to save: the program keeps no settings.
    virtual int ExitInstance() { return 0; }
    // The application's command map; TRUE when the command was handled. The base handles none.
    virtual BOOL OnCmdMsg(UINT id);
    // The Help command's handler.
    void OnHelp();

    // The icon resource `id` of the program (see AfxLoadIcon).
    QIcon LoadIcon(int id) const;

    std::string m_pszAppName;      // caption of every message box
    std::string m_pszHelpFilePath; // the executable's path with the extension ".HLP"
    CDialog* m_pMainWnd = nullptr; // the main window while it exists
};

// The application object, or null when none exists (as in test programs).
CWinApp* AfxGetApp();

// Sets the application's name (the given one, or else the executable's file name without
// directory and extension) and the help file path, from GetModuleFileName().
void AfxWinInit();

// Creates the QApplication, then AfxWinInit, InitApplication, InitInstance; Run only when
// InitInstance returns TRUE; then ExitInstance, whose result it returns. The arguments besides
// the program's name are not passed on: the command line changes nothing.
int AfxWinMain(int argc, char** argv);

// The program's icon resource `id`: every image under the Qt resource folder ":/icons/<id>/".
QIcon AfxLoadIcon(int id);
