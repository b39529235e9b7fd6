// Tests: an X server of a test's own, Debian's Xvfb, in a private temporary folder. The server
// picks a free display number itself (-displayfd) and admits only clients that hold the cookie
// written into that folder; it listens on no TCP port. The destructor stops it.
#pragma once

#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <string>
#include <sys/types.h>

namespace test {

class XvfbDisplay {
public:
    // Whether Xvfb is on the PATH; tests skip without it.
    static bool Installed();

    // Starts the server with one screen of `screen` pixels at 24 bits; bounded. Running() says
    // whether it came up, Error() why not.
    explicit XvfbDisplay(QSize screen = QSize(1600, 1200));
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool Running() const { return m_pid > 0 && !m_display.isEmpty(); }
    const std::string& Error() const { return m_error; }
    // The display's name, ":N".
    const QString& Display() const { return m_display; }
    // `base` with DISPLAY and XAUTHORITY set for this server, and without a Wayland display.
    QProcessEnvironment ClientEnvironment(QProcessEnvironment base) const;

private:
    QTemporaryDir m_folder;
    pid_t m_pid = -1;
    QString m_display;
    std::string m_error;
};

} // namespace test
