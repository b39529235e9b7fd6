/*
 * Builds a private desktop out of child processes, starts the program in it and lets a test read
 * and drive the result. Start brings the processes up one after another, since each needs what the
 * earlier ones offer, and records what it learns in m_bus, m_display and m_waylandDisplay.
 * Environment turns those members into variables, so a process sees just the parts of the session
 * that were up when it was started. The probe, xdotool and the other tools run with that same
 * environment. A step that fails puts its reason in m_error, and whatever already runs stays up
 * until the destructor.
 */
#include "DesktopSession.h"

#include "SessionBus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <thread>

namespace test {
namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kBusLauncher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
const QString kProbe = QStringLiteral(VANTREL_SESSION_TEST_DIR "/atspi_probe.py");
// A bare name, not a path: the compositor and its clients both look for it in XDG_RUNTIME_DIR,
// which Environment sets to the session's folder.
const QString kWaylandSocket = QStringLiteral("wayland-vantrel");
const QString kProtocolLog = QStringLiteral("weston-protocol.log");

bool OnPath(const char* program) {
    return !QStandardPaths::findExecutable(QString::fromUtf8(program)).isEmpty();
}

// Does nothing for a process that was never started, so the destructor can call it for every
// member however far Start came. A process that ignores the polite request is killed after 5 s.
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

// Clients go before the servers they are connected to: the program before the compositor, and the
// compositor before Xvfb, into which it draws. The bus and then the folder go last, when the
// members are destroyed in reverse order of declaration.
DesktopSession::~DesktopSession() {
    Stop(m_program);
    Stop(m_otherWindow);
    Stop(m_compositorLog);
    Stop(m_compositor);
    Stop(m_windowManager);
    Stop(m_xserver);
    Stop(m_launcher);
}

// Collects every lack instead of stopping at the first, so one skip message names all there is to
// install: without Xvfb and xdotool it reads "Xvfb (xvfb), xdotool".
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
    // Importing the module with the interpreter that later runs the probe is the real test.
    // QProcess::execute returns a negative number if the interpreter cannot start or crashes, so
    // that counts as missing too.
    need(QProcess::execute(kPython, {QStringLiteral("-c"), QStringLiteral("import pyatspi")}) == 0,
         "pyatspi for /usr/bin/python3 (python3-pyatspi)");
    if (display == Display::X11WithOpenbox) {
        need(OnPath("openbox"), "openbox");
        need(OnPath("xprop") && OnPath("xmessage"), "xprop and xmessage (x11-utils)");
    }
    if (display == Display::Wayland) {
        need(OnPath("weston") && OnPath("weston-debug"), "weston");
        // The platform plugin is loaded only at run time, so its absence would otherwise show no
        // earlier than the program's start.
        const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
        need(QFileInfo::exists(plugins + QStringLiteral("/platforms/libqwayland-generic.so")),
             "Qt's Wayland platform (qt6-wayland)");
    }
    return missing;
}

