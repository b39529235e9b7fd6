/*
 * Broadcasts the program's progress as a session-bus signal, with the desktop entry's URI telling
 * listeners which program it belongs to.
 */
#include "LauncherEntry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>

namespace platform {
namespace {

const QString kObjectPath = QStringLiteral("/com/canonical/unity/launcherentry/vantrel");
const QString kInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");
const QString kSignal = QStringLiteral("Update");

} // namespace

QString LauncherEntryAppUri(const QString& desktopFileName) {
    return QStringLiteral("application://") + desktopFileName + QStringLiteral(".desktop");
}

bool SendLauncherEntryProgress(const QString& appUri, std::optional<double> progress) {
    // The connection is made on first use and kept by Qt; without a bus it stays unconnected.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    QVariantMap properties;
    // Without a progress the value goes out as 0.0 and progress-visible as false, which hides the
    // bar; 1.7 would go out as 1.0.
    properties.insert(QStringLiteral("progress"), std::clamp(progress.value_or(0.0), 0.0, 1.0));
    properties.insert(QStringLiteral("progress-visible"), progress.has_value());
    QDBusMessage update = QDBusMessage::createSignal(kObjectPath, kInterface, kSignal);
    update << appUri << properties;
    // True means that the message was queued for the bus, not that a dock received it.
    return bus.send(update);
}

} // namespace platform
