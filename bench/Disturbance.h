// Benchmarks: a low-priority CPU hog that comes and goes on a download's CPUs, as a user's
// browser does, while the growing file's size is sampled from outside. One busy-looping process
// per CPU of the set, at nice 19 (or another nice value, or SCHED_IDLE), stopped and continued by
// signals on a fixed schedule that starts at the file's first bytes: an undisturbed lead, then
// stretches of hog on and hog off. The figures set the rate in each off-stretch against the lead's
// rate, and give the time from the hog's end until the rate is back within 80 % of it.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct DisturbanceSchedule {
    std::chrono::milliseconds lead{350};  // undisturbed, from the file's first bytes
    std::chrono::milliseconds settle{50}; // left out of the lead's rate: the start
    std::chrono::milliseconds on{60};
    std::chrono::milliseconds off{100};
    std::chrono::milliseconds skip{10};   // left out of an off-stretch's rate
    std::chrono::milliseconds window{10}; // the rate that counts as back
    std::chrono::microseconds sample{2000};
    int cycles = 0; // on-and-off cycles after the lead; 0: until the download ends
    int nice = 19;
    bool idle = false;   // SCHED_IDLE instead of a nice value
    std::string samples; // when not empty, a file that each Run appends its samples to
};

struct DisturbanceFigures {
    double undisturbed = 0;       // MB/s over the lead after its settling
    double reference = 0;         // the rate to be back at: the lead's, or more if given
    std::vector<double> offRates; // MB/s per whole off-stretch, after its first `skip`
    std::vector<double> onRates;  // MB/s per hog-on stretch
    // ms from the hog's end to the rate back within 80 %; the whole stretch where it never was
    std::vector<double> recoveries;
    int unrecovered = 0; // off-stretches in which it never was
};

class Disturbance {
public:
    // Starts the hogs, stopped, one on each CPU of `cpus`; the sampling runs on `own`.
    Disturbance(const cpu_set_t& cpus, const cpu_set_t& own, const DisturbanceSchedule& schedule);
    ~Disturbance();
    Disturbance(const Disturbance&) = delete;
    Disturbance& operator=(const Disturbance&) = delete;

    bool Ready() const { return !m_hogs.empty(); }
    // Runs the schedule over the download that writes `file` until `done` (a pipe or a pidfd)
    // becomes readable; the hogs are stopped again at the end. The rate counts as back when it
    // is within 80 % of the lead's rate or of `reference` (MB/s), whichever is higher: a lead
    // that is slow by itself is no measure.
    DisturbanceFigures Run(int done, const std::filesystem::path& file, double reference = 0);
    // "nice 19 hog on CPUs 0,1: 350 ms lead, then (60 ms on, 100 ms off) until the end"
    std::string Describe() const;

private:
    void Switch(bool on);
    void End();

    DisturbanceSchedule m_schedule;
    cpu_set_t m_own{};
    std::vector<pid_t> m_hogs;
    std::string m_cpus;
};

} // namespace bench
