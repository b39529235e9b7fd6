// The transfer meter's progress texts, with the wall clock pinned by the test.
#include "TransferMeter.h"

#include "AllocationCounter.h"
#include "FixedFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Drives CTransferMeter as a download does, with SetTotal, Start, an Add for each block and
// GetText, and compares the texts. The fixture replaces the meter's clock by TestClock, which
// hands out g_now, so a test sets g_now before Start and again before GetText to choose the
// elapsed seconds. Fixed tables cover rounding, carries and range errors; longer runs compare the
// meter with CharconvText, a second way to form the same text. Other tests cover the locale,
// allocations and the system clock.
std::int64_t g_now = 0;
// Counts the reads, so that a test can prove that a text was formed without asking for the time.
int g_clockReads = 0;

std::int64_t TestClock() {
    ++g_clockReads;
    return g_now;
}

constexpr std::int64_t kStart = 1'700'000'000;

class TransferMeterTest : public testing::Test {
protected:
    void SetUp() override {
        g_now = kStart;
        g_clockReads = 0;
        CTransferMeter::SetClockForTesting(&TestClock);
    }
    // Takes the pinned clock out again; the test without this fixture relies on the system clock.
    void TearDown() override { CTransferMeter::SetClockForTesting(nullptr); }

    // A started meter with the given total, fed with `counts`, read `seconds` after the start.
    static std::string TextAfter(std::uint64_t total, const std::vector<std::int32_t>& counts,
                                 std::int64_t seconds) {
        CTransferMeter meter;
        meter.SetTotal(total);
        // The clock must stand at kStart before Start, because the rate is measured from there.
        g_now = kStart;
        meter.Start();
        for (std::int32_t count : counts) {
            meter.Add(count);
        }
        g_now = kStart + seconds;
        return meter.GetText();
    }
};

struct MeterCase {
    const char* what;
    std::uint64_t total;
    std::vector<std::int32_t> counts;
    // Zero or negative values put the reading at or before the start, where no rate can be given.
    std::int64_t seconds;
    const char* text;
};

TEST_F(TransferMeterTest, FormatsTheProgressText) {
    // The largest count a single Add can take. Three of them plus 3 make exactly 3 * 2^31 bytes,
    // which is 6 GiB.
    const std::int32_t maxCount = INT32_MAX;
    // In the first case 3 * 512 = 1536 bytes are 1.5 kB and 75 % of 2048, and over 2 seconds 0.75
    // kB/s. Exact halves go up: 256 bytes are 0.25 kB, shown as 0.3, and 1 byte of 400 is 0.25 %,
    // also shown as 0.3.
    const MeterCase cases[] = {
        {"three blocks of four", 2048, {512, 512, 512}, 2, "1.5 kB (75.0 %) geladen - 0.75 kB/s"},
        {"no known size", 0, std::vector<std::int32_t>(20, 512), 4, "10.0 kB geladen - 2.50 kB/s"},
        {"all of it", 2048, {512, 512, 512, 512}, 1, "2.0 kB (100.0 %) geladen - 2.00 kB/s"},
        {"all of it, then the final read of 0",
         2048,
         {512, 512, 512, 512, 0},
         1,
         "2.0 kB (100.0 %) geladen - 2.00 kB/s"},
        {"nothing yet", 2048, {}, 3, "0.0 kB (0.0 %) geladen - 0.00 kB/s"},
        // 0.25 kB and 0.125 kB/s lie exactly between two shown values
        {"exact halves of kB and rate", 0, {256}, 2, "0.3 kB geladen - 0.13 kB/s"},
        {"exact half of the percentage", 400, {1}, 8, "0.0 kB (0.3 %) geladen - 0.00 kB/s"},
        {"a negative count is sign-extended", 0, {1024, -512}, 1, "0.5 kB geladen - 0.50 kB/s"},
        // 6 GiB + 512 bytes of 8 GiB, in 16 seconds
        {"beyond 4 GiB",
         8ull << 30,
         {maxCount, maxCount, maxCount, 3, 512},
         16,
         "6291456.5 kB (75.0 %) geladen - 393216.03 kB/s"},
        {"beyond 4 GiB, all of it",
         6ull << 30,
         {maxCount, maxCount, maxCount, 3},
         1,
         "6291456.0 kB (100.0 %) geladen - 6291456.00 kB/s"},
        // 4 GiB + 256 bytes against 512: only the low 32 bits would lie below the total
        {"the carry into the upper half counts",
         512,
         {maxCount, maxCount, 2, 256},
         1,
         "Bereichsfehler!"},
        {"one byte more than announced", 2048, {512, 512, 512, 512, 1}, 1, "Bereichsfehler!"},
        {"no known size never overflows",
         0,
         {maxCount, maxCount, maxCount},
         1,
         "6291456.0 kB geladen - 6291456.00 kB/s"},
        // within the start's clock second there is no rate yet
        {"same second", 2048, {512}, 0, "0.5 kB (25.0 %) geladen - -.-- kB/s"},
        {"same second, nothing yet", 0, {}, 0, "0.0 kB geladen - -.-- kB/s"},
        {"clock set back", 0, {512}, -5, "0.5 kB geladen - -.-- kB/s"},
    };
    for (const MeterCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TextAfter(c.total, c.counts, c.seconds), c.text);
    }
}

