// Tests: a desktop session of the test's own, in a private temporary folder: a session bus
// (dbus-daemon) with the accessibility bus on it (at-spi2-core's at-spi-bus-launcher), an X
// server (Xvfb) and, where a test asks, a window manager (openbox) or a Wayland compositor
// (weston's desktop shell, drawn into the X server, so that X key presses reach it as a user's
// would, with its protocol log recorded from before the program starts). The program runs in it
// as a user starts it, from a copy in the session's folder (where its downloads land); the
// window is read and driven through the accessibility bus as a screen reader does
// (atspi_probe.py, run by /usr/bin/python3) and by key presses and clicks into the X server
// (xdotool); what the screen shows is read from the X server's pixels.
#pragma once

#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <string>

namespace test {

class SessionBus;

class DesktopSession {
public:
    enum class Display { X11, X11WithOpenbox, Wayland };

    DesktopSession();
    ~DesktopSession(); // stops the program, then everything the session started
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // What of the session's tools this machine lacks, or empty when all are there.
    static std::string Missing(Display display);

    // Starts the buses, the X server and, for Wayland, the compositor; then the program on that
    // display, and waits, bounded, until its window shows on the accessibility bus. False, with
    // the reason in Error(), if any of it fails.
    bool Start(Display display);
    const std::string& Error() const { return m_error; }

    bool ProgramRunning();
    // Everything the program wrote to its standard error so far.
    QString ProgramErrors();
    // The folder the program runs from, which receives its downloads.
    QString ProgramFolder() const;

    // Runs the probe with `arguments` and returns its output lines; a failing probe fails the
    // calling test.
    QStringList Probe(const QStringList& arguments,
                      std::chrono::milliseconds timeout = std::chrono::seconds(120));
    // Starts the probe in the background and waits, bounded, until it prints "ready".
    bool StartProbe(QProcess& probe, const QStringList& arguments);
    // Runs xdotool on the X server with `arguments`; true when it succeeded.
    bool Xdotool(const QStringList& arguments);
    // Runs `program` in the session with `arguments`, bounded; its standard output, or an
    // empty text when it fails.
    QString Run(const QString& program, const QStringList& arguments);
    // The environment of the session's tools: its buses, its X server and its compositor.
    QProcessEnvironment Environment() const;
    // The X server's whole screen as it shows now; a null image if it cannot be read.
    QImage Screen() const;
    // Wayland: the compositor's log of every request and event of every client since before the
    // program started (weston's "proto" debug stream).
    QString CompositorProtocol() const;
    // Opens a window of another program (xmessage), which the window manager makes the active
    // one; it stays until the session ends. False if it does not start.
    bool OpenOtherWindow();

private:
    bool StartDaemon(QProcess& process, const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& environment);

    QTemporaryDir m_dir;
    std::unique_ptr<SessionBus> m_bus;
    QProcess m_launcher;
    QProcess m_xserver;
    QProcess m_compositor;
    QProcess m_compositorLog; // weston-debug writing the protocol log
    QProcess m_windowManager;
    QProcess m_otherWindow;
    QProcess m_program;
    QString m_display;        // ":N"
    QString m_waylandDisplay; // the compositor's socket name, or empty
    QString m_programErrors;
    std::string m_error;
};

} // namespace test
