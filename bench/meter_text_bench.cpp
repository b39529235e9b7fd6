// bench_meter_text: what one progress text of the transfer meter costs, with the formatter that
// rounds in integers from the double's bits beside the earlier one built on std::to_chars.
//
// A download is played without network or file: the received count rises by 512 bytes per
// chunk, once against a known total and once with none, and after every chunk the text is
// taken. The earlier meter is kept here as it was (std::to_chars for each number, the text
// appended piece by piece); both read the system's wall clock. The loop starts after the start's
// clock second has passed, so that a rate is shown as during a real download. Also prints the
// cost of one clock reading and of the three numbers alone, and checks that both formatters give
// the same texts for the sequence's numbers.
//
//   bench_meter_text [chunks] [rounds]
#include "FixedFormat.h"
#include "TransferMeter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

std::int64_t SystemClock() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// The earlier meter: the same texts, each number through std::to_chars.
class OldMeter {
public:
    void SetTotal(std::uint64_t total) { m_nTotal = total; }
    void Start() { m_timeStart = Now(); }
    void Add(std::int32_t count) {
        m_nReceived += static_cast<std::uint64_t>(static_cast<std::int64_t>(count));
    }

    const std::string& GetText() {
        if (m_nTotal != 0 && m_nReceived > m_nTotal) {
            m_strText.assign("Bereichsfehler!");
            return m_strText;
        }
        m_spanElapsed = Now() - m_timeStart;
        const double elapsed = ElapsedSeconds(m_spanElapsed);
        const double received = static_cast<double>(m_nReceived);
        m_strText.clear();
        AppendFixedViaCharconv(m_strText, received * kBytesToKilobytes, 1);
        if (m_nTotal != 0) {
            const double total = static_cast<double>(m_nTotal);
            m_strText.append(" kB (");
            AppendFixedViaCharconv(m_strText, received * (100.0 / total), 1);
            m_strText.append(" %) geladen - ");
        } else {
            m_strText.append(" kB geladen - ");
        }
        if (elapsed > 0.0) {
            AppendFixedViaCharconv(m_strText, (received / elapsed) * kBytesToKilobytes, 2);
        } else {
            m_strText.append("-.--");
        }
        m_strText.append(" kB/s");
        return m_strText;
    }

private:
    static constexpr double kBytesToKilobytes = 0.0009765625;
    static inline std::atomic<std::int64_t (*)()> s_clock{&SystemClock};

    static std::int64_t Now() { return s_clock.load(std::memory_order_relaxed)(); }
    static double ElapsedSeconds(std::int64_t span) {
        constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
        constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
        return static_cast<double>(span < lowest ? lowest : (span > highest ? highest : span));
    }

    std::uint64_t m_nTotal = 0;
    std::uint64_t m_nReceived = 0;
    std::string m_strText;
    std::int64_t m_timeStart = 0;
    std::int64_t m_spanElapsed = 0;
};

// Waits until the wall clock's second changes, at most about a second.
void WaitForNextSecond() {
    const std::time_t start = std::time(nullptr);
    while (std::time(nullptr) == start) {
    }
}

std::size_t g_sink = 0; // keeps the texts from being optimised away

// Nanoseconds per chunk of a download of `chunks` chunks against `total` (0: unknown).
template <typename Meter> double TimeMeter(long chunks, std::uint64_t total) {
    Meter meter;
    meter.SetTotal(total);
    meter.Start();
    WaitForNextSecond();
    const auto begin = SteadyClock::now();
    for (long i = 0; i < chunks; ++i) {
        meter.Add(512);
        const std::string& text = meter.GetText();
        g_sink += text.size() + static_cast<unsigned char>(text[text.size() - 6]);
    }
    const std::chrono::duration<double, std::nano> spent = SteadyClock::now() - begin;
    return spent.count() / static_cast<double>(chunks);
}

