// Locale-free fixed formatting: the exact value of the double decides, exact halves round away
// from zero, and the separator is a point.
#include "FixedFormat.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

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

} // namespace
