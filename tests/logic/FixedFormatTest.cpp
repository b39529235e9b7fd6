// Locale-free fixed formatting: the exact value of the double decides, exact halves round away
// from zero, and the separator is a point.
#include "FixedFormat.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

struct FixedCase {
    double value;
    int decimals;
    const char* text;
};

TEST(FixedFormat, FormatsLikePrintfButRoundsExactHalvesAwayFromZero) {
    const double inf = std::numeric_limits<double>::infinity();
    const FixedCase cases[] = {
        {0.0, 0, "0"},
        {0.0, 1, "0.0"},
        {-0.0, 1, "-0.0"},
        {1.5, 1, "1.5"},
        {75.0, 1, "75.0"},
        // exact halves: printf in glibc would give 0.2, 0.12, 2, 0.62 and 0
        {0.25, 1, "0.3"},
        {0.75, 1, "0.8"},
        {0.125, 2, "0.13"},
        {0.375, 2, "0.38"},
        {0.625, 2, "0.63"},
        {2.5, 0, "3"},
        {0.5, 0, "1"},
        {123456789.125, 2, "123456789.13"},
        {-0.25, 1, "-0.3"},
        {-0.125, 2, "-0.13"},
        {-0.5, 0, "-1"},
        // a carry through every digit
        {9.5, 0, "10"},
        {-999.5, 0, "-1000"},
        // written like halves, but the doubles lie below or above them
        {2.675, 2, "2.67"},
        {1.005, 2, "1.00"},
        {0.35, 1, "0.3"},
        {0.45, 1, "0.5"},
        {0.005, 2, "0.01"},
        {0.015, 2, "0.01"},
        // not halves at this many decimals
        {0.125, 1, "0.1"},
        {0.0625, 2, "0.06"},
        {-0.04, 1, "-0.0"},
        // small and large
        {5e-324, 2, "0.00"},
        {1e23, 1, "99999999999999991611392.0"},
        {4294967296.5, 0, "4294967297"},
        {DBL_MAX, 0,
         "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955"
         "86327668781715404589535143824642343213268894641827684675467035375169860499105765512820762"
         "45490090389328944075868508455133942304583236903222948165808559332123348274797826204144723"
         "168738177180919299881250404026184124858368"},
        // not numbers
        {inf, 2, "inf"},
        {-inf, 1, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), 2, "nan"},
    };
    for (const FixedCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " with " << c.decimals << " decimals");
        EXPECT_EQ(FormatFixed(c.value, c.decimals), c.text);
    }
}

TEST(FixedFormat, AppendsToWhatIsThere) {
    std::string text = "Rate: ";
    AppendFixed(text, 0.125, 2);
    EXPECT_EQ(text, "Rate: 0.13");
}