// Nanoseconds for the three numbers of one text, formatted by `append`, as at chunk i of a
// download at 100 MB/s against a known total.
template <typename Append> double TimeNumbers(long chunks, Append append) {
    const double total = static_cast<double>(chunks) * 512.0;
    std::string text;
    text.reserve(128);
    const auto begin = SteadyClock::now();
    for (long i = 1; i <= chunks; ++i) {
        const double received = static_cast<double>(i) * 512.0;
        const double elapsed = static_cast<double>(1 + i / 200'000);
        text.clear();
        append(text, received * 0.0009765625, 1);
        append(text, received * (100.0 / total), 1);
        append(text, (received / elapsed) * 0.0009765625, 2);
        g_sink += text.size();
    }
    const std::chrono::duration<double, std::nano> spent = SteadyClock::now() - begin;
    return spent.count() / static_cast<double>(chunks);
}

double TimeClock(long reads) {
    const auto begin = SteadyClock::now();
    for (long i = 0; i < reads; ++i) {
        g_sink += static_cast<std::size_t>(std::time(nullptr));
    }
    const std::chrono::duration<double, std::nano> spent = SteadyClock::now() - begin;
    return spent.count() / static_cast<double>(reads);
}

// The numbers of the sequence through both formatters: the count of texts that differ.
long CompareNumbers(long chunks, std::uint64_t total) {
    long differing = 0;
    std::string fast, general;
    for (long i = 1; i <= chunks; ++i) {
        const double received = static_cast<double>(i) * 512.0;
        const double values[] = {received * 0.0009765625,
                                 received * (100.0 / static_cast<double>(total)),
                                 (received / static_cast<double>(1 + i / 200'000)) * 0.0009765625};
        for (int n = 0; n < 3; ++n) {
            const int decimals = n < 2 ? 1 : 2;
            fast.clear();
            general.clear();
            AppendFixed(fast, values[n], decimals);
            AppendFixedViaCharconv(general, values[n], decimals);
            differing += fast != general ? 1 : 0;
        }
    }
    return differing;
}

struct Range {
    double low, median, high;
};

Range RangeOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

void PrintRow(const char* what, const Range& range) {
    std::printf("  %-44s %7.1f ns  (min %.1f, max %.1f)\n", what, range.median, range.low,
                range.high);
}

} // namespace

int main(int argc, char** argv) {
    const long chunks = argc > 1 ? std::max(1000L, std::atol(argv[1])) : 2'000'000L;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::uint64_t total = static_cast<std::uint64_t>(chunks) * 512;

    std::printf("bench_meter_text: %ld chunks of 512 bytes (%.0f MiB), %d rounds; median per "
                "text\n",
                chunks, static_cast<double>(total) / (1 << 20), rounds);
    std::vector<double> oldKnown, newKnown, oldUnknown, newUnknown, oldNumbers, newNumbers, clock;
    for (int round = 0; round < rounds; ++round) {
        oldKnown.push_back(TimeMeter<OldMeter>(chunks, total));
        newKnown.push_back(TimeMeter<CTransferMeter>(chunks, total));
        oldUnknown.push_back(TimeMeter<OldMeter>(chunks, 0));
        newUnknown.push_back(TimeMeter<CTransferMeter>(chunks, 0));
        oldNumbers.push_back(TimeNumbers(chunks, AppendFixedViaCharconv));
        newNumbers.push_back(TimeNumbers(chunks, AppendFixed));
        clock.push_back(TimeClock(chunks));
    }
    PrintRow("GetText, total known, std::to_chars", RangeOf(oldKnown));
    PrintRow("GetText, total known, integer formatter", RangeOf(newKnown));
    PrintRow("GetText, no total, std::to_chars", RangeOf(oldUnknown));
    PrintRow("GetText, no total, integer formatter", RangeOf(newUnknown));
    PrintRow("the three numbers alone, std::to_chars", RangeOf(oldNumbers));
    PrintRow("the three numbers alone, integer formatter", RangeOf(newNumbers));
    PrintRow("one reading of the wall clock (time)", RangeOf(clock));
    std::printf("  texts that differ between the two formatters: %ld of %ld (checksum %zu)\n",
                CompareNumbers(chunks, total), 3 * chunks, g_sink);
    return 0;
}
