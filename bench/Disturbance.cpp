/*
 * Forks busy-looping child processes that wait stopped, and wakes and stops them by signal while
 * the size of a growing file is sampled. The constructor starts one child per CPU and leaves the
 * list of hogs empty if a start fails, which Ready() reports. Run first collects size samples and
 * the times of the switches in one timed loop, then derives the figures from those lists alone,
 * after the hogs are stopped. The destructor kills and reaps the children.
 */
#include "Disturbance.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// One look at the file: its size in bytes as of about `when`, 0 while it cannot be found. Samples
// are appended in time order, which RateBetween relies on.
struct Sample {
    Clock::time_point when;
    double bytes;
};

// MB/s between the first sample at or after `from` and the last one at or before `to`.
double RateBetween(const std::vector<Sample>& samples, Clock::time_point from,
                   Clock::time_point to) {
    // With samples at 0, 2, 4 and 6 ms, a span from 1 to 5 ms is measured from the sample at 2 to
    // the one at 4.
    const auto first = std::find_if(samples.begin(), samples.end(),
                                    [&](const Sample& s) { return s.when >= from; });
    auto last =
        std::find_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.when > to; });
    if (first == samples.end() || last == samples.begin()) {
        return 0;
    }
    // `last` was the first sample past the span, so one step back gives the last inside it; the
    // check above keeps this from leaving the vector.
    --last;
    const double seconds = std::chrono::duration<double>(last->when - first->when).count();
    // A span that holds one sample or none gives last <= first and counts as rate 0.
    return last > first && seconds > 0 ? (last->bytes - first->bytes) / 1e6 / seconds : 0;
}

// A process that busy-loops on `cpu` at the lowest priority, stopped until continued.
pid_t StartHog(int cpu, int nice, bool idle) {
    const pid_t pid = ::fork();
    // The parent leaves here with the child's pid, or -1 when fork failed. What follows runs in
    // the child alone, which never returns.
    if (pid != 0) {
        return pid;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ::sched_setaffinity(0, sizeof set, &set);
    // CPU and priority are set before the child stops itself, so a parent that sees it stopped
    // knows that these calls are behind it.
    if (idle) {
        const sched_param none{};
        ::sched_setscheduler(0, SCHED_IDLE, &none);
    } else {
        ::setpriority(PRIO_PROCESS, 0, nice);
    }
    ::raise(SIGSTOP);
    // Volatile, so that the compiler has to keep the loop's loads and stores.
    volatile unsigned long spins = 0;
    for (;;) {
        spins = spins + 1;
    }
}

} // namespace

Disturbance::Disturbance(const cpu_set_t& cpus, const cpu_set_t& own,
                         const DisturbanceSchedule& schedule)
    : m_schedule(schedule), m_own(own) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &cpus)) {
            continue;
        }
        if (!m_cpus.empty()) {
            m_cpus += ',';
        }
        m_cpus += std::to_string(cpu);
        std::fflush(nullptr);
        const pid_t pid = StartHog(cpu, schedule.nice, schedule.idle);
        int status = 0;
        // WUNTRACED makes waitpid return once the child has stopped, not only when it has ended.
        // On failure the pid still joins the list so that End can kill a child that exists; End
        // then empties the list and Ready() turns false.
        if (pid < 0 || ::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) {
            std::fprintf(stderr, "bench_download: the CPU hog cannot be started\n");
            m_hogs.push_back(pid);
            End();
            return;
        }
        m_hogs.push_back(pid);
    }
}

Disturbance::~Disturbance() {
    End();
}

