/*
 * Remembers where the application keeps its name and main window rather than their values, so
 * every read sees later changes and those fields must outlive the registration.
 */
#include "AppIdentity.h"

#include "Module.h"

#include <filesystem>

namespace {
const std::string* registeredName = nullptr;
CDialog* const* registeredMainWindow = nullptr;
} // namespace

void RegisterAppIdentity(const std::string* name, CDialog* const* mainWindow) {
    registeredName = name;
    registeredMainWindow = mainWindow;
}

void UnregisterAppIdentity(const std::string* name) {
    // A call with another name field than the registered one changes nothing, so a later
    // registration survives it.
    if (registeredName == name) {
        registeredName = nullptr;
        registeredMainWindow = nullptr;
    }
}

std::string AppCaption() {
    if (registeredName != nullptr && !registeredName->empty()) {
        return *registeredName;
    }
    return AppNameFromModulePath(GetModuleFileName());
}

CDialog* AppMainWindow() {
    return registeredMainWindow != nullptr ? *registeredMainWindow : nullptr;
}

std::string AppNameFromModulePath(const std::string& path) {
    return std::filesystem::path(path).stem().string();
}
