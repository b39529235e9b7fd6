// What message boxes need to know of the application: the name that captions them and the main
// window that owns them. The application object registers its own fields here, so that the
// boxes read them without depending on the application object.
#pragma once

#include <string>

class CDialog;

// Called by the application object on construction, with its name and main-window fields;
// they are read on the UI thread as they stand at each box. Unregistering forgets them.
void RegisterAppIdentity(const std::string* name, CDialog* const* mainWindow);
void UnregisterAppIdentity(const std::string* name);

// The registered name when there is one and it is not empty, else the executable's file name
// without directory and extension.
std::string AppCaption();

// The registered main window, or null.
CDialog* AppMainWindow();

// The executable's file name without directory and extension.
std::string AppNameFromModulePath(const std::string& path);