// True means only that the process was launched, not that it serves anything yet, so Start waits
// for a separate sign from each server. The environment is fixed at this point: members set later
// do not reach a process that already runs.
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
    // Values inherited from the desktop that runs the tests would lead the tools to that desktop's
    // accessibility bus and compositor instead of the session's.
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (!m_waylandDisplay.isEmpty()) {
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_waylandDisplay);
    }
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
    // A runtime folder has to be open to its owner alone; Qt, among others, complains about wider
    // permissions.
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
    // Waits for a whole line, not just for some bytes, so a display number that arrives in pieces
    // is not cut short.
    while (!m_xserver.canReadLine()) {
        if (std::chrono::steady_clock::now() >= deadline ||
            m_xserver.state() == QProcess::NotRunning) {
            m_error = "Xvfb names no display: " + m_xserver.readAllStandardError().toStdString();
            return false;
        }
        m_xserver.waitForReadyRead(100);
    }
    // The line "99" with its line break becomes ":99". From here on Environment points at this
    // server.
    m_display = QStringLiteral(":") + QString::fromUtf8(m_xserver.readLine()).trimmed();

    if (display == Display::X11WithOpenbox) {
        if (!StartDaemon(m_windowManager, QStringLiteral("openbox"), {}, Environment())) {
            return false;
        }
        // A window manager names itself on the root window once it manages the screen.
        const auto managing = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Run gives an empty text when xprop fails, which counts as "not yet", like an answer
        // without a window id.
        while (!Run(QStringLiteral("xprop"),
                    {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                    .contains(QStringLiteral("window id"))) {
            if (std::chrono::steady_clock::now() >= managing ||
                m_windowManager.state() == QProcess::NotRunning) {
                m_error = "openbox does not manage the screen: " +
                          m_windowManager.readAllStandardError().right(2000).toStdString();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // A copy taken before the compositor exists, which is why WAYLAND_DISPLAY is added to it
    // separately below. What is inserted here reaches the program alone, not the session's tools.
    QProcessEnvironment program = Environment();
    // German whatever the desktop speaks: the session speaks English.
    program.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    program.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    // As when a screen reader runs: the toolkit serves the accessibility bus.
    program.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    if (display == Display::Wayland) {
        // m_waylandDisplay is still empty here, so weston is given the X server and no Wayland
        // display. The debug option opens the interface through which weston-debug subscribes to
        // the log.
        if (!StartDaemon(m_compositor, QStringLiteral("weston"),
                         {QStringLiteral("--backend=x11-backend.so"),
                          QStringLiteral("--use-pixman"), QStringLiteral("--width=1200"),
                          QStringLiteral("--height=768"), QStringLiteral("--idle-time=0"),
                          QStringLiteral("--debug"), QStringLiteral("--socket=") + kWaylandSocket},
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
        // Set only once the socket exists; from now on the session's tools, weston-debug first,
        // are sent to this compositor.
        m_waylandDisplay = kWaylandSocket;
        // The log begins with weston-debug's own requests once it has subscribed to it.
        const QString log = QDir(m_dir.path()).filePath(kProtocolLog);
        if (!StartDaemon(m_compositorLog, QStringLiteral("weston-debug"),
                         {QStringLiteral("--output"), log, QStringLiteral("proto")},
                         Environment())) {
            return false;
        }
        const auto logging = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // A new QFileInfo each round, because an existing one may keep the size it read before. A
        // file that is not there yet also has size 0.
        while (QFileInfo(log).size() == 0) {
            if (std::chrono::steady_clock::now() >= logging ||
                m_compositorLog.state() == QProcess::NotRunning) {
                m_error = "weston's protocol log does not begin: " +
                          m_compositorLog.readAllStandardError().right(2000).toStdString();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        program.insert(QStringLiteral("WAYLAND_DISPLAY"), m_waylandDisplay);
        program.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    } else {
        // Named outright so that a platform inherited from the outer desktop's environment cannot
        // take its place.
        program.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }

    const QString copy = QDir(m_dir.path()).filePath(QStringLiteral("app/Vantrel"));
    // QFile::copy makes no folders, so this one must exist first. The copy takes over the
    // permissions of the original and so can be executed.
    QDir(m_dir.path()).mkpath(QStringLiteral("app"));
    if (!QFile::copy(QStringLiteral(VANTREL_PROGRAM), copy)) {
        m_error = "cannot copy the program";
        return false;
    }
    if (!StartDaemon(m_program, copy, {}, program)) {
        return false;
    }
    const QStringList tree = Probe({QStringLiteral("tree")});
    // The entry must match a whole output line exactly, so a changed title, role or flag fails the
    // start just as a missing window does.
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
    // Reading empties the process's buffer, so the text is gathered in a member; otherwise a
    // second call would lose what the first returned.
    m_programErrors += QString::fromUtf8(m_program.readAllStandardError());
    return m_programErrors;
}

QString DesktopSession::ProgramFolder() const {
    return QDir(m_dir.path()).filePath(QStringLiteral("app"));
}

// Blocks until the probe ends or the timeout passes. After a failure it still returns whatever was
// printed, so callers may get a partial or empty list.
QStringList DesktopSession::Probe(const QStringList& arguments, std::chrono::milliseconds timeout) {
    QProcess probe;
    probe.setProcessEnvironment(Environment());
    probe.start(kPython, QStringList{kProbe} + arguments);
    const bool done = probe.waitForFinished(static_cast<int>(timeout.count()));
    if (!done) {
        probe.kill();
        probe.waitForFinished(5000);
    }
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method has one to
    // return.
    EXPECT_TRUE(done && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
        << "probe " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
        << probe.readAllStandardError().toStdString();
    return QString::fromUtf8(probe.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The first line decides: anything but "ready" gives false, as does a probe that ends or stays
// silent for 30 s. The process belongs to the caller and may still be running after either result.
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
    // A tool that cannot start or is still busy after 10 s gives false; QProcess kills a running
    // child when it is destroyed.
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

// Meant for commands that end by themselves. An empty result can also come from a command that
// succeeded and printed nothing.
QString DesktopSession::Run(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.setProcessEnvironment(Environment());
    tool.start(program, arguments);
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished(5000);
        return QString();
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        return QString();
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
}

QImage DesktopSession::Screen() const {
    // xcb_connect returns an object even when it fails, so the error is asked for separately, and
    // the object is released either way.
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(
        xcb_connect(m_display.toLocal8Bit().constData(), nullptr), xcb_disconnect);
    if (xcb_connection_has_error(connection.get()) != 0) {
        return QImage();
    }
    // Points into data that the connection owns, so it must not be used after the disconnect.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
    const std::unique_ptr<xcb_get_image_reply_t, void (*)(void*)> reply(
        xcb_get_image_reply(connection.get(),
                            xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                          0, 0, screen->width_in_pixels, screen->height_in_pixels,
                                          ~0U),
                            nullptr),
        std::free);
    // Xvfb's screen is 24 bits deep, each pixel in 32 bits as Qt's RGB32 holds it.
    const int width = screen->width_in_pixels;
    const int height = screen->height_in_pixels;
    // The length check keeps QImage from reading past the reply: a screen of 1280 by 800 needs
    // 1280 * 800 * 4 = 4096000 bytes.
    if (reply == nullptr || reply->depth != 24 ||
        xcb_get_image_data_length(reply.get()) < width * height * 4) {
        return QImage();
    }
    // This QImage only wraps the reply's memory, which is freed on return; copy() gives the caller
    // pixels of its own.
    return QImage(xcb_get_image_data(reply.get()), width, height, width * 4, QImage::Format_RGB32)
        .copy();
}

// Empty when there is no log, as in the X11 sessions. weston-debug may still be writing, so the
// last line can be incomplete.
QString DesktopSession::CompositorProtocol() const {
    QFile log(QDir(m_dir.path()).filePath(kProtocolLog));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// Returns once xmessage is launched, possibly before its window is shown, so a test that needs it
// active must wait for that itself.
bool DesktopSession::OpenOtherWindow() {
    return StartDaemon(m_otherWindow, QStringLiteral("xmessage"),
                       {QStringLiteral("-geometry"), QStringLiteral("+700+100"),
                        QStringLiteral("Ein anderes Programm")},
                       Environment());
}

} // namespace test
