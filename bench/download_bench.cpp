// bench_download: the whole download path beside wget and curl, and the limits beneath it.
// nginx (started through nginx_serve.sh) serves a file of 256 MiB on a loopback port, as it is
// and held to 10^8 bytes per second. Each case runs the real main window, on the offscreen
// platform or, with DISPLAY set, on that X server, in a child process of this program pinned to
// the case's CPUs from its start, so that every thread of it (the UI thread, Qt's own threads,
// the worker) and everything that reads the affinity mask at start-up sees the pinning. For
// every round the window gets a key press (Return on the focused "Laden" button), the real
// worker fetches the file with libcurl into a temporary program directory, and the time runs to
// the close of that file; then wget and curl fetch the same file under the same pinning. Every
// file is compared with the source byte for byte. The figures are medians of the rounds:
//   - the rate of each, and the program's rate over wget's;
//   - CPU time per 10^9 bytes, user and system of all threads: the program's over the download
//     (getrusage in the child, key press to end of the worker), the tools' over their whole run
//     (wait4);
//   - the program's peak resident size (VmHWM) and how far its resident size (VmRSS) grew over a
//     download;
//   - the limits under the same pinning: a loop of 512-byte write(2) calls, a loop of 256 KiB
//     write(2) calls, and the internet layer's 512-byte pull reads alone (as bench_pull_read).
//
//   bench_download [size in MiB] [rounds] [--cases LIST] [--cpus A,B] [--program-only]
//
// LIST is a comma-separated choice of all (unthrottled, all CPUs), pin2 (two CPUs), pin1 (one
// CPU), throttled (100 MB/s, all CPUs) and limits; the default is all of them. The pinned cases
// run the client on CPU set {A,B} or {A} (the first two this process may use, unless given) and
// nginx on the others. --program-only leaves out wget, curl and the limits, for profiling the
// program alone. Exits non-zero, with a message, when a tool is missing or a download fails.
#include "ControlIds.h"
#include "HttpConnection.h"
#include "HttpFile.h"
#include "InternetConstants.h"
#include "InternetException.h"
#include "InternetSession.h"
#include "LoopbackFileServer.h"
#include "MainDialog.h"
#include "Module.h"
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
        text += (text.empty() ? "" : ",") + std::to_string(cpu);
        if (last > cpu) {
            text += (last == cpu + 1 ? "," : "-") + std::to_string(last);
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
// <RSS after> <HWM>" (KiB), or "fail <reason>".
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
    const long rssBefore = StatusKiB("VmRSS");
    long rssMax = rssBefore;
    bool timedOut = false;
    QEventLoop loop;
    QTimer sampler;
    const auto start = Clock::now();
    QObject::connect(&sampler, &QTimer::timeout, &loop, [&] {
        rssMax = std::max(rssMax, StatusKiB("VmRSS"));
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
    const double cpuBefore = OwnCpuSeconds();
    QTest::keyClick(button, Qt::Key_Return);
    loop.exec();
    const double cpu = OwnCpuSeconds() - cpuBefore;
    if (timedOut) {
        return "fail the download did not end within ten minutes";
    }
    QCoreApplication::processEvents();
    const long rssAfter = StatusKiB("VmRSS");
    rssMax = std::max(rssMax, rssAfter);
    const std::string status = dialog.GetDlgItemText(IDC_STATUS).toStdString();
    if (status != "Fertig.") {
        return "fail the status line ends with \"" + status + "\"";
    }
    const auto closed = watch.Closed();
    if (!closed) {
        return "fail the downloaded file was never closed after writing";
    }
    std::ostringstream line;
    line.precision(9);
    line << "ok " << Seconds(*closed - start) << ' ' << cpu << ' ' << rssBefore << ' ' << rssMax
         << ' ' << rssAfter << ' ' << StatusKiB("VmHWM");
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
    } else if (kind == "pull" && argc == 5) {
        line = PullReads(static_cast<std::uint16_t>(std::atoi(argv[3])), "/file.bin",
                         std::strtoull(argv[4], nullptr, 10));
    }
    return WriteAll(kResultFd, line + "\n") && line.rfind("ok", 0) == 0 ? 0 : 1;
}

// ---- The driver side ---------------------------------------------------------------------

struct Measure {
    double seconds = 0;
    double cpu = 0; // user + system, seconds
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

// Runs a tool to its end: its time from start to exit and its CPU time, or nothing if it failed.
std::optional<Measure> RunTool(const std::vector<std::string>& arguments, const cpu_set_t* cpus) {
    const auto start = Clock::now();
    const pid_t pid = Spawn(arguments, cpus, -1, -1);
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) {
        std::fprintf(stderr, "bench_download: %s cannot be run\n", arguments[0].c_str());
        return std::nullopt;
    }
    const double seconds = Seconds(Clock::now() - start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_download: %s failed (status %d)\n", arguments[0].c_str(),
                     status);
        return std::nullopt;
    }
    return Measure{seconds, CpuSeconds(usage)};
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

// The program in a child of its own, pinned; one download per Next().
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

    // seconds, cpu, RSS before, RSS max, RSS after, HWM
    std::optional<std::vector<double>> Next() {
        if (m_pid < 0 || !WriteAll(m_commands, "go\n")) {
            std::fprintf(stderr, "bench_download: the program's process cannot be started\n");
            return std::nullopt;
        }
        return ParseResult(ReadLine(m_results), "the program", 6);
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
    return Measure{(*values)[0], (*values)[1]};
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Pads a UTF-8 text with spaces to `width` characters.
std::string Pad(const std::string& text, std::size_t width) {
    const auto characters = static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    return text + std::string(width > characters ? width - characters : 0, ' ');
}

std::string Fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

struct Figures {
    std::vector<double> program, programCpu, wget, wgetCpu, curl, curlCpu;
    std::vector<double> write512, write256k, pull;
};

struct Case {
    std::string id;
    std::string label;
    bool pinned = false;
    cpu_set_t client{};
    bool throttled = false;
    double goal = 0; // program/wget rate, at least
    Figures figures;
};

struct Options {
    std::size_t mib = 256;
    int rounds = 3;
    bool programOnly = false;
    std::vector<std::string> cases = {"all", "pin2", "pin1", "throttled", "limits"};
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
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--program-only") {
            options.programOnly = true;
        } else if (argument == "--cases" && i + 1 < argc) {
            options.cases = SplitCommas(argv[++i]);
            for (const std::string& id : options.cases) {
                if (id != "all" && id != "pin2" && id != "pin1" && id != "throttled" &&
                    id != "limits") {
                    std::fprintf(stderr, "bench_download: unknown case \"%s\"\n", id.c_str());
                    return std::nullopt;
                }
            }
        } else if (argument == "--cpus" && i + 1 < argc) {
            for (const std::string& cpu : SplitCommas(argv[++i])) {
                options.cpus.push_back(std::atoi(cpu.c_str()));
            }
            if (options.cpus.size() != 2 || options.cpus[0] == options.cpus[1]) {
                std::fprintf(stderr, "bench_download: --cpus wants two different CPUs\n");
                return std::nullopt;
            }
        } else if (positional == 0 && std::atol(argument.c_str()) > 0) {
            options.mib = std::strtoul(argument.c_str(), nullptr, 10);
            ++positional;
        } else if (positional == 1 && std::atoi(argument.c_str()) > 0) {
            options.rounds = std::atoi(argument.c_str());
            ++positional;
        } else {
            std::fprintf(stderr,
                         "usage: bench_download [MiB] [rounds] [--cases all,pin2,pin1,throttled,"
                         "limits] [--cpus A,B] [--program-only]\n");
            return std::nullopt;
        }
    }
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

int Driver(const Options& options, const std::string& self) {
    const std::size_t size = options.mib << 20;
    const bool tools = !options.programOnly;
    std::vector<const char*> needed = {"/usr/sbin/nginx"};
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
    std::vector<int> pins = options.cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && pins.size() < 2 && options.cpus.empty(); ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            pins.push_back(cpu);
        }
    }
    const bool wantsPins = Selected(options, "pin1") || Selected(options, "pin2");
    if (wantsPins &&
        (pins.size() < 2 || !CPU_ISSET(pins[0], &allowed) || !CPU_ISSET(pins[1], &allowed))) {
        std::fprintf(stderr, "bench_download: the pinned cases need two CPUs this process may "
                             "use\n");
        return 1;
    }
    cpu_set_t serverCpus = allowed;
    if (wantsPins) {
        CPU_CLR(pins[0], &serverCpus);
        CPU_CLR(pins[1], &serverCpus);
        if (CPU_COUNT(&serverCpus) == 0) {
            serverCpus = allowed; // nothing left: nginx shares the client's CPUs
        }
    }

    std::vector<Case> cases;
    const auto add = [&](const std::string& id, const std::string& label, int pinCount,
                         bool throttled, double goal, bool always = false) {
        if (!always && !Selected(options, id)) {
            return;
        }
        Case c;
        c.id = id;
        c.label = label;
        c.pinned = pinCount > 0;
        CPU_ZERO(&c.client);
        for (int i = 0; i < pinCount; ++i) {
            CPU_SET(pins[static_cast<std::size_t>(i)], &c.client);
        }
        c.throttled = throttled;
        c.goal = goal;
        cases.push_back(c);
    };
    add("all", "unthrottled, all CPUs", 0, false, 1.0);
    add("pin2", "unthrottled, two CPUs", 2, false, 1.0);
    add("pin1", "unthrottled, one CPU", 1, false, 0.3);
    add("throttled", "server held to 100 MB/s", 0, true, 0.98);
    const bool limits = tools && Selected(options, "limits");
    if (cases.empty() && limits) {
        add("all", "unthrottled, all CPUs", 0, false, 1.0, true); // the limits' pinning
    }
    if (cases.empty()) {
        std::fprintf(stderr, "bench_download: no case chosen\n");
        return 1;
    }

    const bench::LoopbackFileServer server(size);
    if (!server.Listening()) {
        return 1;
    }
    const fs::path& work = server.Work();
    for (const char* folder : {"program", "tools", "runtime"}) {
        fs::create_directories(work / folder);
    }
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        fs::permissions(work / "runtime", fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (work / "runtime").c_str(), 1);
    }
    const fs::path source = server.Source();
    const fs::path stored = work / "program" / "file.bin";
    const fs::path toolFile = work / "tools" / "file.bin";

    std::printf("bench_download: %zu MiB from nginx on 127.0.0.1, %d rounds, Qt platform %s\n",
                options.mib, options.rounds, platformText.c_str());
    std::printf("  the program: from a key press (Return on the focused \"Laden\" button, "
                "QTest::keyClick) to the close of the downloaded file (inotify); the tools: "
                "from start to exit\n");
    std::printf("  pinning: \"all CPUs\" runs the client and nginx on CPUs %s unpinned",
                Describe(allowed).c_str());
    if (wantsPins) {
        std::printf("; the pinned cases run the program's process (all its threads) and the "
                    "tools on CPUs %d,%d or %d from their start, nginx on %s",
                    pins[0], pins[1], pins[0], Describe(serverCpus).c_str());
    }
    std::printf("\n");
    std::fflush(stdout);

    long growthMax = 0;
    long peak = 0;
    int result = 0;
    for (Case& c : cases) {
        const cpu_set_t* cpus = c.pinned ? &c.client : nullptr;
        const cpu_set_t& nginxCpus = c.pinned ? serverCpus : allowed;
        if (::sched_setaffinity(server.Pid(), sizeof nginxCpus, &nginxCpus) != 0) {
            std::perror("sched_setaffinity of nginx");
            return 1;
        }
        const std::string url = c.throttled ? server.LimitedUrl() : server.Url();
        Figures& f = c.figures;
        ProgramChild program(self, url, work / "program", cpus);
        for (int round = 1; round <= options.rounds && result == 0; ++round) {
            const auto run = program.Next();
            if (!run || !Arrived(stored, source, "the program")) {
                result = 1;
                break;
            }
            const std::vector<double>& r = *run;
            f.program.push_back(Rate(size, r[0]));
            f.programCpu.push_back(PerGB(size, r[1]));
            growthMax = std::max(growthMax, static_cast<long>(r[3] - r[2]));
            peak = std::max(peak, static_cast<long>(r[5]));
            std::printf("%-10s round %d: Vantrel %7.1f MB/s %6.2f s/GB", c.id.c_str(), round,
                        f.program.back(), f.programCpu.back());
            if (tools) {
                const auto wget = RunTool({"/usr/bin/wget", "--no-config", "-q", "--tries=1",
                                           "--timeout=60", "-O", toolFile.string(), url},
                                          cpus);
                if (!wget || !Arrived(toolFile, source, "wget")) {
                    result = 1;
                    break;
                }
                const auto curl = RunTool({"/usr/bin/curl", "-q", "-s", "-S", "--fail",
                                           "--max-time", "600", "-o", toolFile.string(), url},
                                          cpus);
                if (!curl || !Arrived(toolFile, source, "curl")) {
                    result = 1;
                    break;
                }
                f.wget.push_back(Rate(size, wget->seconds));
                f.wgetCpu.push_back(PerGB(size, wget->cpu));
                f.curl.push_back(Rate(size, curl->seconds));
                f.curlCpu.push_back(PerGB(size, curl->cpu));
                std::printf("   wget %7.1f MB/s %6.2f s/GB   curl %7.1f MB/s %6.2f s/GB",
                            f.wget.back(), f.wgetCpu.back(), f.curl.back(), f.curlCpu.back());
            }
            if (limits && !c.throttled) {
                const fs::path limitFile = work / "tools" / "limit.bin";
                const auto w512 = RunLimit(
                    {self, "--child", "write512", limitFile.string(), std::to_string(size)}, cpus,
                    "the 512-byte write loop");
                const auto wBig = RunLimit(
                    {self, "--child", "write256k", limitFile.string(), std::to_string(size)}, cpus,
                    "the 256 KiB write loop");
                std::error_code ignored;
                fs::remove(limitFile, ignored);
                const auto pull = RunLimit(
                    {self, "--child", "pull", std::to_string(server.Port()), std::to_string(size)},
                    cpus, "the pull reads");
                if (!w512 || !wBig || !pull) {
                    result = 1;
                    break;
                }
                f.write512.push_back(Rate(size, w512->seconds));
                f.write256k.push_back(Rate(size, wBig->seconds));
                f.pull.push_back(Rate(size, pull->seconds));
            }
            std::printf("   RSS %.0f -> max %.0f -> %.0f KiB\n", r[2], r[3], r[4]);
            std::fflush(stdout);
        }
        if (!program.End() || result != 0) {
            std::printf("\n");
            return 1;
        }
    }

    // The table, in the shape of the goals: rates in MB/s (10^6 bytes per second), CPU time in
    // seconds per GB (10^9 bytes).
    const auto mb = [](const std::vector<double>& v) { return Fixed(Median(v), 1) + " MB/s"; };
    const auto sgb = [](const std::vector<double>& v) { return Fixed(Median(v), 2) + " s"; };
    const auto row = [&](const std::string& name, const std::string& vantrel,
                         const std::string& wget, const std::string& ratio, const std::string& goal,
                         const std::string& met, const std::string& curl) {
        if (!tools) {
            std::printf("%s| %s\n", Pad(name, 64).c_str(), vantrel.c_str());
            return;
        }
        std::printf("%s| %s| %s| %s| %s| %s| %s\n", Pad(name, 64).c_str(), Pad(vantrel, 12).c_str(),
                    Pad(wget, 12).c_str(), Pad(ratio, 7).c_str(), Pad(goal, 8).c_str(),
                    Pad(met, 5).c_str(), curl.c_str());
    };
    std::printf("\nmedians of %d rounds; MB/s = 10^6 bytes/s, CPU time = user + system of all "
                "threads per GB (10^9 bytes)\n\n",
                options.rounds);
    row("case", "Vantrel", "wget", "ratio", "goal", "met", "curl");
    row("---", "---", "---", "---", "---", "---", "---");
    const auto pinText = [&](const Case& c) {
        return c.pinned ? " (CPU " + Describe(c.client) + ", nginx on " + Describe(serverCpus) + ")"
                        : std::string();
    };
    for (const Case& c : cases) {
        const Figures& f = c.figures;
        const std::string name = c.label + pinText(c) + (c.throttled ? ": rate" : "");
        if (!tools) {
            row(name, mb(f.program), "", "", "", "", "");
        } else {
            const double ratio = Median(f.program) / Median(f.wget);
            row(name, mb(f.program), mb(f.wget), Fixed(ratio, 2), "≥ " + Fixed(c.goal, 2),
                ratio >= c.goal ? "yes" : "no", mb(f.curl));
        }
        if (c.throttled) {
            const std::string cpuName = c.label + ": CPU time per GB";
            if (!tools) {
                row(cpuName, sgb(f.programCpu), "", "", "", "", "");
            } else {
                const double ratio = Median(f.programCpu) / Median(f.wgetCpu);
                row(cpuName, sgb(f.programCpu), sgb(f.wgetCpu), Fixed(ratio, 2) + "×", "≤ 2.00×",
                    ratio <= 2.0 ? "yes" : "no", sgb(f.curlCpu));
            }
        }
    }
    if (limits) {
        // The limits beneath: what the same pinning allows without the window and the worker.
        std::vector<const Case*> pinnings;
        for (const Case& c : cases) {
            if (!c.throttled) {
                pinnings.push_back(&c);
            }
        }
        const auto limitRow = [&](const std::string& name, std::vector<double> Figures::*figures) {
            std::printf("%s", Pad(name, 64).c_str());
            for (const Case* c : pinnings) {
                std::string where = "---";
                if (figures != nullptr) {
                    where = mb(c->figures.*figures);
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
    return result;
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
