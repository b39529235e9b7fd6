/*
 * Times how quickly two pinned threads answer each other through a pair of atomic counters, and
 * repeats that over CPU pairs. BareMeeting uses the calling thread as one side and starts and
 * joins the other within the call, so the runs that ScanPairs makes one after another never
 * overlap.
 */
#include "BareMeeting.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

} // namespace

void PinCallingThread(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

double BareMeeting(int cpuA, int cpuB, bool yield, long rounds) {
    // Each counter has a single writer, and the 64-byte alignment puts them on separate cache
    // lines, so a store to one does not disturb a reader of the other.
    alignas(64) std::atomic<long> there{0};
    alignas(64) std::atomic<long> back{0};
    const auto look = [yield] {
        if (yield) {
            sched_yield();
        } else {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    };
    std::thread other([&] {
        PinCallingThread(cpuB);
        for (long i = 1; i <= rounds; ++i) {
            while (there.load() != i) {
                look();
            }
            back.store(i);
        }
    });
    cpu_set_t saved;
    pthread_getaffinity_np(pthread_self(), sizeof saved, &saved);
    PinCallingThread(cpuA);
    const Clock::time_point start = Clock::now();
    for (long i = 1; i <= rounds; ++i) {
        there.store(i);
        while (back.load() != i) {
            look();
        }
    }
    const Clock::duration elapsed = Clock::now() - start;
    other.join();
    pthread_setaffinity_np(pthread_self(), sizeof saved, &saved);
    // For example, 40 ms for 20000 rounds gives 2 us. `rounds` is the divisor and must be
    // positive.
    return std::chrono::duration<double, std::micro>(elapsed).count() / static_cast<double>(rounds);
}

std::vector<int> CpusOf(const cpu_set_t& set, std::size_t limit) {
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < limit; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

std::vector<PairCost> ScanPairs(const std::vector<int>& cpus, long rounds, int repeats) {
    std::vector<PairCost> costs;
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        for (std::size_t j = i + 1; j < cpus.size(); ++j) {
            PairCost cost{cpus[i], cpus[j], 0};
            for (int k = 0; k < repeats; ++k) {
                const double us = BareMeeting(cpus[i], cpus[j], false, rounds);
                // The first run replaces the initial 0, which std::min would otherwise keep for
                // good.
                cost.us = k == 0 ? us : std::min(cost.us, us);
            }
            costs.push_back(cost);
        }
    }
    return costs;
}

} // namespace bench
