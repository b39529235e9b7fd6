#include "ListeningProcess.h"

#include "LoopbackSockets.h"

#include <QFile>

#include <chrono>

namespace test {

namespace {
constexpr std::chrono::seconds kListenBound{15};
} // namespace

std::string TailOfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    return bytes.right(2000).toStdString();
}

bool ListeningProcess::OnAFreePort(const ListeningProcess& process,
                                   const std::function<bool(std::uint16_t port)>& launchOn) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (launchOn(FreeLoopbackPort())) {
            return true;
        }
        if (process.Running()) {
            return false;
        }
    }
    return false;
}

ListeningProcess::~ListeningProcess() {
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void ListeningProcess::SetChildModifier(const std::function<void()>& modifier) {
    m_process.setChildProcessModifier(modifier);
}

bool ListeningProcess::Launch(const std::string& name, const std::string& program,
                              const QStringList& arguments, const QString& workDir,
                              const QProcessEnvironment& environment, const QString& outputFile,
                              const QStringList& logFiles, std::uint16_t port) {
    const auto output = [&] {
        std::string tails = TailOfFile(outputFile);
        for (const QString& logFile : logFiles) {
            tails += TailOfFile(logFile);
        }
        return tails;
    };
    m_earlyExitCode = -1;
    m_process.setProcessEnvironment(environment);
    m_process.setWorkingDirectory(workDir);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(outputFile);
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.start(QString::fromStdString(program), arguments);
    if (!m_process.waitForStarted(5000)) {
        m_error = "cannot start " + program + ": " + m_process.errorString().toStdString();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kListenBound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ListensOnLoopback(port) && m_process.state() == QProcess::Running) {
            return true;
        }
        if (m_process.waitForFinished(20)) {
            if (m_process.exitStatus() == QProcess::NormalExit) {
                m_earlyExitCode = m_process.exitCode();
            }
            m_error = name + " ended before it listened on port " + std::to_string(port) + ":\n" +
                      output();
            return false;
        }
    }
    m_error = name + " did not listen within " + std::to_string(kListenBound.count()) +
              " seconds:\n" + output();
    return false;
}

} // namespace test
