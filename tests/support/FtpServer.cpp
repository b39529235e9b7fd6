/*
 * Runs the Python server script as a child through PythonServer and shares only paths with it. The
 * constructor makes the served folder in the temporary directory, Start hands over the paths of
 * that folder, the log and the port file, and WriteFile and Log then work on the same paths
 * directly.
 */
#include "FtpServer.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <chrono>
#include <fstream>
#include <sstream>

namespace test {

namespace {

QString RootPath(const QTemporaryDir& dir) {
    return dir.filePath(QStringLiteral("root"));
}

} // namespace

FtpServer::FtpServer()
    : m_server("the FTP server", PythonServer::Ending::Kill, " (is python3-pyftpdlib installed?)") {
    QDir().mkpath(RootPath(m_workDir));
}

bool FtpServer::Start() {
    if (!m_workDir.isValid()) {
        m_error = "no temporary directory";
        return false;
    }
    // The user's home is read here, so SetUserHome has no effect on a server already started.
    if (!m_server.Start("ftp_server.py",
                        {QStringLiteral("--root"), RootPath(m_workDir), QStringLiteral("--log"),
                         m_workDir.filePath(QStringLiteral("log")), QStringLiteral("--user"),
                         QString::fromUtf8(kUser), QStringLiteral("--password"),
                         QString::fromUtf8(kPassword), QStringLiteral("--user-home"),
                         QString::fromStdString(m_userHome)},
                        m_workDir.filePath(QStringLiteral("port")), std::chrono::seconds(15))) {
        m_error = m_server.Error();
        return false;
    }
    return true;
}

std::string FtpServer::Url(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(Port()) + path;
}

void FtpServer::WriteFile(const std::string& relativePath, const std::string& bytes) const {
    // The path must have no leading slash: QDir::filePath returns an absolute path unchanged,
    // which would write outside the served folder.
    const QString path = QDir(RootPath(m_workDir)).filePath(QString::fromStdString(relativePath));
    QDir().mkpath(QFileInfo(path).path());
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string FtpServer::Log() const {
    // A log that does not exist yet gives an empty string.
    std::ifstream in(m_workDir.filePath(QStringLiteral("log")).toStdString(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace test
