/*
 * Gives a desktop test a session bus apart from the user's own and notes the signals that cross
 * it. Start must succeed before Address has a value to hand to LauncherEntryListener, which takes
 * its signals in OnUpdate and OnMarker. Sync sends through QDBusConnection::sessionBus(), so its
 * marker comes back only if the process's session bus is this same daemon.
 */
#include "SessionBus.h"

#include "WaitFor.h"

#include <QDBusMessage>
#include <QStringList>

#include <array>
#include <chrono>

namespace test {
namespace {

const QString kMarkerPath = QStringLiteral("/org/vantrel/test");
const QString kMarkerInterface = QStringLiteral("org.vantrel.Test");
const QString kMarker = QStringLiteral("Marker");

// A signal that the listener takes, with its slot.
struct Subscription {
    // An empty path matches signals from any object, as the launcher-entry row needs.
    QString path;
    QString interface;
    QString name;
    // Points at the literal that SLOT makes, which lives as long as the program.
    const char* slot;
};

// The constructor and the destructor both walk this list, so each subscription made is also taken
// back with the same arguments.
std::array<Subscription, 2> Subscriptions() {
    return {{{QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
              QStringLiteral("Update"), SLOT(OnUpdate(QString, QVariantMap))},
             {kMarkerPath, kMarkerInterface, kMarker, SLOT(OnMarker(int))}}};
}

} // namespace

SessionBus::~SessionBus() {
    // Members go in reverse order, so the socket's directory is removed after the daemon has
    // ended.
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}

bool SessionBus::Start() {
    if (!m_dir.isValid()) {
        m_error = "cannot make a temporary directory";
        return false;
    }
    const QString listen = QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("bus"));
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    // Without forking the daemon stays the direct child that kill() reaches; descriptor 1 is the
    // standard output read below.
    m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1"),
                           QStringLiteral("--address=") + listen});
    m_daemon.start();
    if (!m_daemon.waitForStarted(10000)) {
        m_error = "dbus-daemon does not start: " + m_daemon.errorString().toStdString();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for a whole line in steps of 100 ms, so that a daemon that dies early is noticed
    // before the ten seconds are over.
    while (!m_daemon.canReadLine()) {
        if (std::chrono::steady_clock::now() >= deadline ||
            m_daemon.state() == QProcess::NotRunning) {
            m_error =
                "dbus-daemon names no address: " + m_daemon.readAllStandardError().toStdString();
            return false;
        }
        m_daemon.waitForReadyRead(100);
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    return !m_address.isEmpty();
}

LauncherEntryListener::LauncherEntryListener(const QString& address)
    : m_connection(
          QDBusConnection::connectToBus(address, QStringLiteral("vantrel-test-listener"))) {
    m_listening = m_connection.isConnected();
    for (const Subscription& s : Subscriptions()) {
        // Once one subscription fails, the rest are skipped and IsListening() stays false.
        m_listening = m_listening &&
                      m_connection.connect(QString(), s.path, s.interface, s.name, this, s.slot);
    }
}

LauncherEntryListener::~LauncherEntryListener() {
    // Ended here first, while the listener is whole: the subscriptions, and Qt's D-Bus watch on
    // the listener's end. The connection's close, which Qt's D-Bus thread carries out after
    // disconnectFromBus, then finds nothing that names the listener.
    for (const Subscription& s : Subscriptions()) {
        m_connection.disconnect(QString(), s.path, s.interface, s.name, this, s.slot);
    }
    QObject::disconnect(this, &QObject::destroyed, nullptr, nullptr);
    QDBusConnection::disconnectFromBus(QStringLiteral("vantrel-test-listener"));
}

void LauncherEntryListener::OnUpdate(const QString& appUri, const QVariantMap& properties) {
    // A property that was not sent leaves its optional empty, distinct from a sent 0 or false.
    Update update;
    update.appUri = appUri;
    if (const auto it = properties.find(QStringLiteral("progress")); it != properties.end()) {
        update.progress = it->toDouble();
    }
    if (const auto it = properties.find(QStringLiteral("progress-visible"));
        it != properties.end()) {
        update.visible = it->toBool();
    }
    m_updates.push_back(update);
}

void LauncherEntryListener::OnMarker(int number) {
    m_markerSeen = number;
}

bool LauncherEntryListener::Sync(std::chrono::milliseconds timeout) {
    QDBusMessage marker = QDBusMessage::createSignal(kMarkerPath, kMarkerInterface, kMarker);
    marker << ++m_markersSent;
    if (!QDBusConnection::sessionBus().send(marker)) {
        return false;
    }
    // Compares with the newest number: if marker 1 timed out and arrives during the next Sync, 1
    // is not 2 and the wait goes on.
    return WaitFor([this] { return m_markerSeen == m_markersSent; }, timeout);
}

} // namespace test
