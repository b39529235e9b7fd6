#include "DesktopSession.h"

#include "SessionBus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <thread>

namespace test {
namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kBusLauncher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
const QString kProbe = QStringLiteral(VANTREL_SESSION_TEST_DIR "/atspi_probe.py");
const QString kWaylandSocket = QStringLiteral("wayland-vantrel");

bool OnPath(const char* program) {
    return !QStandardPaths::findExecutable(QString::fromUtf8(program)).isEmpty();
}

void Stop(QProcess& process) {
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
}

} // namespace

DesktopSession::DesktopSession() = default;

DesktopSession::~DesktopSession() {
    Stop(m_program);
    Stop(m_compositor);
    Stop(m_xserver);
    Stop(m_launcher);
}

std::string DesktopSession::Missing(Display display) {
    std::string missing;
    const auto need = [&](bool there, const char* what) {
        if (!there) {
            missing += missing.empty() ? what : std::string(", ") + what;
        }
    };
    need(OnPath("dbus-daemon"), "dbus-daemon");
    need(QFileInfo(kBusLauncher).isExecutable(), "at-spi-bus-launcher (at-spi2-core)");
    need(OnPath("Xvfb"), "Xvfb (xvfb)");
    need(OnPath("xdotool"), "xdotool");
    need(QProcess::execute(kPython, {QStringLiteral("-c"), QStringLiteral("import pyatspi")}) == 0,
         "pyatspi for /usr/bin/python3 (python3-pyatspi)");
    if (display == Display::Wayland) {
        need(OnPath("weston"), "weston");
        const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
        need(QFileInfo::exists(plugins + QStringLiteral("/platforms/libqwayland-generic.so")),
             "Qt's Wayland platform (qt6-wayland)");
    }
    return missing;
}

bool DesktopSession::StartDaemon(QProcess& process, const QString& program,
                                 const QStringList& arguments,
                                 const QProcessEnvironment& environment) {
    process.setProcessEnvironment(environment);
    process.setProgram(program);
    process.setArguments(arguments);
    process.start();
    if (!process.waitForStarted(10000)) {
        m_error = program.toStdString() + " does not start: " + process.errorString().toStdString();
        return false;
    }
    return true;
}

QProcessEnvironment DesktopSession::Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    if (m_bus) {
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->Address());
    }
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (!m_display.isEmpty()) {
        env.insert(QStringLiteral("DISPLAY"), m_display);
    }
    return env;
}

bool DesktopSession::Start(Display display) {
    if (!m_dir.isValid()) {
        m_error = "cannot make a temporary folder";
        return false;
    }
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_bus = std::make_unique<SessionBus>();
    if (!m_bus->Start()) {
        m_error = m_bus->Error();
        return false;
    }
    if (!StartDaemon(m_launcher, kBusLauncher, {QStringLiteral("--launch-immediately")},
                     Environment())) {
        return false;
    }

    // Xvfb picks a free display itself and names it on its standard output.
    if (!StartDaemon(m_xserver, QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("1280x800x24"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                     Environment())) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!m_xserver.canReadLine()) {
        if (std::chrono::steady_clock::now() >= deadline ||
            m_xserver.state() == QProcess::NotRunning) {
            m_error = "Xvfb names no display: " + m_xserver.readAllStandardError().toStdString();
            return false;
        }
        m_xserver.waitForReadyRead(100);
    }
    m_display = QStringLiteral(":") + QString::fromUtf8(m_xserver.readLine()).trimmed();

    QProcessEnvironment program = Environment();
    // German whatever the desktop speaks: the session speaks English.
    program.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    program.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    // As when a screen reader runs: the toolkit serves the accessibility bus.
    program.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    if (display == Display::Wayland) {
        if (!StartDaemon(m_compositor, QStringLiteral("weston"),
                         {QStringLiteral("--backend=x11-backend.so"),
                          QStringLiteral("--use-pixman"), QStringLiteral("--width=1200"),
                          QStringLiteral("--height=768"), QStringLiteral("--idle-time=0"),
                          QStringLiteral("--socket=") + kWaylandSocket},
                         Environment())) {
            return false;
        }
        const QString socket = QDir(m_dir.path()).filePath(kWaylandSocket);
        const auto up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!QFileInfo::exists(socket)) {
            if (std::chrono::steady_clock::now() >= up ||
                m_compositor.state() == QProcess::NotRunning) {
                m_error = "weston does not come up: " +
                          m_compositor.readAllStandardError().right(2000).toStdString();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        m_waylandDisplay = kWaylandSocket;
        program.insert(QStringLiteral("WAYLAND_DISPLAY"), m_waylandDisplay);
        program.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    } else {
        program.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }

    const QString copy = QDir(m_dir.path()).filePath(QStringLiteral("app/Vantrel"));
    QDir(m_dir.path()).mkpath(QStringLiteral("app"));
    if (!QFile::copy(QStringLiteral(VANTREL_PROGRAM), copy)) {
        m_error = "cannot copy the program";
        return false;
    }
    if (!StartDaemon(m_program, copy, {}, program)) {
        return false;
    }
    const QStringList tree = Probe({QStringLiteral("tree")});
    if (!tree.contains(QStringLiteral("dialog|Vantrel 1.1 - by Keldmar|1|0|1|"))) {
        m_error = "the window does not show on the accessibility bus: " +
                  tree.join(QLatin1Char('\n')).toStdString();
        return false;
    }
    return true;
}

bool DesktopSession::ProgramRunning() {
    // The process's state follows its end only once the end has been looked for.
    m_program.waitForFinished(0);
    return m_program.state() == QProcess::Running;
}

QString DesktopSession::ProgramErrors() {
    m_programErrors += QString::fromUtf8(m_program.readAllStandardError());
    return m_programErrors;
}

QString DesktopSession::ProgramFolder() const {
    return QDir(m_dir.path()).filePath(QStringLiteral("app"));
}

QStringList DesktopSession::Probe(const QStringList& arguments, std::chrono::milliseconds timeout) {
    QProcess probe;
    probe.setProcessEnvironment(Environment());
    probe.start(kPython, QStringList{kProbe} + arguments);
    const bool done = probe.waitForFinished(static_cast<int>(timeout.count()));
    if (!done) {
        probe.kill();
        probe.waitForFinished(5000);
    }
    EXPECT_TRUE(done && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
        << "probe " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
        << probe.readAllStandardError().toStdString();
    return QString::fromUtf8(probe.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool DesktopSession::StartProbe(QProcess& probe, const QStringList& arguments) {
    probe.setProcessEnvironment(Environment());
    probe.start(kPython, QStringList{kProbe} + arguments);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && probe.state() != QProcess::NotRunning) {
        if (probe.canReadLine()) {
            return probe.readLine().trimmed() == "ready";
        }
        probe.waitForReadyRead(100);
    }
    return false;
}

bool DesktopSession::Xdotool(const QStringList& arguments) {
    QProcess tool;
    tool.setProcessEnvironment(Environment());
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

} // namespace test