// Clock readings at the ends of the 64-bit range: the span between them is held at its bounds,
// never computed with an overflow.
TEST_F(TransferMeterTest, ClockReadingsFarApartDoNotOverflow) {
    const struct {
        std::int64_t start;
        std::int64_t now;
        const char* text;
    } cases[] = {
        {INT64_MIN, INT64_MAX, "1.0 kB geladen - 0.00 kB/s"}, // a span beyond every count
        {INT64_MIN, 0, "1.0 kB geladen - 0.00 kB/s"},
        {INT64_MAX, INT64_MIN, "1.0 kB geladen - -.-- kB/s"}, // set back by as much
        {INT64_MAX, -2, "1.0 kB geladen - -.-- kB/s"},
        {INT64_MIN, INT64_MIN + 2, "1.0 kB geladen - 0.50 kB/s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " to " + std::to_string(c.now));
        CTransferMeter meter;
        g_now = c.start;
        meter.Start();
        meter.Add(1024);
        g_now = c.now;
        EXPECT_EQ(meter.GetText(), c.text);
    }
}

TEST_F(TransferMeterTest, StaysInRangeErrorWithoutReadingTheClock) {
    CTransferMeter meter;
    meter.SetTotal(1024);
    meter.Start();
    meter.Add(1024);
    g_now = kStart + 2;
    EXPECT_EQ(meter.GetText(), "1.0 kB (100.0 %) geladen - 0.50 kB/s");
    // Taken after the first text, which still needed the clock for its rate.
    const int readsBefore = g_clockReads;

    // 1025 of 1024 bytes: one byte too many is enough. Reaching the total exactly, as above, is
    // still in range.
    meter.Add(1);
    for (int second = 3; second < 6; ++second) {
        SCOPED_TRACE(second);
        g_now = kStart + second;
        EXPECT_EQ(meter.GetText(), "Bereichsfehler!");
        meter.Add(512);
    }
    EXPECT_EQ(g_clockReads, readsBefore);
}

TEST_F(TransferMeterTest, FinalReadOfZeroRecomputesTheRate) {
    CTransferMeter meter;
    meter.Start();
    for (int i = 0; i < 4; ++i) {
        meter.Add(512);
    }
    g_now = kStart + 1;
    EXPECT_EQ(meter.GetText(), "2.0 kB geladen - 2.00 kB/s");
    meter.Add(0);
    // The clock moves after the Add, so the new rate can only come from the time of GetText: 2048
    // bytes in 4 seconds are 0.50 kB/s.
    g_now = kStart + 4;
    EXPECT_EQ(meter.GetText(), "2.0 kB geladen - 0.50 kB/s");
}

// Switches to the German locale that the build compiled for the tests (VANTREL_TEST_LOCALES),
// taken through LOCPATH while it loads; whether it could.
bool UseTheBuildsGermanLocale() {
    const char* previous = std::getenv("LOCPATH");
    // Copied, because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = previous != nullptr ? previous : "";
    setenv("LOCPATH", VANTREL_TEST_LOCALES, 1);
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    // A variable that was not set is removed again rather than left behind empty. The loaded
    // locale stays in force either way.
    if (previous != nullptr) {
        setenv("LOCPATH", saved.c_str(), 1);
    } else {
        unsetenv("LOCPATH");
    }
    return german;
}

TEST_F(TransferMeterTest, KeepsThePointUnderAGermanLocale) {
    // With nullptr setlocale only reports the current locale. Its result is copied, since a later
    // call may overwrite that string.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_TRUE(UseTheBuildsGermanLocale())
        << "de_DE.UTF-8 is missing from " VANTREL_TEST_LOCALES
           " (localedef compiles it from the sources of Debian's locales)";
    char printed[16];
    // A control: snprintf follows the locale, so its comma proves that the German one was active
    // while the texts below were formed.
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    const std::string germanPrintf = printed;

    const std::string text = TextAfter(2048, {512, 512, 512}, 2);
    const std::string fixed = FormatFixed(0.25, 1);
    // Restored before the expectations, so that a failing one cannot leave the German locale to
    // later tests.
    std::setlocale(LC_ALL, saved.c_str());

    EXPECT_EQ(germanPrintf, "1,5") << "the locale did not take effect";
    EXPECT_EQ(text, "1.5 kB (75.0 %) geladen - 0.75 kB/s");
    EXPECT_EQ(fixed, "0.3");
}

TEST_F(TransferMeterTest, RepeatedTextsAllocateNothing) {
    CTransferMeter meter;
    meter.SetTotal(std::uint64_t{1} << 32);
    meter.Start();
    // Large enough that the texts keep one length throughout: the amount goes from 2097152.0 to
    // 2097652.0 kB as the loop adds 1000 * 512 bytes, and the percentage stays at 50.0. A longer
    // text could need new memory.
    meter.Add(INT32_MAX);
    g_now = kStart + 1;
    meter.GetText(); // the text reaches its length here
    const std::size_t before = AllocationCount();
    for (int i = 0; i < 1000; ++i) {
        meter.Add(512);
        meter.GetText();
    }
    EXPECT_EQ(AllocationCount(), before);
    EXPECT_EQ(meter.GetText(), "2097652.0 kB (50.0 %) geladen - 2097652.00 kB/s");
}

TEST(TransferMeter, ReadsTheSystemClockByDefault) {
    CTransferMeter meter;
    meter.Start();
    meter.Add(512);
    const std::string text = meter.GetText(); // the same second or the next, rarely later
    // The rate is left open, since the start's second may or may not have passed. The check for
    // "inf" catches a division by zero seconds.
    EXPECT_EQ(text.rfind("0.5 kB geladen - ", 0), 0u) << text;
    EXPECT_EQ(text.find("inf"), std::string::npos) << text;
}

// The text as the meter formed it with std::to_chars for every number, for a comparison.
std::string CharconvText(std::uint64_t total, std::uint64_t received, std::int64_t seconds) {
    // A total of 0 means that the size is unknown, so nothing can exceed it.
    if (total != 0 && received > total) {
        return "Bereichsfehler!";
    }
    const double r = static_cast<double>(received);
    std::string text;
    // The factor is 1/1024, a power of two, so the product adds no rounding error of its own.
    AppendFixedViaCharconv(text, r * 0.0009765625, 1);
    if (total != 0) {
        text += " kB (";
        // The quotient is formed before the product. Multiplying by 100 first could round
        // differently and, next to a half, show another last digit.
        AppendFixedViaCharconv(text, r * (100.0 / static_cast<double>(total)), 1);
        text += " %) geladen - ";
    } else {
        text += " kB geladen - ";
    }
    if (seconds > 0) {
        AppendFixedViaCharconv(text, (r / static_cast<double>(seconds)) * 0.0009765625, 2);
    } else {
        text += "-.--";
    }
    return text + " kB/s";
}

// Downloads played chunk by chunk, the clock ticking on every few chunks: every text is the one
// std::to_chars gives. Chunks of 512 and of odd sizes, totals known, unknown, and one passed.
TEST_F(TransferMeterTest, GivesTheCharconvTextForEveryChunk) {
    // Only the last download passes its total: 1953 chunks of 512 bytes are 999,936, and the
    // 1954th makes 1,000,448 of 1,000,000. From there on both sides must give the range error.
    const struct {
        std::uint64_t total;
        std::int32_t chunk;
        int chunksPerSecond;
    } downloads[] = {
        {0, 512, 1000}, {300u << 20, 512, 1000}, {(300u << 20) + 7, 512, 977},
        {0, 511, 3},    {100'000'003, 317, 11},  {1'000'000, 512, 50},
    };
    for (const auto& d : downloads) {
        SCOPED_TRACE(testing::Message() << "total " << d.total << ", chunks of " << d.chunk);
        CTransferMeter meter;
        meter.SetTotal(d.total);
        g_now = kStart;
        meter.Start();
        std::uint64_t received = 0;
        int differing = 0;
        for (int i = 0; i < 250'000; ++i) {
            meter.Add(d.chunk);
            received += static_cast<std::uint64_t>(d.chunk);
            // Integer division holds the clock still for chunksPerSecond chunks. At 1000 a second,
            // i from 0 to 999 falls into the start's second and shows no rate, and i = 1000 is the
            // first with one.
            g_now = kStart + i / d.chunksPerSecond;
            const std::string expected = CharconvText(d.total, received, g_now - kStart);
            // The count goes up for each differing text, but only the first five are printed; the
            // check after the loop fails for the rest.
            if (meter.GetText() != expected && ++differing <= 5) {
                ADD_FAILURE() << "after " << received << " bytes: " << meter.GetText()
                              << ", expected " << expected;
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

// Feeds `target` bytes into a fresh meter by Add alone: up by the largest counts, or, when
// shorter, down from 2^64 by negative ones.
void FeedTo(CTransferMeter& meter, std::uint64_t target) {
    // Either way needs few enough steps: 2^53 bytes take about four million Adds upwards, while
    // 2^64 - 1 is reached by a single Add of -1. The meter's count must be 0 beforehand.
    if (target <= (std::uint64_t{1} << 62)) {
        for (std::uint64_t missing = target; missing != 0;) {
            const std::uint64_t step = std::min<std::uint64_t>(missing, INT32_MAX);
            meter.Add(static_cast<std::int32_t>(step));
            missing -= step;
        }
        return;
    }
    // Unsigned subtraction gives 2^64 - target, the distance down from the wrapped zero.
    for (std::uint64_t excess = 0 - target; excess != 0;) {
        const std::uint64_t step = std::min<std::uint64_t>(excess, std::uint64_t{1} << 31);
        // Negated in 64 bits, because a step of 2^31 has no positive 32-bit value, while -2^31 is
        // just INT32_MIN.
        meter.Add(static_cast<std::int32_t>(-static_cast<std::int64_t>(step)));
        excess -= step;
    }
}

// Counts beyond the 53 bits a double holds exactly, up to the largest.
TEST_F(TransferMeterTest, GivesTheCharconvTextForHugeCounts) {
    const std::uint64_t all = ~std::uint64_t{0};
    // 2^53 + 1 and 2^53 + 3 have no double of their own: they become 2^53 and 2^53 + 4, and both
    // sides must round alike.
    const std::uint64_t counts[] = {std::uint64_t{1} << 53, (std::uint64_t{1} << 53) + 1,
                                    (std::uint64_t{1} << 53) + 3,
                                    all - (std::uint64_t{1} << 40) + 5, all};
    for (std::uint64_t count : counts) {
        for (std::uint64_t total : {std::uint64_t{0}, count, all}) {
            SCOPED_TRACE(testing::Message() << count << " of " << total);
            CTransferMeter meter;
            meter.SetTotal(total);
            g_now = kStart;
            meter.Start();
            // On the way down from 2^64 the count may lie above the total for a while. That does
            // no harm, as the text is asked for only once the target is reached.
            FeedTo(meter, count);
            g_now = kStart + 3;
            EXPECT_EQ(meter.GetText(), CharconvText(total, count, 3));
        }
    }
    CTransferMeter meter;
    g_now = kStart;
    meter.Start();
    FeedTo(meter, all);
    g_now = kStart + 1;
    // As a double, 2^64 - 1 rounds to 2^64, and divided by 1024 that is 2^54, the number shown.
    EXPECT_EQ(meter.GetText(), "18014398509481984.0 kB geladen - 18014398509481984.00 kB/s");
}

} // namespace
