#include "TransferMeter.h"

#include "FixedFormat.h"

#include <atomic>
#include <ctime>
#include <limits>

namespace {

std::int64_t SystemClock() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::atomic<CTransferMeter::Clock> g_clock{&SystemClock};

std::int64_t Now() {
    return g_clock.load(std::memory_order_relaxed)();
}

constexpr double kBytesToKilobytes = 0.0009765625; // exactly 1 / 1024

// The elapsed whole seconds as a signed 32-bit count, so far-off clock steps cannot overflow.
double ElapsedSeconds(std::int64_t span) {
    constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
    return static_cast<double>(span < lowest ? lowest : (span > highest ? highest : span));
}

} // namespace

void CTransferMeter::SetClockForTesting(Clock clock) {
    g_clock.store(clock != nullptr ? clock : &SystemClock, std::memory_order_relaxed);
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
    m_spanElapsed = Now() - m_timeStart;
    const double elapsed = ElapsedSeconds(m_spanElapsed);
    const double received = static_cast<double>(m_nReceived);

    m_strText.clear(); // keeps the capacity: no allocation once the text has reached its length
    AppendFixed(m_strText, received * kBytesToKilobytes, 1);
    if (m_nTotal != 0) {
        const double total = static_cast<double>(m_nTotal);
        m_strText.append(" kB (");
        AppendFixed(m_strText, received * (100.0 / total), 1);
        m_strText.append(" %) geladen - ");
    } else {
        m_strText.append(" kB geladen - ");
    }
    if (elapsed > 0.0) {
        AppendFixed(m_strText, (received / elapsed) * kBytesToKilobytes, 2);
    } else {
        // Still in the start's clock second (or the clock went back): no rate to show yet.
        m_strText.append("-.--");
    }
    m_strText.append(" kB/s");
    return m_strText;
}
