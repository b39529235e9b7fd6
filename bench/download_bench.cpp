// bench_download: the whole download path beside wget and curl, and the limits beneath it.
// nginx (started through nginx_serve.sh) serves a file of 256 MiB on a loopback port, as it is
// and held to 10^8 and 2 * 10^7 bytes per second. Each case runs the real main window, on the
// offscreen platform or, with DISPLAY set, on that X server, in a child process of this program
// pinned to the case's CPUs from its start, so that every thread of it (the UI thread, Qt's own
// threads, the worker) and everything that reads the affinity mask at start-up sees the
// pinning. For every round the window gets a key press (Return on the focused "Laden" button),
// the real worker fetches the file with libcurl into a temporary program directory, and the time
// runs to the close of that file; wget and curl fetch the same file under the same pinning. Who
// goes first turns from round to round (the program, wget, curl), as the first download of a
// case meets the page cache's write-out at its coldest: in a case beyond the dirty limit, the
// first writer runs at half its rate or less, whichever tool it is. Every file is compared with
// the source byte for byte. Each case prints a table of its rounds (RoundTable) and
// min / median / max:
//   - the rate of each, and the program's rate over the median of wget's;
//   - the same over the median of curl's rates;
//   - CPU time per 10^9 bytes, user and system of all threads: the program's over the download
//     (getrusage in the child, key press to end of the worker), the tools' over their whole run
//     (wait4), and the program's over wget's and curl's medians; the program's context switches
//     per MiB over the download;
//   - how far the program's resident size (VmRSS) grew over a download, its place in the round
//     (1: first) and the page cache's dirty and under write-out MiB as it began;
// and the first round of each beside its median; then a summary against the goals, every case's CPU
// time per GB beside wget's and curl's, the limits under the same pinning (a loop of 512-byte
// write(2) calls, a loop of 256 KiB write(2) calls, and the internet layer's 512-byte pull reads
// alone, as bench_pull_read) and the peak resident size (VmHWM).
//
//   bench_download [size in MiB] [rounds] [--cases LIST] [--cpus A,B] [--program-only]
//                  [--slow-mib N] [--disturbed-mib N] [--large-mib N] [--hog-nice N]
//                  [--idle-hog] [--samples FILE]
//
// LIST is a comma-separated choice of all (unthrottled, all CPUs), pin2 (two CPUs: the first
// two this process may use, unless --cpus names them), pin2-best and pin2-worst (the cheapest
// and the dearest pair by a bare meeting among the first eight usable CPUs, BareMeeting), pin1
// (one CPU, against two bare threads yielding on it), large (pin2's CPUs, a file of --large-mib
// MiB, 3 GiB by default, beyond the page cache's dirty limit, so that the kernel throttles the
// writer while it is written out; served from memory), throttled (100 MB/s, all CPUs),
// throttled20 (20 MB/s, a file of --slow-mib MiB), disturbed (pin2's CPUs with a CPU hog coming
// and going on them, Disturbance, a file of --disturbed-mib MiB) and limits; the default is all
// of them. A pinned case runs nginx on the other CPUs. --program-only leaves out wget, curl and
// the limits, for profiling the program alone. Exits non-zero, with a message, when a tool is
// missing or a download fails.
#include "BareMeeting.h"
#include "ControlIds.h"
#include "Disturbance.h"
#include "HttpConnection.h"
#include "HttpFile.h"
#include "InternetConstants.h"
#include "InternetException.h"
#include "InternetSession.h"
#include "LoopbackFileServer.h"
#include "MainDialog.h"
#include "Module.h"
#include "RoundTable.h"
#include "WinApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kMB = 1e6;
constexpr double kGB = 1e9;
// The pipes between the driver and a child, as the child sees them.
constexpr int kCommandFd = 3;
constexpr int kResultFd = 4;
constexpr auto kDownloadLimit = std::chrono::minutes(10);

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double CpuSeconds(const rusage& usage) {
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double OwnCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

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

// The resident size in KiB (VmRSS), from /proc/self/statm through a descriptor kept open: the
// sampler reads it 50 times a second inside the measured process, whose CPU time it adds to, and
// opening and parsing /proc/self/status each time cost that process about 6 ms a second.
long ResidentKiB() {
    static const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    char text[128];
    const ssize_t n = statm >= 0 ? ::pread(statm, text, sizeof text - 1, 0) : -1;
    if (n <= 0) {
        return StatusKiB("VmRSS");
    }
    text[n] = '\0';
    char* end = nullptr;
    std::strtol(text, &end, 10); // the whole size, then the resident pages
    return std::strtol(end, nullptr, 10) * (::sysconf(_SC_PAGESIZE) / 1024);
}

// "0-3,8" for a CPU set.
std::string Describe(const cpu_set_t& set) {
    std::string text;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) {
            continue;
        }
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) {
            ++last;
        }
        if (!text.empty()) {
            text += ',';
        }
        text += std::to_string(cpu);
        if (last > cpu) {
            text += last == cpu + 1 ? ',' : '-';
            text += std::to_string(last);
        }
        cpu = last;
    }
    return text;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// One line from `fd`, without its newline; nothing at the end of the stream.
std::optional<std::string> ReadLine(int fd) {
    std::string line;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
}

// ---- The child side ----------------------------------------------------------------------

// The moment a file of one name in one directory is closed after writing (inotify's
// IN_CLOSE_WRITE), seen by a thread that sleeps until then.
class CloseWatch {
public:
    CloseWatch(const fs::path& directory, std::string name) : m_name(std::move(name)) {
        m_inotify = ::inotify_init1(IN_CLOEXEC);
        m_stop = ::eventfd(0, EFD_CLOEXEC);
        if (m_inotify < 0 || m_stop < 0 ||
            ::inotify_add_watch(m_inotify, directory.c_str(), IN_CLOSE_WRITE) < 0) {
            std::perror("inotify");
            return;
        }
        m_thread = std::thread([this] { Watch(); });
    }
    ~CloseWatch() {
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(m_stop, &one, sizeof one);
            m_thread.join();
        }
        ::close(m_inotify);
        ::close(m_stop);
    }
    CloseWatch(const CloseWatch&) = delete;
    CloseWatch& operator=(const CloseWatch&) = delete;

    std::optional<Clock::time_point> Closed() const {
        if (!m_closed.load(std::memory_order_acquire)) {
            return std::nullopt;
        }
        return m_when;
    }

private:
    void Watch() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                return;
            }
            if (fds[1].revents != 0) {
                return;
            }
            if (fds[0].revents == 0) {
                continue;
            }
            const auto now = Clock::now();
            const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && m_name == event->name) {
                    m_when = now;
                    m_closed.store(true, std::memory_order_release);
                    return;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    std::string m_name;
    int m_inotify = -1;
    int m_stop = -1;
    std::thread m_thread;
    Clock::time_point m_when;
    std::atomic<bool> m_closed{false};
};

