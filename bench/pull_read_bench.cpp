// The internet layer's pull reads against curl: a file of 256 MiB served by nginx on a loopback
// port, fetched by the layer in reads of 512 bytes (the worker's chunk) and by the curl tool,
// alternately, for several rounds. Both rates cover connecting, the request and the whole body
// (curl's by its own %{time_total}). Prints both rates, their ratio, the heap calls per read
// while the layer reads and the peak resident size.
//
//   bench_pull_read [size in MiB] [rounds]
#include "HttpConnection.h"
#include "HttpFile.h"
#include "InternetConstants.h"
#include "InternetException.h"
#include "InternetSession.h"
#include "LoopbackFileServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// Heap calls of the whole program, counted while `countingHeap` is set.
extern "C" {
// glibc's own names for its allocator. The replacements below forward to them, since a call to
// malloc from within malloc would recurse without end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
}

namespace {
// Atomic because the replaced functions run on whichever thread allocates.
std::atomic<bool> countingHeap{false};
std::atomic<unsigned long> heapCalls{0};

// Runs inside each counted heap call, so it must not allocate itself. Relaxed ordering is enough,
// as no other data is published through the flag or the count.
void CountHeapCall() {
    if (countingHeap.load(std::memory_order_relaxed)) {
        heapCalls.fetch_add(1, std::memory_order_relaxed);
    }
}
} // namespace

extern "C" {
void* malloc(size_t size) {
    CountHeapCall();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    CountHeapCall();
    return __libc_calloc(count, size);
}
// Counts as one call whether the block grows in place or moves.
void* realloc(void* p, size_t size) {
    CountHeapCall();
    return __libc_realloc(p, size);
}
// Forwarded uncounted, so the figures hold allocations and resizes but no releases.
void free(void* p) {
    __libc_free(p);
}
}

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct LayerRun {
    double seconds = 0;
    std::uint64_t bytes = 0;
    unsigned long reads = 0;
    unsigned long heapCalls = 0;
};

// Fetches the file once. The clock runs from just before SendRequest until the read that returns
// 0, while heap calls are counted during the read loop alone.
LayerRun ReadWithLayer(std::uint16_t port) {
    LayerRun run;
    CInternetSession session("Vantrel 1.1");
    auto connection = session.GetHttpConnection("127.0.0.1", port);
    auto file = connection->OpenRequest(HTTP_VERB_GET, "/file.bin");
    const auto start = Clock::now();
    file->SendRequest();
    char buffer[512];
    // The global counter, not the field of the run. It is zeroed before the flag goes up, so that
    // each run starts from nothing.
    heapCalls = 0;
    countingHeap = true;
    // A read may return fewer than 512 bytes, so the lengths are summed and main compares the sum
    // with the file's size. At 256 MiB the loop makes at least 524,288 reads that return data.
    while (const UINT n = file->Read(buffer, sizeof buffer)) {
        run.bytes += n;
        ++run.reads;
    }
    countingHeap = false;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.heapCalls = heapCalls.load();
    // Closed from the inside out, file before connection before session, and after the clock has
    // stopped, so that the teardown is not part of the rate.
    file->Close();
    connection->Close();
    session.Close();
    return run;
}

// curl's own measure of the whole transfer (%{time_total}), which leaves out its start-up.
double ReadWithCurl(std::uint16_t port, const fs::path& timeFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the time file, truncated on opening so that no figure of
    // an earlier round remains.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, timeFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The body goes to /dev/null and -s silences the progress display, which leaves the -w figure
    // as the only output. With --fail an HTTP error status gives a non-zero exit code, and so -1
    // below.
    const std::vector<std::string> arguments = {"/usr/bin/curl",
                                                "-s",
                                                "-o",
                                                "/dev/null",
                                                "--fail",
                                                "-w",
                                                "%{time_total}",
                                                "http://127.0.0.1:" + std::to_string(port) +
                                                    "/file.bin"};
    // These pointers refer to the strings in `arguments`, which must stay unchanged until the
    // spawn has returned.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns its error number directly and does not search PATH, hence the full path
    // in argv[0].
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: pid is only waited for after a successful spawn, and status is only
    // examined once waitpid has filled it.
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    std::ifstream in(timeFile);
    // Stays -1 if the file cannot be opened or is empty; text that is no number stores 0. Both end
    // as -1, so the caller never divides by zero.
    double seconds = -1;
    in >> seconds;
    return seconds > 0 ? seconds : -1;
}

// On Linux ru_maxrss is in KiB and is a high-water mark that never falls. RUSAGE_SELF leaves out
// child processes such as curl.
long PeakRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    // A shift by 20 turns MiB into bytes: 256 becomes 268,435,456.
    const std::size_t size = mib << 20;

    const bench::LoopbackFileServer server(size);
    const fs::path& work = server.Work();
    const std::uint16_t port = server.Port();
    int result = 0;
    if (!server.Listening()) {
        result = 1;
    } else {
        const long rssBefore = PeakRssKiB();
        double bestLayer = 0;
        double bestCurl = 0;
        LayerRun last;
        try {
            for (int round = 0; round < rounds; ++round) {
                const LayerRun layer = ReadWithLayer(port);
                // A wrong byte count fails the run and suppresses the summary, but the remaining
                // rounds still go on; a failure of curl ends them.
                if (layer.bytes != size) {
                    std::fprintf(stderr, "the layer read %llu bytes of %zu\n",
                                 static_cast<unsigned long long>(layer.bytes), size);
                    result = 1;
                }
                const double curlSeconds = ReadWithCurl(port, work / "curl-time");
                if (curlSeconds < 0) {
                    std::fprintf(stderr, "curl failed\n");
                    result = 1;
                    break;
                }
                // Bytes to MiB, then per second: 256 MiB in 0.5 s gives 512 MiB/s.
                const double layerRate = static_cast<double>(size) / (1 << 20) / layer.seconds;
                const double curlRate = static_cast<double>(size) / (1 << 20) / curlSeconds;
                std::printf("round %d: layer %8.1f MiB/s   curl %8.1f MiB/s   ratio %.2f\n",
                            round + 1, layerRate, curlRate, layerRate / curlRate);
                // Each side keeps its own best, so the final ratio may pair different rounds:
                // layer rates of 900 and 1000 against curl rates of 1100 and 1050 give 1000 /
                // 1100, or 0.91.
                bestLayer = std::max(bestLayer, layerRate);
                bestCurl = std::max(bestCurl, curlRate);
                // The heap figures printed at the end are those of the last round completed, not
                // of the fastest.
                last = layer;
            }
        } catch (const CInternetException& e) {
            std::string message;
            e.GetErrorMessage(message);
            std::fprintf(stderr, "internet failure %u: %s\n", e.m_dwError, message.c_str());
            result = 1;
        }
        if (result == 0) {
            std::printf("file %zu MiB, %d rounds, reads of 512 bytes\n", mib, rounds);
            std::printf(
                "best rate: layer %.1f MiB/s, curl %.1f MiB/s, ratio %.2f (goal: at least 0.90)\n",
                bestLayer, bestCurl, bestLayer / bestCurl);
            std::printf("heap calls while reading: %lu in %lu reads (%.4f per read)\n",
                        last.heapCalls, last.reads,
                        static_cast<double>(last.heapCalls) / static_cast<double>(last.reads));
            std::printf("peak resident size: %ld KiB before the reads, %ld KiB after\n", rssBefore,
                        PeakRssKiB());
        }
    }
    return result;
}