void Disturbance::End() {
    for (const pid_t pid : m_hogs) {
        // A failed fork leaves -1 in the list, and kill with -1 would signal every process this
        // user may signal.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Emptied so that the destructor's call does nothing after the constructor has already cleaned
    // up.
    m_hogs.clear();
}

std::string Disturbance::Describe() const {
    // Appended piece by piece: GCC 12 warns of overlapping copies (-Wrestrict) in a literal
    // put before a temporary string.
    std::string text = m_schedule.idle ? std::string("SCHED_IDLE") : std::string("nice ");
    if (!m_schedule.idle) {
        text += std::to_string(m_schedule.nice);
    }
    text += " hog on CPUs ";
    text += m_cpus;
    text += ": ";
    text += std::to_string(m_schedule.lead.count());
    text += " ms lead, then (";
    text += std::to_string(m_schedule.on.count());
    text += " ms on, ";
    text += std::to_string(m_schedule.off.count());
    text += " ms off)";
    if (m_schedule.cycles == 0) {
        text += " until the end";
    } else {
        text += ' ';
        text += std::to_string(m_schedule.cycles);
        text += " times";
    }
    return text;
}

void Disturbance::Switch(bool on) {
    for (const pid_t pid : m_hogs) {
        ::kill(pid, on ? SIGCONT : SIGSTOP);
    }
}

// Moves the calling thread to the CPUs in m_own for the sampling and gives it back its old
// affinity before the evaluation. Times are kept as they really happened, so a late switch shifts
// the later ones instead of shortening a stretch.
DisturbanceFigures Disturbance::Run(int done, const std::filesystem::path& file, double reference) {
    cpu_set_t saved;
    ::sched_getaffinity(0, sizeof saved, &saved);
    ::sched_setaffinity(0, sizeof m_own, &m_own);

    std::vector<Sample> samples;
    std::vector<Clock::time_point> ons;
    std::vector<Clock::time_point> offs;
    bool started = false;
    bool hogging = false;
    // The maximum means that no switch is due: this holds until the file has bytes, and again once
    // all cycles are done.
    Clock::time_point next = Clock::time_point::max(); // the next switch
    Clock::time_point nextSample = Clock::now();
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= nextSample) {
            struct stat info {};
            const double bytes =
                ::stat(file.c_str(), &info) == 0 ? static_cast<double>(info.st_size) : 0;
            samples.push_back({now, bytes});
            // Advanced from the planned time, not from `now`, so the samples stay on a fixed grid;
            // after a delay the loop catches up without sleeping.
            nextSample += m_schedule.sample;
            // The lead counts from the first sample that sees bytes. With the default schedule and
            // first bytes at 10 ms, the hogs go on at 360 ms, off at 420 and on again at 520.
            if (!started && bytes > 0) {
                started = true;
                next = now + m_schedule.lead;
            }
        }
        if (now >= next) {
            if (hogging) {
                Switch(false);
                hogging = false;
                offs.push_back(Clock::now());
                next = offs.back() + m_schedule.off;
            } else if (m_schedule.cycles == 0 || static_cast<int>(ons.size()) < m_schedule.cycles) {
                Switch(true);
                hogging = true;
                ons.push_back(Clock::now());
                next = ons.back() + m_schedule.on;
            } else {
                next = Clock::time_point::max();
            }
        }
        // Sleeps until the nearer of the next switch and the next sample. An overdue one gives
        // zero, as ppoll rejects a negative timeout.
        const auto wait =
            std::max(Clock::duration::zero(), std::min(next, nextSample) - Clock::now());
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        const timespec timeout{static_cast<time_t>(nanos / 1000000000), nanos % 1000000000};
        pollfd watched{done, POLLIN, 0};
        // Any event on the descriptor ends the loop, including the hang-up that poll reports
        // unasked when a pipe's last writer closes. A timeout or an interrupting signal returns 0
        // or -1 and the loop goes on.
        if (::ppoll(&watched, 1, &timeout, nullptr) > 0) {
            break;
        }
    }
    // This stop is not entered in `offs`, so `ons` may be one longer; the evaluation below runs
    // over `offs` and so leaves out the stretch that the end cut short.
    if (hogging) {
        Switch(false);
    }
    ::sched_setaffinity(0, sizeof saved, &saved);
    if (!m_schedule.samples.empty() && !samples.empty()) {
        // "ms bytes", from the first sample; then the hog's switches as "on ms" and "off ms".
        std::ofstream out(m_schedule.samples, std::ios::app);
        const auto ms = [&](Clock::time_point t) {
            return std::chrono::duration<double, std::milli>(t - samples.front().when).count();
        };
        out << "# " << file.string() << '\n';
        for (const Sample& s : samples) {
            out << ms(s.when) << ' ' << static_cast<long long>(s.bytes) << '\n';
        }
        for (std::size_t k = 0; k < ons.size(); ++k) {
            out << "on " << ms(ons[k]) << '\n';
            if (k < offs.size()) {
                out << "off " << ms(offs[k]) << '\n';
            }
        }
    }

    DisturbanceFigures figures;
    if (!samples.empty() && started) {
        const auto first = std::find_if(samples.begin(), samples.end(),
                                        [](const Sample& s) { return s.bytes > 0; });
        // Without a single hog stretch, the lead lasts until the last sample.
        const Clock::time_point leadEnd = ons.empty() ? samples.back().when : ons.front();
        figures.undisturbed = RateBetween(samples, first->when + m_schedule.settle, leadEnd);
    }
    // With 900 MB/s in the lead and 1000 given, the reference is 1000 and the rate counts as back
    // from 800.
    figures.reference = std::max(figures.undisturbed, reference);
    const double back = 0.8 * figures.reference;
    for (std::size_t k = 0; k < offs.size(); ++k) {
        figures.onRates.push_back(RateBetween(samples, ons[k], offs[k]));
        // An off-stretch ends where the hogs came on again or, after the last one, at its planned
        // length.
        const Clock::time_point end = k + 1 < ons.size() ? ons[k + 1] : offs[k] + m_schedule.off;
        if (samples.back().when < end) {
            break; // the download ended within this stretch
        }
        figures.offRates.push_back(RateBetween(samples, offs[k] + m_schedule.skip, end));
        bool recovered = false;
        // Tries a window from each sample in turn; the start of the first one that is fast enough
        // marks the recovery, so its resolution is the sampling interval.
        for (const Sample& s : samples) {
            // A window that reaches past the stretch would mix in the next hog-on time.
            if (s.when < offs[k] || s.when + m_schedule.window > end) {
                continue;
            }
            if (RateBetween(samples, s.when, s.when + m_schedule.window) >= back) {
                figures.recoveries.push_back(
                    std::chrono::duration<double, std::milli>(s.when - offs[k]).count());
                recovered = true;
                break;
            }
        }
        // The whole stretch is entered as the recovery time, so that a failure weighs on the
        // median instead of vanishing from it.
        if (!recovered) {
            ++figures.unrecovered;
            figures.recoveries.push_back(
                std::chrono::duration<double, std::milli>(end - offs[k]).count());
        }
    }
    return figures;
}

} // namespace bench
