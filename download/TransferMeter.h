// The transfer meter: counts the bytes of one transfer against the expected size, measures the
// whole seconds since the start and formats the progress text that the download worker shows
// in the status line after every block.
#pragma once

#include <cstdint>
#include <string>

class CTransferMeter {
public:
    // A source of wall-clock time in whole seconds.
    using Clock = std::int64_t (*)();

    CTransferMeter() = default;

    void SetTotal(std::uint64_t total) { m_nTotal = total; }
    void Start();
    // Adds a block's byte count (0 to 512 from the worker), sign-extended into the 64-bit total.
    void Add(std::int32_t count);

    // "<kB> kB (<percent> %) geladen - <rate> kB/s" when the total is known, else
    // "<kB> kB geladen - <rate> kB/s"; "Bereichsfehler!" once more bytes than the total have
    // arrived. Within the start's clock second the rate cannot be measured yet and shows as
    // "-.--". The reference stays valid until the next call or the meter's end.
    const std::string& GetText();

    // Tests: makes every meter read `clock` instead of the system's wall clock; nullptr
    // restores the real one.
    static void SetClockForTesting(Clock clock);

private:
    std::uint64_t m_nTotal = 0;
    std::uint64_t m_nReceived = 0;
    std::string m_strText;
    std::int64_t m_timeStart = 0;   // wall clock at Start, whole seconds
    std::int64_t m_spanElapsed = 0; // seconds from m_timeStart to the last rate's clock reading
};
