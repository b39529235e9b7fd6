/*
 * Launches a Python script as a child process and learns its port by polling a file. Start either
 * leaves a nonzero m_port and returns true, or sets m_error and returns false; after a timeout the
 * child is still running, and the destructor ends it.
 */
#include "PythonServer.h"

#include <QFile>
#include <QThread>

#include <utility>

namespace test {

PythonServer::PythonServer(std::string name, Ending ending, std::string endedEarlyHint)
    : m_name(std::move(name)), m_ending(ending), m_endedEarlyHint(std::move(endedEarlyHint)) {}

PythonServer::~PythonServer() {
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    if (m_ending == Ending::CloseInput) {
        // Closing the write channel gives the script end of file on its standard input.
        m_process.closeWriteChannel();
        if (m_process.waitForFinished(5000)) {
            return;
        }
    }
    m_process.kill();
    m_process.waitForFinished(5000);
}

bool PythonServer::Start(const char* script, const QStringList& arguments, const QString& portFile,
                         std::chrono::seconds bound) {
    m_process.setProgram(QStringLiteral("/usr/bin/python3"));
    m_process.setArguments(
        QStringList{QStringLiteral(VANTREL_TEST_SUPPORT_DIR "/") + QString::fromUtf8(script),
                    QStringLiteral("--port-file"), portFile} +
        arguments);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start();
    if (!m_process.waitForStarted(5000)) {
        m_error = "cannot start /usr/bin/python3: " + m_process.errorString().toStdString();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        QFile file(portFile);
        if (file.open(QIODevice::ReadOnly)) {
            // An empty or non-numeric file yields 0, which counts as not ready yet, so the loop
            // reads the file again.
            m_port = static_cast<std::uint16_t>(file.readAll().trimmed().toUInt());
            if (m_port != 0) {
                return true;
            }
        }
        // Looked at after the file, so that a port already written counts even if the process has
        // since ended.
        if (m_process.state() == QProcess::NotRunning) {
            m_error = m_name + " ended early" + m_endedEarlyHint;
            return false;
        }
        QThread::msleep(20);
    }
    m_error = m_name + " did not listen within " + std::to_string(bound.count()) + " seconds";
    return false;
}

} // namespace test
