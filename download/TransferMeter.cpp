#include "TransferMeter.h"

#include "FixedFormat.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <limits>

namespace {

std::int64_t SystemClock() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// A test's clock, or nullptr for the system's.
std::atomic<CTransferMeter::Clock> g_clock{nullptr};

std::int64_t Now() {
    const CTransferMeter::Clock clock = g_clock.load(std::memory_order_relaxed);
    return clock == nullptr ? SystemClock() : clock();
}

constexpr double kBytesToKilobytes = 0.0009765625; // exactly 1 / 1024

// The elapsed whole seconds as a signed 32-bit count, so far-off clock steps cannot overflow.
double ElapsedSeconds(std::int64_t span) {
    constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
    return static_cast<double>(span < lowest ? lowest : (span > highest ? highest : span));
}

// `later` minus `earlier`, held at the ends of the 64-bit range where the difference would leave
// it: two readings of a clock that was set far enough apart must not overflow.
std::int64_t SpanBetween(std::int64_t earlier, std::int64_t later) {
    std::int64_t span = 0;
    if (__builtin_sub_overflow(later, earlier, &span)) {
        return later > earlier ? std::numeric_limits<std::int64_t>::max()
                               : std::numeric_limits<std::int64_t>::min();
    }
    return span;
}

// Copies a literal's characters without its terminator and returns their end.
template <std::size_t N> char* WriteLiteral(char* out, const char (&literal)[N]) {
    std::memcpy(out, literal, N - 1);
    return out + (N - 1);
}

// Three numbers and the words between them.
constexpr std::size_t kMaxTextLength = 3 * kMaxFixedLength + 64;

} // namespace

void CTransferMeter::SetClockForTesting(Clock clock) {
    g_clock.store(clock, std::memory_order_relaxed);
}

void CTransferMeter::Start() {
    m_timeStart = Now();
}

void CTransferMeter::Add(std::int32_t count) {
    m_nReceived += static_cast<std::uint64_t>(static_cast<std::int64_t>(count));
}

const std::string& CTransferMeter::GetText() {
    if (m_nTotal != 0 && m_nReceived > m_nTotal) {
        m_strText.assign("Bereichsfehler!");
        return m_strText;
    }
    m_spanElapsed = SpanBetween(m_timeStart, Now());
    const double elapsed = ElapsedSeconds(m_spanElapsed);
    const double received = static_cast<double>(m_nReceived);

    // Built on the stack and copied once: the text keeps its capacity, so nothing is allocated
    // once it has reached its length.
    char text[kMaxTextLength];
    char* end = WriteFixed(text, received * kBytesToKilobytes, 1);
    if (m_nTotal != 0) {
        const double total = static_cast<double>(m_nTotal);
        end = WriteLiteral(end, " kB (");
        end = WriteFixed(end, received * (100.0 / total), 1);
        end = WriteLiteral(end, " %) geladen - ");
    } else {
        end = WriteLiteral(end, " kB geladen - ");
    }
    if (elapsed > 0.0) {
        end = WriteFixed(end, (received / elapsed) * kBytesToKilobytes, 2);
    } else {
        // Still in the start's clock second (or the clock went back): no rate to show yet.
        end = WriteLiteral(end, "-.--");
    }
    end = WriteLiteral(end, " kB/s");
    m_strText.assign(text, static_cast<std::size_t>(end - text));
    return m_strText;
}
