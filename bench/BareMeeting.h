// Benchmarks: the floor of a meeting between two threads, without Qt or the handoff. Two bare
// threads, each pinned to a CPU of its own (or both to one), hand a counter back and forth:
// by spinning on sequentially consistent atomics, or by yielding the CPU to each other. Also a
// quick scan of CPU pairs by that cost, for choosing the pairs that a benchmark pins to.
#pragma once

#include <sched.h>

#include <vector>

namespace bench {

// Microseconds per round trip of two threads on `cpuA` and `cpuB` that hand a counter back and
// forth `rounds` times: by pausing while they look, or by yielding the CPU to each other. The
// calling thread is one of them; its affinity is restored at the end.
double BareMeeting(int cpuA, int cpuB, bool yield, long rounds);

// Pins the calling thread to `cpu`.
void PinCallingThread(int cpu);

// The CPUs of `set` in ascending order, at most `limit` of them.
std::vector<int> CpusOf(const cpu_set_t& set, std::size_t limit);

struct PairCost {
    int a = 0;
    int b = 0;
    double us = 0; // per round trip, the least of a few short runs
};

// The spinning meeting's cost for every pair of `cpus`, in the order (0,1), (0,2), ... of the
// list; each pair the least of `repeats` runs of `rounds` round trips.
std::vector<PairCost> ScanPairs(const std::vector<int>& cpus, long rounds, int repeats);

} // namespace bench