// The reference below: glibc's printf writes the exact decimal value of a double when asked for
// enough digits (1074 after the point reach the smallest subnormal), and rounds correctly to
// nearest with ties to even when asked for fewer.
namespace reference {

// The exact decimal text of `value`, with 1100 digits after the point.
std::string ExactDigits(double value) {
    std::vector<char> buffer(1 + 309 + 1 + 1100 + 1);
    const int length = std::snprintf(buffer.data(), buffer.size(), "%.1100f", value);
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// `value` with `decimals` digits, rounded on its exact decimal text: up in magnitude when the
// first digit cut off is 5 or more (more than half, or exactly half and so away from zero).
std::string Rounded(double value, int decimals) {
    const std::string exact = ExactDigits(value);
    const std::size_t point = exact.find('.');
    std::string kept = exact.substr(0, point + 1 + static_cast<std::size_t>(decimals));
    if (decimals == 0) {
        kept.pop_back(); // the point
    }
    if (exact[point + 1 + static_cast<std::size_t>(decimals)] >= '5') {
        std::size_t i = kept.size();
        for (;;) {
            if (i == 0 || kept[i - 1] == '-') {
                kept.insert(i, 1, '1');
                break;
            }
            --i;
            if (kept[i] == '.') {
                continue;
            }
            if (kept[i] != '9') {
                ++kept[i];
                break;
            }
            kept[i] = '0';
        }
    }
    return kept;
}

// True when the digits cut off are exactly 5 and zeros: the value is a tie.
bool IsTie(double value, int decimals) {
    const std::string exact = ExactDigits(value);
    const std::size_t cut = exact.find('.') + 1 + static_cast<std::size_t>(decimals);
    return exact[cut] == '5' && exact.find_first_not_of('0', cut + 1) == std::string::npos;
}

std::string Printf(double value, int decimals) {
    char buffer[1 + 309 + 1 + 64 + 1];
    const int length = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return std::string(buffer, static_cast<std::size_t>(length));
}

} // namespace reference

// Checks one value at one count of decimals against the reference, and printf against it where
// the value is no tie; counts the ties seen.
void ExpectLikeReference(double value, int decimals, int& ties) {
    const std::string expected = reference::Rounded(value, decimals);
    const std::string text = FormatFixed(value, decimals);
    if (text != expected) {
        ADD_FAILURE() << std::hexfloat << value << std::defaultfloat << " with " << decimals
                      << " decimals: " << text << ", expected " << expected;
        return;
    }
    if (reference::IsTie(value, decimals)) {
        ++ties;
    } else if (reference::Printf(value, decimals) != expected) {
        ADD_FAILURE() << std::hexfloat << value << " with " << decimals
                      << " decimals: printf differs from the reference outside a tie";
    }
}

TEST(FixedFormat, MatchesPrintfOnATableExceptThatTiesRoundAwayFromZero) {
    const double values[] = {
        0.0, 0.25, 0.75, 0.125, 0.375, 0.625, 0.875, 2.5, 0.5, 1.5, 9.5, 99.95, 0.05, 0.95, 0.45,
        0.35, 2.675, 1.005, 0.005, 0.015, 123456789.125, 4294967296.5,
        // on the edges of the integer way: 2^53, 2^63, just below and at 2^64
        9007199254740992.0, 9007199254740993.0, 9223372036854775808.0, 18446744073709549568.0,
        18446744073709551616.0, 1e23, 1e300,
        // tiny: fractions shifted far beyond 64 bits, and subnormals
        0x1p-60, 0x1.fffffffffffffp-64, 0x1p-117, 0x1p-118, 0x1p-200, 5e-324,
        2.2250738585072014e-308,
        // ties at many places: odd multiples of 2^-(d+1)
        0x3p-3, 0x5p-4, 0xbp-5, 0x7fffp-6, 0x1fffffffffffffp-20, 0x1fffffffffffffp-53,
        0x0.0000000000001p-1022 * 3,
        // the meter's own kinds of values
        512 * 0.0009765625, 1023 * 0.0009765625, 1 * (100.0 / 400), 1 * (100.0 / 3),
        2 * (100.0 / 3), (1000.0 / 3) * 0.0009765625, 6291456.5, 393216.03125};
    int ties = 0;
    for (double magnitude : values) {
        for (double value : {magnitude, -magnitude}) {
            for (int decimals = 0; decimals <= 22; ++decimals) {
                ExpectLikeReference(value, decimals, ties);
            }
        }
    }
    EXPECT_GE(ties, 40) << "the table should hold many ties";
}

// Random doubles of every size the integer way covers and beyond, and many ties and their
// neighbours one unit in the last place away.
TEST(FixedFormat, MatchesTheReferenceOnRandomValues) {
    std::mt19937_64 random(20240611);
    int ties = 0;
    for (int i = 0; i < 12'000; ++i) {
        const int decimals = static_cast<int>(random() % 22);
        const std::uint64_t mantissa = (random() >> 11) | (std::uint64_t{1} << 52);
        const int exponent = static_cast<int>(random() % 200) - 150; // 2^-98 to 2^101
        double value = std::ldexp(static_cast<double>(mantissa), exponent - 52);
        if (random() % 2 != 0) {
            value = -value;
        }
        ExpectLikeReference(value, decimals, ties);

        // An odd multiple of 2^-(decimals + 1) is a tie at `decimals`; and the doubles around it.
        const std::uint64_t odd = (random() >> (11 + random() % 40)) | 1;
        const double tie = std::ldexp(static_cast<double>(odd), -(decimals + 1));
        for (double near : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, HUGE_VAL)}) {
            ExpectLikeReference(near, decimals, ties);
        }
    }
    EXPECT_GT(ties, 9'000);
}

// Every kB figure, percentage and rate the meter forms for the first 2 MiB, byte by byte, and
// for counts rising by 512 up to beyond 4 GiB: the same texts as from std::to_chars with the
// ties decided apart from it.
TEST(FixedFormat, GivesTheCharconvTextsForEveryMeterValue) {
    const double totals[] = {2097152.0, 1000003.0, 7.0};
    const double seconds[] = {1.0, 3.0, 86399.0};
    std::string text;
    std::string expected;
    long differing = 0;
    const auto check = [&](double value, int decimals) {
        text.clear();
        expected.clear();
        AppendFixed(text, value, decimals);
        AppendFixedViaCharconv(expected, value, decimals);
        if (text != expected && ++differing <= 10) {
            ADD_FAILURE() << std::hexfloat << value << " with " << decimals << ": " << text
                          << ", expected " << expected;
        }
    };
    const auto checkAll = [&](double received) {
        check(received * 0.0009765625, 1);
        for (double total : totals) {
            check(received * (100.0 / total), 1);
        }
        for (double elapsed : seconds) {
            check((received / elapsed) * 0.0009765625, 2);
        }
    };
    for (std::uint64_t received = 0; received <= (std::uint64_t{1} << 21); ++received) {
        checkAll(static_cast<double>(received));
    }
    for (std::uint64_t received = 0; received <= (std::uint64_t{5} << 30); received += 512 * 997) {
        checkAll(static_cast<double>(received));
    }
    EXPECT_EQ(differing, 0);
}

} // namespace