// One download in the window: Return on the focused "Laden" button, then the UI thread is served
// by an event loop that sleeps while nothing comes, as the window's own loop does, until the
// worker has ended. The result line: "ok <seconds> <cpu seconds> <RSS before> <RSS max>
// <RSS after> <HWM> <voluntary> <involuntary>" (KiB; context switches of all threads over the
// download), or "fail <reason>".
std::string DownloadOnce(CMainDialog& dialog, const fs::path& directory) {
    auto* button = qobject_cast<QAbstractButton*>(dialog.GetDlgItem(IDC_LOAD));
    button->setFocus();
    QCoreApplication::processEvents();
    static bool warned = false;
    if (!button->hasFocus() && !warned) {
        warned = true;
        std::fprintf(stderr, "bench_download: the window is not active; the key press goes to "
                             "the \"Laden\" button without the focus\n");
    }
    const CloseWatch watch(directory, "file.bin");
    const long rssBefore = ResidentKiB();
    long rssMax = rssBefore;
    bool timedOut = false;
    QEventLoop loop;
    QTimer sampler;
    const auto start = Clock::now();
    QObject::connect(&sampler, &QTimer::timeout, &loop, [&] {
        rssMax = std::max(rssMax, ResidentKiB());
        // A failure's box waits for the user, whom there is none of: report it and end.
        if (QWidget* modal = QApplication::activeModalWidget()) {
            const auto* box = qobject_cast<QMessageBox*>(modal);
            WriteAll(kResultFd,
                     "fail a box: " +
                         (box != nullptr ? box->text() : modal->windowTitle()).toStdString() +
                         "\n");
            _exit(1);
        }
        if (!dialog.m_job.m_bRunning.load(std::memory_order_acquire)) {
            loop.quit();
        } else if (Clock::now() - start > kDownloadLimit) {
            timedOut = true;
            loop.quit();
        }
    });
    sampler.start(20);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    QTest::keyClick(button, Qt::Key_Return);
    loop.exec();
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const double cpu = CpuSeconds(after) - CpuSeconds(before);
    if (timedOut) {
        return "fail the download did not end within ten minutes";
    }
    QCoreApplication::processEvents();
    const long rssAfter = ResidentKiB();
    rssMax = std::max(rssMax, rssAfter);
    const std::string status = dialog.GetDlgItemText(IDC_STATUS).toStdString();
    if (status != "Fertig.") {
        return "fail the status line ends with \"" + status + "\"";
    }
    // The watch's thread may not have read the close yet where a CPU hog holds its CPU: the run
    // ended, so it comes within moments.
    auto closed = watch.Closed();
    for (int i = 0; !closed && i < 2000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        closed = watch.Closed();
    }
    if (!closed) {
        return "fail the downloaded file was never closed after writing";
    }
    std::ostringstream line;
    line.precision(9);
    line << "ok " << Seconds(*closed - start) << ' ' << cpu << ' ' << rssBefore << ' ' << rssMax
         << ' ' << rssAfter << ' ' << StatusKiB("VmHWM") << ' ' << after.ru_nvcsw - before.ru_nvcsw
         << ' ' << after.ru_nivcsw - before.ru_nivcsw;
    return line.str();
}

// bench_download --child program URL DIRECTORY: the window, one download per "go" line read
// from kCommandFd, one result line each on kResultFd, until the driver closes kCommandFd.
int ChildProgram(int argc, char** argv, const std::string& url, const fs::path& directory) {
    QApplication application(argc, argv);
    CWinApp app("Vantrel");
    SetModuleFileNameForTesting((directory / "Vantrel").string());
    int result = 0;
    {
        CMainDialog dialog;
        if (!dialog.Create()) {
            WriteAll(kResultFd, "fail the main window cannot be created\n");
            result = 1;
        } else {
            app.m_pMainWnd = &dialog;
            dialog.show();
            dialog.activateWindow();
            if (!QTest::qWaitForWindowActive(&dialog, 5000)) {
                std::fprintf(stderr, "bench_download: the main window did not become active\n");
            }
            qobject_cast<QLineEdit*>(dialog.GetDlgItem(IDC_URL))
                ->setText(QString::fromStdString(url));
            QCoreApplication::processEvents();
            while (const auto command = ReadLine(kCommandFd)) {
                if (*command != "go") {
                    break;
                }
                if (!WriteAll(kResultFd, DownloadOnce(dialog, directory) + "\n")) {
                    result = 1;
                    break;
                }
            }
            app.m_pMainWnd = nullptr;
        }
    }
    SetModuleFileNameForTesting({});
    return result;
}

// Writes `bytes` to `path` in write(2) calls of `block` bytes, closing it at the end.
std::string WriteLoop(const fs::path& path, std::size_t bytes, std::size_t block) {
    std::vector<char> buffer(block, 'x');
    const double cpuBefore = OwnCpuSeconds();
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::string("fail open: ") + std::strerror(errno);
    }
    for (std::size_t done = 0; done < bytes;) {
        const ssize_t n = ::write(fd, buffer.data(), std::min(block, bytes - done));
        if (n <= 0) {
            ::close(fd);
            return std::string("fail write: ") + std::strerror(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        return std::string("fail close: ") + std::strerror(errno);
    }
    std::ostringstream line;
    line.precision(9);
    line << "ok " << Seconds(Clock::now() - start) << ' ' << OwnCpuSeconds() - cpuBefore;
    return line.str();
}

// The internet layer's pull reads of the whole file in reads of 512 bytes, the worker's chunk.
std::string PullReads(std::uint16_t port, const std::string& object, std::size_t bytes) {
    try {
        const double cpuBefore = OwnCpuSeconds();
        const auto start = Clock::now();
        CInternetSession session("Vantrel 1.1");
        auto connection = session.GetHttpConnection("127.0.0.1", port);
        auto file = connection->OpenRequest(HTTP_VERB_GET, object);
        file->SendRequest();
        char buffer[512];
        std::size_t total = 0;
        while (const UINT n = file->Read(buffer, sizeof buffer)) {
            total += n;
        }
        file->Close();
        const double seconds = Seconds(Clock::now() - start);
        const double cpu = OwnCpuSeconds() - cpuBefore;
        connection->Close();
        session.Close();
        if (total != bytes) {
            return "fail the layer read " + std::to_string(total) + " bytes of " +
                   std::to_string(bytes);
        }
        std::ostringstream line;
        line.precision(9);
        line << "ok " << seconds << ' ' << cpu;
        return line.str();
    } catch (const CInternetException& e) {
        std::string message;
        e.GetErrorMessage(message);
        return "fail internet failure " + std::to_string(e.m_dwError) + ": " + message;
    }
}

int Child(int argc, char** argv) {
    const std::string kind = argv[2];
    if (kind == "program" && argc == 5) {
        return ChildProgram(argc, argv, argv[3], argv[4]);
    }
    std::string line = "fail bad child arguments";
    if ((kind == "write512" || kind == "write256k") && argc == 5) {
        line = WriteLoop(argv[3], std::strtoull(argv[4], nullptr, 10),
                         kind == "write512" ? 512 : 256 << 10);
    } else if (kind == "pull" && argc == 6) {
        line = PullReads(static_cast<std::uint16_t>(std::atoi(argv[3])), argv[5],
                         std::strtoull(argv[4], nullptr, 10));
    }
    return WriteAll(kResultFd, line + "\n") && line.rfind("ok", 0) == 0 ? 0 : 1;
}

// ---- The driver side ---------------------------------------------------------------------

struct Measure {
    double seconds = 0;
    double cpu = 0;       // user + system, seconds
    double voluntary = 0; // context switches
    double involuntary = 0;
};

// Starts `arguments` pinned to `cpus` (when given), with `commands` as its kCommandFd and
// `results` as its kResultFd (when not -1). The driver has no other threads, so fork is safe.
pid_t Spawn(const std::vector<std::string>& arguments, const cpu_set_t* cpus, int commands,
            int results) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (cpus != nullptr && ::sched_setaffinity(0, sizeof *cpus, cpus) != 0) {
            _exit(126);
        }
        // Moved out of the way first, so that neither lands on the other's place; dup2 leaves
        // the copies open across exec.
        const int commandCopy = commands >= 0 ? ::fcntl(commands, F_DUPFD_CLOEXEC, 10) : -1;
        const int resultCopy = results >= 0 ? ::fcntl(results, F_DUPFD_CLOEXEC, 10) : -1;
        if ((commands >= 0 && (commandCopy < 0 || ::dup2(commandCopy, kCommandFd) < 0)) ||
            (results >= 0 && (resultCopy < 0 || ::dup2(resultCopy, kResultFd) < 0))) {
            _exit(126);
        }
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// A tool running in a process of its own; Ended() becomes readable when it exits (the tool
// holds the pipe's other end without knowing it).
class ToolRun {
public:
    ToolRun(const std::vector<std::string>& arguments, const cpu_set_t* cpus)
        : m_name(arguments[0]), m_start(Clock::now()) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            std::perror("pipe2");
            return;
        }
        m_pid = Spawn(arguments, cpus, -1, ends[1]);
        ::close(ends[1]);
        m_ended = ends[0];
    }
    ~ToolRun() { ::close(m_ended); }
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;

    int Ended() const { return m_ended; }

    // Its time from start to exit and its CPU time, or nothing if it failed.
    std::optional<Measure> Finish() {
        int status = 0;
        rusage usage{};
        if (m_pid < 0 || ::wait4(m_pid, &status, 0, &usage) != m_pid) {
            std::fprintf(stderr, "bench_download: %s cannot be run\n", m_name.c_str());
            return std::nullopt;
        }
        const double seconds = Seconds(Clock::now() - m_start);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "bench_download: %s failed (status %d)\n", m_name.c_str(), status);
            return std::nullopt;
        }
        return Measure{seconds, CpuSeconds(usage), static_cast<double>(usage.ru_nvcsw),
                       static_cast<double>(usage.ru_nivcsw)};
    }

