// The program's entry on the desktop's task bar or dock, reached through the launcher-entry
// signal of the session bus (com.canonical.Unity.LauncherEntry.Update), which task managers and
// docks read to draw a progress bar over the program's entry. Without a session bus, or when
// nobody listens, nothing happens and nothing is printed. UI thread only.
#pragma once

#include <QString>

#include <optional>

namespace platform {

// "application://<desktopFileName>.desktop": how the signal names the program's desktop entry.
QString LauncherEntryAppUri(const QString& desktopFileName);

// Sends one update for `appUri`: progress shown at `progress` (0.0 to 1.0), or hidden when it
// is nothing. Returns whether the update went out.
bool SendLauncherEntryProgress(const QString& appUri, std::optional<double> progress);

} // namespace platform
