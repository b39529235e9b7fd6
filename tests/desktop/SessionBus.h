// Tests: a session bus of the test's own and a listener on it. SessionBus runs dbus-daemon on a
// private socket in a fresh directory; LauncherEntryListener records every launcher-entry
// update that reaches that bus, and can wait until everything the program's own connection
// has sent so far has arrived.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test {

class SessionBus {
public:
    SessionBus() = default;
    ~SessionBus(); // stops the daemon
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // Starts the daemon and waits, bounded, for its address; false, with the reason in
    // Error(), if it does not come up.
    bool Start();
    const QString& Address() const { return m_address; }
    const std::string& Error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    std::string m_error;
};

class LauncherEntryListener : public QObject {
    Q_OBJECT
public:
    struct Update {
        QString appUri;
        std::optional<double> progress; // the property "progress", if sent
        std::optional<bool> visible;    // the property "progress-visible", if sent
    };

    // Connects to the bus at `address` under a connection of its own and subscribes.
    explicit LauncherEntryListener(const QString& address);
    ~LauncherEntryListener() override;

    bool IsListening() const { return m_listening; }
    std::vector<Update> Updates() const { return m_updates; }
    void Clear() { m_updates.clear(); }
    // Sends a marker through the program's own session-bus connection and waits, bounded,
    // until it has come back here: every update sent before it has arrived by then.
    bool Sync(std::chrono::milliseconds timeout = std::chrono::seconds(10));

public Q_SLOTS:
    void OnUpdate(const QString& appUri, const QVariantMap& properties);
    void OnMarker(int number);

private:
    QDBusConnection m_connection;
    bool m_listening = false;
    std::vector<Update> m_updates;
    int m_markersSent = 0;
    int m_markerSeen = 0;
};

} // namespace test