private:
    std::string m_name;
    Clock::time_point m_start;
    pid_t m_pid = -1;
    int m_ended = -1;
};

std::optional<Measure> RunTool(const std::vector<std::string>& arguments, const cpu_set_t* cpus) {
    ToolRun run(arguments, cpus);
    return run.Finish();
}

// Parses "ok <numbers...>"; reports a "fail ..." line or a missing one.
std::optional<std::vector<double>> ParseResult(const std::optional<std::string>& line,
                                               const char* what, std::size_t count) {
    if (!line) {
        std::fprintf(stderr, "bench_download: %s ended without a result\n", what);
        return std::nullopt;
    }
    if (line->rfind("ok ", 0) != 0) {
        std::fprintf(stderr, "bench_download: %s: %s\n", what, line->c_str());
        return std::nullopt;
    }
    std::istringstream in(line->substr(3));
    std::vector<double> values(count);
    for (double& value : values) {
        if (!(in >> value)) {
            std::fprintf(stderr, "bench_download: %s: unreadable result \"%s\"\n", what,
                         line->c_str());
            return std::nullopt;
        }
    }
    return values;
}

bool Reap(pid_t pid, const char* what) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_download: %s ended with status %d\n", what, status);
        return false;
    }
    return true;
}

// What the program's child reports per download.
struct ProgramRun {
    double seconds, cpu, rssBefore, rssMax, rssAfter, hwm, voluntary, involuntary;
};

// The program in a child of its own, pinned; one download per Start() and Finish().
class ProgramChild {
public:
    ProgramChild(const std::string& self, const std::string& url, const fs::path& directory,
                 const cpu_set_t* cpus) {
        int commands[2];
        int results[2];
        if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(results, O_CLOEXEC) != 0) {
            std::perror("pipe2");
            return;
        }
        m_pid = Spawn({self, "--child", "program", url, directory.string()}, cpus, commands[0],
                      results[1]);
        ::close(commands[0]);
        ::close(results[1]);
        m_commands = commands[1];
        m_results = results[0];
    }
    ~ProgramChild() { End(); }
    ProgramChild(const ProgramChild&) = delete;
    ProgramChild& operator=(const ProgramChild&) = delete;

    // Presses the key; the result arrives on Results().
    bool Start() {
        if (m_pid < 0 || !WriteAll(m_commands, "go\n")) {
            std::fprintf(stderr, "bench_download: the program's process cannot be started\n");
            return false;
        }
        return true;
    }
    int Results() const { return m_results; }
    std::optional<ProgramRun> Finish() {
        const auto values = ParseResult(ReadLine(m_results), "the program", 8);
        if (!values) {
            return std::nullopt;
        }
        const std::vector<double>& v = *values;
        return ProgramRun{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
    }

    bool End() {
        if (m_pid < 0) {
            return false;
        }
        ::close(m_commands);
        ::close(m_results);
        const bool ended = Reap(m_pid, "the program's process");
        m_pid = -1;
        return ended;
    }

private:
    pid_t m_pid = -1;
    int m_commands = -1;
    int m_results = -1;
};

