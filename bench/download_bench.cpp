// bench_download: the whole download path against wget and curl. nginx (started through
// nginx_serve.sh) serves a file of 256 MiB on a loopback port; the real main window on the
// offscreen platform fetches it with the real worker, libcurl, one 512-byte write and one status
// change per chunk into a temporary program directory, and wget and curl fetch the same file to
// disk, in turn, several rounds. Prints each rate, the ratios, the program's peak resident size
// (VmHWM) and how its resident size (VmRSS) grew while it downloaded; as a floor for one write
// per chunk, the rate of dd copying the file in blocks of 512 bytes.
//
//   bench_download [size in MiB] [rounds] [--program-only]
//
// --program-only leaves out wget, curl and dd, for profiling the program alone.
#include "ControlIds.h"
#include "LoopbackFileServer.h"
#include "MainDialog.h"
#include "Module.h"
#include "WinApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A value of /proc/self/status in KiB, such as "VmRSS" or "VmHWM".
long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return -1;
}

// Runs a tool to its end; its seconds, or nothing if it failed.
std::optional<double> TimeTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    const auto start = Clock::now();
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     process.readAllStandardError().constData());
        return std::nullopt;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct ProgramRun {
    double seconds = 0;
    long rssBefore = 0; // KiB, before the button is pressed
    long rssMax = 0;    // KiB, the largest sample while the download ran
    long rssAfter = 0;  // KiB, once the worker has ended
    std::string status; // the status line's last text
};

// Presses "Laden" in the window and serves the UI thread until the worker has ended.
ProgramRun RunProgram(CMainDialog& dialog, const std::string& url) {
    ProgramRun run;
    auto* edit = qobject_cast<QLineEdit*>(dialog.GetDlgItem(IDC_URL));
    auto* button = qobject_cast<QAbstractButton*>(dialog.GetDlgItem(IDC_LOAD));
    edit->setText(QString::fromStdString(url));
    QCoreApplication::processEvents();
    run.rssBefore = StatusKiB("VmRSS");
    run.rssMax = run.rssBefore;
    // The UI thread runs an event loop that sleeps while nothing comes, as the window's own
    // loop does; a timer samples the resident size and notices the worker's end.
    QEventLoop loop;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &loop, [&] {
        run.rssMax = std::max(run.rssMax, StatusKiB("VmRSS"));
        if (!dialog.m_job.m_bRunning.load(std::memory_order_acquire)) {
            loop.quit();
        }
    });
    sampler.start(20);
    const auto start = Clock::now();
    button->click();
    loop.exec();
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    QCoreApplication::processEvents();
    run.rssAfter = StatusKiB("VmRSS");
    run.rssMax = std::max(run.rssMax, run.rssAfter);
    run.status = dialog.GetDlgItemText(IDC_STATUS).toStdString();
    return run;
}

double Rate(std::size_t bytes, double seconds) {
    return static_cast<double>(bytes) / (1 << 20) / seconds;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const bool programOnly = argc > 3 && std::strcmp(argv[3], "--program-only") == 0;
    const std::size_t size = mib << 20;
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    CWinApp app("Vantrel");

    const bench::LoopbackFileServer server(size);
    const fs::path& work = server.Work();
    for (const char* folder : {"program", "tools"}) {
        fs::create_directories(work / folder);
    }
    const fs::path source = server.Source();
    SetModuleFileNameForTesting((work / "program" / "Vantrel").string());

    int result = 0;
    CMainDialog dialog;
    if (!server.Listening()) {
        result = 1;
    } else if (!dialog.Create()) {
        std::fprintf(stderr, "the main window cannot be created\n");
        result = 1;
    } else {
        app.m_pMainWnd = &dialog;
        dialog.show();
        const std::string url = server.Url();
        const QString qurl = QString::fromStdString(url);
        const QString toolFile = QString::fromStdString((work / "tools" / "file.bin").string());
        const fs::path stored = work / "program" / "file.bin";

        double bestProgram = 0;
        double bestWget = 0;
        double bestCurl = 0;
        double bestDd = 0;
        long growthMax = 0;
        for (int round = 0; round < rounds && result == 0; ++round) {
            const ProgramRun run = RunProgram(dialog, url);
            const bool complete = run.status == "Fertig." && bench::SameBytes(stored, source);
            if (programOnly) {
                std::printf("round %d: program %7.1f MiB/s   RSS %ld -> max %ld -> %ld KiB\n",
                            round + 1, Rate(size, run.seconds), run.rssBefore, run.rssMax,
                            run.rssAfter);
                result = complete ? 0 : 1;
                continue;
            }
            const auto wget =
                TimeTool(QStringLiteral("/usr/bin/wget"),
                         {QStringLiteral("-q"), QStringLiteral("-O"), toolFile, qurl});
            const auto curl =
                TimeTool(QStringLiteral("/usr/bin/curl"),
                         {QStringLiteral("-s"), QStringLiteral("-o"), toolFile, qurl});
            const auto dd =
                TimeTool(QStringLiteral("/bin/dd"),
                         {QStringLiteral("if=") + QString::fromStdString(source.string()),
                          QStringLiteral("of=") + toolFile, QStringLiteral("bs=512"),
                          QStringLiteral("status=none")});
            if (!complete || !wget || !curl || !dd) {
                std::fprintf(stderr, "round %d failed (program: \"%s\")\n", round + 1,
                             run.status.c_str());
                result = 1;
                break;
            }
            const double program = Rate(size, run.seconds);
            std::printf("round %d: program %7.1f MiB/s   wget %7.1f   curl %7.1f   dd bs=512 "
                        "%7.1f   RSS %ld -> max %ld -> %ld KiB\n",
                        round + 1, program, Rate(size, *wget), Rate(size, *curl), Rate(size, *dd),
                        run.rssBefore, run.rssMax, run.rssAfter);
            std::fflush(stdout);
            bestProgram = std::max(bestProgram, program);
            bestWget = std::max(bestWget, Rate(size, *wget));
            bestCurl = std::max(bestCurl, Rate(size, *curl));
            bestDd = std::max(bestDd, Rate(size, *dd));
            growthMax = std::max(growthMax, run.rssMax - run.rssBefore);
        }
        if (result == 0 && !programOnly) {
            std::printf("file %zu MiB from nginx on loopback, %d rounds, best of each:\n", mib,
                        rounds);
            std::printf("  program %.1f MiB/s, wget %.1f MiB/s, curl %.1f MiB/s, dd bs=512 "
                        "%.1f MiB/s\n",
                        bestProgram, bestWget, bestCurl, bestDd);
            std::printf("  program/wget %.2f (goal: at least 1.00), program/curl %.2f, "
                        "program/dd %.2f\n",
                        bestProgram / bestWget, bestProgram / bestCurl, bestProgram / bestDd);
            std::printf("  peak resident size (VmHWM) %ld KiB; largest growth of VmRSS over a "
                        "download %ld KiB (goal: under 2048)\n",
                        StatusKiB("VmHWM"), growthMax);
        }
        app.m_pMainWnd = nullptr;
    }
    SetModuleFileNameForTesting({});
    return result;
}
