#include "FtpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <fstream>
#include <sstream>

namespace test {

namespace {

QString RootPath(const QTemporaryDir& dir) {
    return dir.filePath(QStringLiteral("root"));
}

} // namespace

FtpServer::FtpServer() {
    QDir().mkpath(RootPath(m_workDir));
}

FtpServer::~FtpServer() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool FtpServer::Start() {
    if (!m_workDir.isValid()) {
        m_error = "no temporary directory";
        return false;
    }
    const QString portFile = m_workDir.filePath(QStringLiteral("port"));
    const QString script = QStringLiteral(VANTREL_TEST_SUPPORT_DIR "/ftp_server.py");
    m_process.setProgram(QStringLiteral("/usr/bin/python3"));
    m_process.setArguments({script, QStringLiteral("--root"), RootPath(m_workDir),
                            QStringLiteral("--port-file"), portFile, QStringLiteral("--log"),
                            m_workDir.filePath(QStringLiteral("log")), QStringLiteral("--user"),
                            QString::fromUtf8(kUser), QStringLiteral("--password"),
                            QString::fromUtf8(kPassword), QStringLiteral("--user-home"),
                            QString::fromStdString(m_userHome)});
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start();
    if (!m_process.waitForStarted(5000)) {
        m_error = "cannot start /usr/bin/python3: " + m_process.errorString().toStdString();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        QFile file(portFile);
        if (file.open(QIODevice::ReadOnly)) {
            m_port = static_cast<std::uint16_t>(file.readAll().trimmed().toUInt());
            if (m_port != 0) {
                return true;
            }
        }
        if (m_process.state() == QProcess::NotRunning) {
            m_error = "the FTP server ended early (is python3-pyftpdlib installed?)";
            return false;
        }
        QThread::msleep(20);
    }
    m_error = "the FTP server did not listen within 15 seconds";
    return false;
}

std::string FtpServer::Url(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(m_port) + path;
}

void FtpServer::WriteFile(const std::string& relativePath, const std::string& bytes) const {
    const QString path = QDir(RootPath(m_workDir)).filePath(QString::fromStdString(relativePath));
    QDir().mkpath(QFileInfo(path).path());
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string FtpServer::Log() const {
    std::ifstream in(m_workDir.filePath(QStringLiteral("log")).toStdString(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace test