// A limit in a child of its own, pinned.
std::optional<Measure> RunLimit(const std::vector<std::string>& arguments, const cpu_set_t* cpus,
                                const char* what) {
    int results[2];
    if (::pipe2(results, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        return std::nullopt;
    }
    const pid_t pid = Spawn(arguments, cpus, -1, results[1]);
    ::close(results[1]);
    const auto line = ReadLine(results[0]);
    ::close(results[0]);
    const bool ended = pid > 0 && Reap(pid, what);
    const auto values = ParseResult(line, what, 2);
    if (!ended || !values) {
        return std::nullopt;
    }
    return Measure{(*values)[0], (*values)[1], 0, 0};
}

using bench::Fixed;
using bench::Median;
using bench::Pad;

// The kernel's dirty thresholds (background write-out, throttling of writers) in MiB, and the
// settings they come from.
std::string DirtyLimits() {
    const auto value = [](const std::string& file, const std::string& key) -> long {
        std::ifstream in(file);
        std::string name;
        long number = -1;
        if (key.empty()) {
            in >> number;
            return number;
        }
        while (in >> name >> number) {
            if (name == key) {
                return number;
            }
        }
        return -1;
    };
    const long page = ::sysconf(_SC_PAGESIZE);
    const long background = value("/proc/vmstat", "nr_dirty_background_threshold");
    const long limit = value("/proc/vmstat", "nr_dirty_threshold");
    std::ostringstream text;
    text << "background " << background * page / (1 << 20) << " MiB, throttling "
         << limit * page / (1 << 20) << " MiB (vm.dirty_background_ratio "
         << value("/proc/sys/vm/dirty_background_ratio", "") << ", vm.dirty_ratio "
         << value("/proc/sys/vm/dirty_ratio", "") << ")";
    return text.str();
}

// The page cache's bytes that are dirty or being written out, in MiB (/proc/meminfo).
double DirtyMiB() {
    std::ifstream in("/proc/meminfo");
    std::string name;
    double kib = 0;
    double total = 0;
    std::string unit;
    while (in >> name >> kib >> unit) {
        if (name == "Dirty:" || name == "Writeback:") {
            total += kib;
        }
    }
    return total / 1024;
}

// "first round 390.2, median 858.1 (the program went first)": a round that stands out because it
// came first shows beside the rest.
std::string FirstRound(const std::vector<double>& rates, const std::string& first) {
    if (rates.empty()) {
        return "-";
    }
    return Fixed(rates.front(), 1) + ", median " + Fixed(Median(rates), 1) + " MB/s" + first;
}

double Worst(const std::vector<double>& values) {
    return values.empty() ? NAN : *std::min_element(values.begin(), values.end());
}

struct Figures {
    std::vector<double> program, programCpu, wget, wgetCpu, curl, curlCpu;
    // Per round: the program's place in the round's order (1: it went first), and the page
    // cache's dirty and under write-out MiB as it started.
    std::vector<double> programPlace, programDirty;
    std::vector<double> write512, write256k, pull;
    // The disturbed case: per round, the off-stretches' median rate over the undisturbed rate,
    // and the median time to recover (ms); the same for wget.
    std::vector<double> offShare, recovery, wgetOffShare, wgetRecovery;
    // The same over the round's own lead: pin2's median may come from minutes before, when the
    // machine's CPUs met faster or slower than they do in this round.
    std::vector<double> offLeadShare, wgetOffLeadShare;
};

enum class Kind { Unthrottled, Throttled, Disturbed };

struct Case {
    std::string id;
    std::string label;
    Kind kind = Kind::Unthrottled;
    bool pinned = false;
    cpu_set_t client{};
    cpu_set_t server{};   // nginx's CPUs
    std::string location; // nginx's location: "" or a held one, such as "/limited"
    std::string file;     // the served file under the root, such as "slow/file.bin"
    std::size_t bytes = 0;
    double goal = 0;      // program/wget rate (or /floor), median at least
    double worstGoal = 0; // the same, every round
    double cpuGoal = 0;   // program/wget CPU time per GB, median at most (0: none)
    double floor = 0;     // MB/s of two bare threads yielding on the case's CPU (0: none)
    Figures figures;
};

const std::vector<std::string> kCaseIds = {"all",       "pin2",  "pin2-best", "pin2-worst",
                                           "pin1",      "large", "throttled", "throttled20",
                                           "disturbed", "limits"};

struct Options {
    std::size_t mib = 256;
    std::size_t slowMib = 90;       // the 20 MB/s case, at most
    std::size_t disturbedMib = 512; // the disturbed case
    std::size_t largeMib = 3072;    // the large case
    int rounds = 3;
    bool programOnly = false;
    int hogNice = 19;
    bool idleHog = false;
    std::string samples;
    std::vector<std::string> cases = kCaseIds;
    std::vector<int> cpus;
};

std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');) {
        parts.push_back(part);
    }
    return parts;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    int positional = 0;
    const auto size = [&](int& i, std::size_t& mib) {
        mib = std::strtoul(argv[++i], nullptr, 10);
        return mib > 0;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool valued = i + 1 < argc;
        if (argument == "--program-only") {
            options.programOnly = true;
        } else if (argument == "--idle-hog") {
            options.idleHog = true;
        } else if (argument == "--samples" && valued) {
            options.samples = argv[++i];
        } else if (argument == "--hog-nice" && valued) {
            options.hogNice = std::clamp(std::atoi(argv[++i]), 0, 19);
        } else if (argument == "--cases" && valued) {
            options.cases = SplitCommas(argv[++i]);
            for (const std::string& id : options.cases) {
                if (std::find(kCaseIds.begin(), kCaseIds.end(), id) == kCaseIds.end()) {
                    std::fprintf(stderr, "bench_download: unknown case \"%s\"\n", id.c_str());
                    return std::nullopt;
                }
            }
        } else if (argument == "--cpus" && valued) {
            for (const std::string& cpu : SplitCommas(argv[++i])) {
                options.cpus.push_back(std::atoi(cpu.c_str()));
            }
            if (options.cpus.size() != 2 || options.cpus[0] == options.cpus[1]) {
                std::fprintf(stderr, "bench_download: --cpus wants two different CPUs\n");
                return std::nullopt;
            }
        } else if ((argument == "--slow-mib" && valued && size(i, options.slowMib)) ||
                   (argument == "--disturbed-mib" && valued && size(i, options.disturbedMib)) ||
                   (argument == "--large-mib" && valued && size(i, options.largeMib))) {
        } else if (positional == 0 && std::atol(argument.c_str()) > 0) {
            options.mib = std::strtoul(argument.c_str(), nullptr, 10);
            ++positional;
        } else if (positional == 1 && std::atoi(argument.c_str()) > 0) {
            options.rounds = std::atoi(argument.c_str());
            ++positional;
        } else {
            std::fprintf(stderr,
                         "usage: bench_download [MiB] [rounds] [--cases LIST] [--cpus A,B] "
                         "[--program-only] [--slow-mib N] [--disturbed-mib N] [--large-mib N] "
                         "[--hog-nice N] [--idle-hog] [--samples FILE]\n"
                         "  LIST: all,pin2,pin2-best,pin2-worst,pin1,large,throttled,throttled20,"
                         "disturbed,limits\n");
            return std::nullopt;
        }
    }
    options.slowMib = std::min(options.slowMib, options.mib);
    return options;
}

bool Selected(const Options& options, const std::string& id) {
    return std::find(options.cases.begin(), options.cases.end(), id) != options.cases.end();
}

// Whether `path` holds the source's bytes; removes it either way.
bool Arrived(const fs::path& path, const fs::path& source, const char* what) {
    const bool same = bench::SameBytes(path, source);
    if (!same) {
        std::fprintf(stderr, "bench_download: %s's file is not the served file\n", what);
    }
    std::error_code ignored;
    fs::remove(path, ignored);
    return same;
}

double Rate(std::size_t bytes, double seconds) {
    return static_cast<double>(bytes) / kMB / seconds;
}

double PerGB(std::size_t bytes, double cpu) {
    return cpu / (static_cast<double>(bytes) / kGB);
}

double PerMiB(std::size_t bytes, double count) {
    return count / (static_cast<double>(bytes) / (1 << 20));
}

// `allowed` without `taken`; all of `allowed` when nothing is left.
cpu_set_t Without(const cpu_set_t& allowed, const cpu_set_t& taken) {
    cpu_set_t rest;
    CPU_XOR(&rest, &allowed, &taken);
    CPU_AND(&rest, &rest, &allowed);
    return CPU_COUNT(&rest) > 0 ? rest : allowed;
}

// The two-CPU pairs to pin to: the first two usable CPUs (or --cpus), and the cheapest and the
// dearest pair by a bare meeting among the first eight usable CPUs.
struct Pairs {
    std::pair<int, int> first, best, worst;
};

std::optional<Pairs> ChoosePairs(const Options& options, const cpu_set_t& allowed, bool scan) {
    const std::vector<int> usable = bench::CpusOf(allowed, 8);
    Pairs pairs;
    if (!options.cpus.empty()) {
        pairs.first = {options.cpus[0], options.cpus[1]};
        if (!CPU_ISSET(options.cpus[0], &allowed) || !CPU_ISSET(options.cpus[1], &allowed)) {
            std::fprintf(stderr, "bench_download: --cpus names a CPU this process may not use\n");
            return std::nullopt;
        }
    } else if (usable.size() >= 2) {
        pairs.first = {usable[0], usable[1]};
    } else {
        std::fprintf(stderr, "bench_download: the pinned cases need two CPUs this process may "
                             "use\n");
        return std::nullopt;
    }
    pairs.best = pairs.worst = pairs.first;
    if (!scan) {
        return pairs;
    }
    constexpr long kRounds = 20000;
    constexpr int kRepeats = 3;
    const std::vector<bench::PairCost> costs = bench::ScanPairs(usable, kRounds, kRepeats);
    std::printf("  bare meetings (two threads spinning, us per round trip, least of %d × %ld) on "
                "CPUs %d-%d:",
                kRepeats, kRounds, usable.front(), usable.back());
    for (std::size_t i = 0; i < costs.size(); ++i) {
        std::printf("%s%d,%d %.2f", i % 10 == 0 ? "\n    " : "   ", costs[i].a, costs[i].b,
                    costs[i].us);
    }
    const auto [least, most] = std::minmax_element(
        costs.begin(), costs.end(),
        [](const bench::PairCost& x, const bench::PairCost& y) { return x.us < y.us; });
    pairs.best = {least->a, least->b};
    pairs.worst = {most->a, most->b};
    std::printf("\n  -> pin2-best on CPUs %d,%d (%.2f us), pin2-worst on CPUs %d,%d (%.2f us)\n",
                least->a, least->b, least->us, most->a, most->b, most->us);
    return pairs;
}

void AddDisturbedRow(bench::RoundTable& table, std::size_t bytes, double seconds,
                     const bench::DisturbanceFigures& d, double voluntary, double involuntary) {
    const double off = Median(d.offRates);
    table.Row(
        {Rate(bytes, seconds), d.undisturbed, d.reference, off, Worst(d.offRates),
         off / d.reference, off / d.undisturbed, Median(d.onRates), Median(d.recoveries),
         d.recoveries.empty() ? NAN : *std::max_element(d.recoveries.begin(), d.recoveries.end()),
         static_cast<double>(d.unrecovered), static_cast<double>(d.offRates.size()),
         PerMiB(bytes, voluntary), PerMiB(bytes, involuntary)});
}

void DisturbedColumns(bench::RoundTable& table) {
    table.Column("MB/s", 1);
    table.Column("undist", 1);
    table.Column("ref", 1);
    table.Column("off med", 1, true);
    table.Column("off min", 1);
    table.Column("×ref", 2);
    table.Column("×lead", 2);
    table.Column("on med", 1);
    table.Column("rec ms", 1, true);
    table.Column("rec max", 1);
    table.Column("unrec", 0);
    table.Column("stretches", 0);
    table.Column("vcs/MiB", 1, true);
    table.Column("ivcs/MiB", 1);
}

int Driver(const Options& options, const std::string& self) {
    const std::size_t size = options.mib << 20;
    const bool tools = !options.programOnly;
    if (bench::NginxProgram().empty()) {
        std::fprintf(stderr, "bench_download: nginx is missing (scripts/install-deps.sh test)\n");
        return 1;
    }
    std::vector<const char*> needed;
    if (tools) {
        needed.insert(needed.end(), {"/usr/bin/wget", "/usr/bin/curl"});
    }
    for (const char* tool : needed) {
        if (::access(tool, X_OK) != 0) {
            std::fprintf(stderr, "bench_download: %s is missing (scripts/install-deps.sh)\n", tool);
            return 1;
        }
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string platformText =
        platform != nullptr ? platform
                            : std::string("Qt's default for DISPLAY=") + std::getenv("DISPLAY");

    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        std::perror("sched_getaffinity");
        return 1;
    }
    const bool scan = Selected(options, "pin2-best") || Selected(options, "pin2-worst");
    const bool wantsPins = scan || Selected(options, "pin1") || Selected(options, "pin2") ||
                           Selected(options, "disturbed") || Selected(options, "large");
    std::printf("bench_download: %zu MiB from nginx on 127.0.0.1, %d rounds, Qt platform %s\n",
                options.mib, options.rounds, platformText.c_str());
    std::printf("  the program: from a key press (Return on the focused \"Laden\" button, "
                "QTest::keyClick) to the close of the downloaded file (inotify); the tools: "
                "from start to exit\n");
    std::optional<Pairs> pairs;
    if (wantsPins) {
        pairs = ChoosePairs(options, allowed, scan);
        if (!pairs) {
            return 1;
        }
    }

    std::vector<Case> cases;
    const auto add = [&](const std::string& id, const std::string& label, Kind kind,
                         std::vector<int> pins, std::vector<int> reserved,
                         const std::string& location, const std::string& file, std::size_t bytes,
                         double goal, double worstGoal, double cpuGoal) {
        Case c;
        c.id = id;
        c.label = label;
        c.kind = kind;
        c.pinned = !pins.empty();
        CPU_ZERO(&c.client);
        cpu_set_t taken;
        CPU_ZERO(&taken);
        for (const int cpu : pins) {
            CPU_SET(cpu, &c.client);
        }
        for (const int cpu : reserved) {
            CPU_SET(cpu, &taken);
        }
        c.server = c.pinned ? Without(allowed, taken) : allowed;
        c.location = location;
        c.file = file;
        c.bytes = bytes;
        c.goal = goal;
        c.worstGoal = worstGoal;
        c.cpuGoal = cpuGoal;
        cases.push_back(c);
    };
    const std::size_t slow = options.slowMib << 20;
    const std::size_t disturbed = options.disturbedMib << 20;
    const auto pair = [&](std::pair<int, int> p) { return std::vector<int>{p.first, p.second}; };
    const auto chosen = [&](const std::string& id) { return Selected(options, id); };
    if (chosen("all")) {
        add("all", "unthrottled, all CPUs", Kind::Unthrottled, {}, {}, "", "file.bin", size, 1.2,
            0.9, 0);
    }
    if (chosen("pin2")) {
        add("pin2", "unthrottled, two CPUs (the first two)", Kind::Unthrottled, pair(pairs->first),
            pair(pairs->first), "", "file.bin", size, 1.0, 0.7, 0);
    }
    if (chosen("pin2-best")) {
        add("pin2-best", "unthrottled, two CPUs (the cheapest meeting)", Kind::Unthrottled,
            pair(pairs->best), pair(pairs->best), "", "file.bin", size, 1.0, 0.7, 0);
    }
    if (chosen("pin2-worst")) {
        add("pin2-worst", "unthrottled, two CPUs (the dearest meeting)", Kind::Unthrottled,
            pair(pairs->worst), pair(pairs->worst), "", "file.bin", size, 1.0, 0.8, 0);
    }
    if (chosen("pin1")) {
        add("pin1", "unthrottled, one CPU (against the bare floor)", Kind::Unthrottled,
            {pairs->first.first}, pair(pairs->first), "", "file.bin", size, 0.8, 0.8, 0);
        cases.back().floor =
            512.0 / bench::BareMeeting(pairs->first.first, pairs->first.first, true, 100000);
    }
    if (chosen("throttled")) {
        add("throttled", "server held to 100 MB/s", Kind::Throttled, {}, {}, "/limited", "file.bin",
            size, 0.97, 0.95, 1.5);
    }
    if (chosen("throttled20")) {
        add("throttled20", "server held to 20 MB/s", Kind::Throttled, {}, {}, "/limited20",
            "slow/file.bin", slow, 0.97, 0, 2.0);
    }
    if (chosen("large")) {
        add("large", "unthrottled, two CPUs (the first two), a file beyond the dirty limit",
            Kind::Unthrottled, pair(pairs->first), pair(pairs->first), "", "large/file.bin",
            options.largeMib << 20, 0.95, 0.95, 0);
    }
    if (chosen("disturbed")) {
        add("disturbed", "unthrottled, two CPUs, a CPU hog coming and going on them",
            Kind::Disturbed, pair(pairs->first), pair(pairs->first), "", "long/file.bin", disturbed,
            0.8, 0, 0);
    }
    const bool limits = tools && chosen("limits");
    if (cases.empty() && limits) {
        add("all", "unthrottled, all CPUs", Kind::Unthrottled, {}, {}, "", "file.bin", size, 1.0,
            0.7, 0); // the limits' pinning
    }
    if (cases.empty()) {
        std::fprintf(stderr, "bench_download: no case chosen\n");
        return 1;
    }

    bench::LoopbackFileServer server(size);
    if (!server.Listening()) {
        return 1;
    }
    for (const Case& c : cases) {
        if (c.id == "large") {
            server.AddFileInMemory(c.file, c.bytes);
        } else if (c.file != "file.bin") {
            server.AddFile(c.file, c.bytes);
        }
    }
    const fs::path& work = server.Work();
    for (const char* folder : {"program", "tools", "runtime"}) {
        fs::create_directories(work / folder);
    }
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        fs::permissions(work / "runtime", fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (work / "runtime").c_str(), 1);
    }
    const fs::path stored = work / "program" / "file.bin";
    const fs::path toolFile = work / "tools" / "file.bin";
    std::printf("  unpinned cases run the client and nginx on CPUs %s; a pinned case runs the "
                "program's process (all its threads) and the tools on its CPUs from their start, "
                "nginx on the others\n",
                Describe(allowed).c_str());
    std::printf("  per round: rate (MB/s = 10^6 bytes/s), × the median of wget's rates, CPU time "
                "(user + system of all threads) per GB = 10^9 bytes, × wget's median, the "
                "program's context switches per MiB (voluntary, involuntary; getrusage over the "
                "download), RSS growth over the download\n");
    std::fflush(stdout);

    long growthMax = 0;
    long peak = 0;
    for (Case& c : cases) {
        const cpu_set_t* cpus = c.pinned ? &c.client : nullptr;
        if (::sched_setaffinity(server.Pid(), sizeof c.server, &c.server) != 0) {
            std::perror("sched_setaffinity of nginx");
            return 1;
        }
        const std::string url = server.UrlOf(c.location + "/" + c.file);
        const fs::path source = server.Source(c.file);
        Figures& f = c.figures;
        const std::string where =
            c.pinned ? "program on CPU " + Describe(c.client) + ", nginx on " + Describe(c.server)
                     : std::string("unpinned");
        std::printf("\n%s: %s, %zu MiB; %s\n", c.id.c_str(), c.label.c_str(), c.bytes >> 20,
                    where.c_str());
        std::optional<bench::Disturbance> disturbance;
        double undisturbedPin2 = 0; // pin2's median rate, when it ran before on the same CPUs
        if (c.kind == Kind::Disturbed) {
            for (const Case& other : cases) {
                if (other.id == "pin2" && !other.figures.program.empty()) {
                    undisturbedPin2 = Median(other.figures.program);
                }
            }
            bench::DisturbanceSchedule schedule;
            schedule.nice = options.hogNice;
            schedule.idle = options.idleHog;
            schedule.samples = options.samples;
            disturbance.emplace(c.client, c.server, schedule);
            if (!disturbance->Ready()) {
                return 1;
            }
            std::printf("  %s; rates from the file's size (stat every 2 ms); undisturbed = the "
                        "lead after its first 50 ms; ref = the higher of it and pin2's median "
                        "(%.1f MB/s, 0 when pin2 did not run); off = each off-stretch after its "
                        "first 10 ms, ×lead its median over the round's own undisturbed rate; "
                        "rec = ms from the hog's end until the rate over 10 ms is "
                        "within 80 %% of ref (the whole stretch where it never was; unrec counts "
                        "those)\n",
                        disturbance->Describe().c_str(), undisturbedPin2);
        }
        if (c.id == "large") {
            std::printf("  the page cache's dirty limits now: %s; the served file is kept in "
                        "memory (/dev/shm where it has room)\n",
                        DirtyLimits().c_str());
        }
        if (c.floor > 0) {
            std::printf("  floor: two bare threads yielding on CPU %d: %.1f MB/s at 512 bytes\n",
                        pairs->first.first, c.floor);
        }
        std::fflush(stdout);
        ProgramChild program(self, url, work / "program", cpus);
        std::vector<ProgramRun> runs;
        std::vector<bench::DisturbanceFigures> programDisturbed, wgetDisturbed;
        std::vector<Measure> wgetRuns;
        // Who goes first turns round by round: the program, then wget, then curl (the disturbed
        // case: the program, then wget), so that no tool always meets what the one before it
        // left, such as dirty pages still being written out.
        const int runners = !tools ? 1 : disturbance ? 2 : 3;
        for (int round = 1; round <= options.rounds; ++round) {
            const int first = (round - 1) % runners;
            for (int turn = 0; turn < runners; ++turn) {
                const int runner = (first + turn) % runners;
                if (runner == 0) {
                    f.programPlace.push_back(turn + 1);
                    f.programDirty.push_back(DirtyMiB());
                    if (!program.Start()) {
                        return 1;
                    }
                    if (disturbance) {
                        programDisturbed.push_back(
                            disturbance->Run(program.Results(), stored, undisturbedPin2));
                    }
                    const auto run = program.Finish();
                    if (!run || !Arrived(stored, source, "the program")) {
                        return 1;
                    }
                    runs.push_back(*run);
                    f.program.push_back(Rate(c.bytes, run->seconds));
                    f.programCpu.push_back(PerGB(c.bytes, run->cpu));
                    growthMax =
                        std::max(growthMax, static_cast<long>(run->rssMax - run->rssBefore));
                    peak = std::max(peak, static_cast<long>(run->hwm));
                } else if (runner == 1) {
                    const std::vector<std::string> wgetCommand = {"/usr/bin/wget",
                                                                  "--no-config",
                                                                  "-q",
                                                                  "--tries=1",
                                                                  "--timeout=60",
                                                                  "-O",
                                                                  toolFile.string(),
                                                                  url};
                    std::optional<Measure> wget;
                    if (disturbance) {
                        ToolRun tool(wgetCommand, cpus);
                        wgetDisturbed.push_back(disturbance->Run(tool.Ended(), toolFile));
                        wget = tool.Finish();
                    } else {
                        wget = RunTool(wgetCommand, cpus);
                    }
                    if (!wget || !Arrived(toolFile, source, "wget")) {
                        return 1;
                    }
                    wgetRuns.push_back(*wget);
                    f.wget.push_back(Rate(c.bytes, wget->seconds));
                    f.wgetCpu.push_back(PerGB(c.bytes, wget->cpu));
                } else {
                    const auto curl = RunTool({"/usr/bin/curl", "-q", "-s", "-S", "--fail",
                                               "--max-time", "600", "-o", toolFile.string(), url},
                                              cpus);
                    if (!curl || !Arrived(toolFile, source, "curl")) {
                        return 1;
                    }
                    f.curl.push_back(Rate(c.bytes, curl->seconds));
                    f.curlCpu.push_back(PerGB(c.bytes, curl->cpu));
                }
            }
            if (limits && c.kind == Kind::Unthrottled) {
                const fs::path limitFile = work / "tools" / "limit.bin";
                const std::string bytes = std::to_string(c.bytes);
                std::error_code ignored;
                const auto w512 = RunLimit({self, "--child", "write512", limitFile.string(), bytes},
                                           cpus, "the 512-byte write loop");
                fs::remove(limitFile, ignored);
                const auto wBig =
                    RunLimit({self, "--child", "write256k", limitFile.string(), bytes}, cpus,
                             "the 256 KiB write loop");
                fs::remove(limitFile, ignored);
                const auto pull = RunLimit(
                    {self, "--child", "pull", std::to_string(server.Port()), bytes, "/" + c.file},
                    cpus, "the pull reads");
                if (!w512 || !wBig || !pull) {
                    return 1;
                }
                f.write512.push_back(Rate(c.bytes, w512->seconds));
                f.write256k.push_back(Rate(c.bytes, wBig->seconds));
                f.pull.push_back(Rate(c.bytes, pull->seconds));
            }
        }
        if (!program.End()) {
            return 1;
        }

        // The case's table: every round, then min / median / max.
        const double wgetRate = Median(f.wget);
        const double wgetCpu = Median(f.wgetCpu);
        if (disturbance) {
            bench::RoundTable table(c.id);
            DisturbedColumns(table);
            for (std::size_t r = 0; r < runs.size(); ++r) {
                const bench::DisturbanceFigures& d = programDisturbed[r];
                AddDisturbedRow(table, c.bytes, runs[r].seconds, d, runs[r].voluntary,
                                runs[r].involuntary);
                f.offShare.push_back(Median(d.offRates) / d.reference);
                f.offLeadShare.push_back(Median(d.offRates) / d.undisturbed);
                f.recovery.push_back(Median(d.recoveries));
            }
            table.Print();
            if (tools) {
                bench::RoundTable wgetTable(c.id + "/wget");
                DisturbedColumns(wgetTable);
                for (std::size_t r = 0; r < wgetRuns.size(); ++r) {
                    const bench::DisturbanceFigures& d = wgetDisturbed[r];
                    AddDisturbedRow(wgetTable, c.bytes, wgetRuns[r].seconds, d,
                                    wgetRuns[r].voluntary, wgetRuns[r].involuntary);
                    f.wgetOffShare.push_back(Median(d.offRates) / d.reference);
                    f.wgetOffLeadShare.push_back(Median(d.offRates) / d.undisturbed);
                    f.wgetRecovery.push_back(Median(d.recoveries));
                }
                wgetTable.Print();
            }
            std::printf("%s first round: the program %s", Pad(c.id, 13).c_str(),
                        FirstRound(f.program, " (first)").c_str());
            if (tools) {
                std::printf("; wget %s", FirstRound(f.wget, " (second)").c_str());
            }
            std::printf("\n");
            std::fflush(stdout);
            continue;
        }
        const double curlRate = Median(f.curl);
        const double curlCpu = Median(f.curlCpu);
        bench::RoundTable table(c.id);
        table.Column("MB/s", 1);
        if (tools) {
            table.Column("×wget", 2);
            table.Column("×curl", 2);
        }
        if (c.floor > 0) {
            table.Column("×floor", 2);
        }
        table.Column("s/GB", 2);
        if (tools) {
            table.Column("×wget", 2);
            table.Column("×curl", 2);
        }
        table.Column("vcs/MiB", 1);
        table.Column("ivcs/MiB", 1);
        table.Column("RSS+KiB", 0);
        table.Column("place", 0);
        table.Column("dirty", 0);
        if (tools) {
            table.Column("wget", 1, true);
            table.Column("s/GB", 2);
            table.Column("curl", 1, true);
            table.Column("s/GB", 2);
        }
        for (std::size_t r = 0; r < runs.size(); ++r) {
            const ProgramRun& run = runs[r];
            std::vector<double> row = {f.program[r]};
            if (tools) {
                row.insert(row.end(), {f.program[r] / wgetRate, f.program[r] / curlRate});
            }
            if (c.floor > 0) {
                row.push_back(f.program[r] / c.floor);
            }
            row.push_back(f.programCpu[r]);
            if (tools) {
                row.insert(row.end(), {f.programCpu[r] / wgetCpu, f.programCpu[r] / curlCpu});
            }
            row.insert(row.end(),
                       {PerMiB(c.bytes, run.voluntary), PerMiB(c.bytes, run.involuntary),
                        run.rssMax - run.rssBefore, f.programPlace[r], f.programDirty[r]});
            if (tools) {
                row.insert(row.end(), {f.wget[r], f.wgetCpu[r], f.curl[r], f.curlCpu[r]});
            }
            table.Row(row);
        }
        table.Print();
        // Round 1 is the program process's first download and the first download of the case;
        // the program goes first in it, wget second, curl third.
        std::printf("%s first round: the program %s", Pad(c.id, 13).c_str(),
                    FirstRound(f.program, " (first)").c_str());
        if (tools) {
            std::printf("; wget %s; curl %s", FirstRound(f.wget, " (second)").c_str(),
                        FirstRound(f.curl, " (third)").c_str());
        }
        std::printf("\n");
        std::fflush(stdout);
    }

    // The summary, in the shape of the goals: medians and the worst round.
    const auto row = [&](const std::string& name, const std::string& vantrel,
                         const std::string& wget, const std::string& ratio,
                         const std::string& worst, const std::string& goal,
                         const std::string& met) {
        std::printf("%s| %s| %s| %s| %s| %s| %s\n", Pad(name, 58).c_str(), Pad(vantrel, 11).c_str(),
                    Pad(wget, 11).c_str(), Pad(ratio, 7).c_str(), Pad(worst, 7).c_str(),
                    Pad(goal, 16).c_str(), met.c_str());
    };
    const auto mb = [](double v) { return Fixed(v, 1) + " MB/s"; };
    const auto sgb = [](double v) { return Fixed(v, 2) + " s"; };
    const auto yes = [](bool met) { return met ? std::string("yes") : std::string("no"); };
    std::printf("\nsummary, %d rounds per case: medians; \"worst\" is the worst round's ratio\n\n",
                options.rounds);
    row("case", "Vantrel", tools ? "wget" : "", "ratio", "worst", "goal", "met");
    row("---", "---", "---", "---", "---", "---", "---");
    for (const Case& c : cases) {
        const Figures& f = c.figures;
        const std::string where = c.pinned ? " (CPU " + Describe(c.client) + ")" : "";
        if (c.kind == Kind::Disturbed) {
            const double share = Median(f.offShare);
            row(c.id + where + ": off-stretch rate / ref", Fixed(share, 2),
                tools ? Fixed(Median(f.wgetOffShare), 2) : "", "", Fixed(Worst(f.offShare), 2),
                "≥ 0.80", yes(share >= c.goal));
            const double leadShare = Median(f.offLeadShare);
            row(c.id + where + ": off-stretch rate / its round's lead", Fixed(leadShare, 2),
                tools ? Fixed(Median(f.wgetOffLeadShare), 2) : "", "",
                Fixed(Worst(f.offLeadShare), 2), "≥ 0.80", yes(leadShare >= c.goal));
            const double recovery = Median(f.recovery);
            row(c.id + where + ": recovery to 80 % (median ms)", Fixed(recovery, 1) + " ms",
                tools ? Fixed(Median(f.wgetRecovery), 1) + " ms" : "", "", "", "≤ 5 ms",
                yes(recovery <= 5.0));
            continue;
        }
        const std::string name = c.id + where + (c.kind == Kind::Throttled ? ": rate" : "");
        if (c.floor > 0) {
            const double ratio = Median(f.program) / c.floor;
            const double worst = Worst(f.program) / c.floor;
            row(name + " / floor", mb(Median(f.program)), mb(c.floor), Fixed(ratio, 2),
                Fixed(worst, 2), "≥ " + Fixed(c.goal, 2) + ", ≥ " + Fixed(c.worstGoal, 2),
                yes(ratio >= c.goal && worst >= c.worstGoal));
        }
        if (!tools) {
            row(name, mb(Median(f.program)), "", "", "", "", "");
        } else if (c.floor == 0) {
            const double ratio = Median(f.program) / Median(f.wget);
            const double worst = Worst(f.program) / Median(f.wget);
            std::string goal = "≥ " + Fixed(c.goal, 2);
            if (c.worstGoal > 0) {
                goal += ", ≥ " + Fixed(c.worstGoal, 2);
            }
            row(name, mb(Median(f.program)), mb(Median(f.wget)), Fixed(ratio, 2), Fixed(worst, 2),
                goal, yes(ratio >= c.goal && worst >= c.worstGoal));
        }
        if (c.cpuGoal > 0) {
            const std::string cpuName = c.id + ": CPU time per GB";
            if (!tools) {
                row(cpuName, sgb(Median(f.programCpu)), "", "", "", "", "");
            } else {
                const double ratio = Median(f.programCpu) / Median(f.wgetCpu);
                const double worst =
                    *std::max_element(f.programCpu.begin(), f.programCpu.end()) / Median(f.wgetCpu);
                row(cpuName, sgb(Median(f.programCpu)), sgb(Median(f.wgetCpu)),
                    Fixed(ratio, 2) + "×", Fixed(worst, 2) + "×", "≤ " + Fixed(c.cpuGoal, 2) + "×",
                    yes(ratio <= c.cpuGoal));
            }
        }
    }
    if (tools) {
        // CPU time per GB of every case against both tools, and the rate against curl's.
        std::printf("\nCPU time per GB (user + system, medians) beside wget's and curl's; "
                    "\"worst\" is the dearest round over wget's median\n\n");
        const auto cpuRow = [](const std::vector<std::string>& cells) {
            const std::size_t widths[] = {58, 9, 9, 7, 9, 7, 7, 11};
            std::string line;
            for (std::size_t i = 0; i < cells.size(); ++i) {
                line += (i == 0 ? "" : "| ") + Pad(cells[i], widths[i]);
            }
            std::printf("%s\n", line.c_str());
        };
        cpuRow({"case", "Vantrel", "wget", "×wget", "curl", "×curl", "worst", "rate ×curl"});
        cpuRow({"---", "---", "---", "---", "---", "---", "---", "---"});
        for (const Case& c : cases) {
            const Figures& f = c.figures;
            if (c.kind == Kind::Disturbed || f.programCpu.empty()) {
                continue;
            }
            const std::string where = c.pinned ? " (CPU " + Describe(c.client) + ")" : "";
            const double cpu = Median(f.programCpu);
            const double dearest = *std::max_element(f.programCpu.begin(), f.programCpu.end());
            cpuRow({c.id + where, sgb(cpu), sgb(Median(f.wgetCpu)),
                    Fixed(cpu / Median(f.wgetCpu), 2) + "×", sgb(Median(f.curlCpu)),
                    Fixed(cpu / Median(f.curlCpu), 2) + "×",
                    Fixed(dearest / Median(f.wgetCpu), 2) + "×",
                    Fixed(Median(f.program) / Median(f.curl), 2)});
        }
    }
    if (limits) {
        // The limits beneath: what the same pinning allows without the window and the worker.
        std::vector<const Case*> pinnings;
        for (const Case& c : cases) {
            if (c.kind == Kind::Unthrottled) {
                pinnings.push_back(&c);
            }
        }
        const auto limitRow = [&](const std::string& name, std::vector<double> Figures::*figures) {
            std::printf("%s", Pad(name, 58).c_str());
            for (const Case* c : pinnings) {
                std::string where = "---";
                if (figures != nullptr) {
                    where = mb(Median(c->figures.*figures));
                } else if (name != "---") {
                    where = c->pinned ? "CPU " + Describe(c->client) : std::string("all CPUs");
                }
                std::printf("| %s", c == pinnings.back() ? where.c_str() : Pad(where, 12).c_str());
            }
            std::printf("\n");
        };
        std::printf("\n");
        limitRow("limit (no window, no worker; the same pinning)", nullptr);
        limitRow("---", nullptr);
        limitRow("512-byte write(2) loop", &Figures::write512);
        limitRow("256 KiB write(2) loop", &Figures::write256k);
        limitRow("the internet layer's 512-byte pull reads alone", &Figures::pull);
    }
    std::printf("\nmemory: the program's peak resident size (VmHWM) %ld KiB; largest growth of "
                "VmRSS over a download %ld KiB (goal: under 2048, %s)\n",
                peak, growthMax, growthMax < 2048 ? "met" : "not met");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        return Child(argc, argv);
    }
    const auto options = ParseOptions(argc, argv);
    if (!options) {
        return 2;
    }
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        std::fprintf(stderr, "bench_download: cannot find its own program file\n");
        return 1;
    }
    return Driver(*options, self.string());
}
