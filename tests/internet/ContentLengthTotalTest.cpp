// The expected total from a Content-Length text, read like strtoull into an unsigned 64-bit
// number, held at its limit: what the progress text is measured against.
#include "Retrieval.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(ContentLengthTotalTest, ReadsLikeStrtoullIntoSixtyFourBits) {
    constexpr std::uint64_t kMax = ~std::uint64_t{0}; // 2^64 - 1, and -1 modulo 2^64
    const struct {
        const char* text;
        std::uint64_t total;
    } cases[] = {
        {"2048", 2048},
        {"0", 0},
        {"", 0},
        {"abc", 0},
        {" \t 17", 17},
        {"+17", 17},
        {"17abc", 17},
        {"1 7", 1},
        {"+-1", 0},
        {"-", 0},
        {"0002048", 2048},
        // beyond 32 bits the value is exact
        {"2147483647", 2147483647},
        {"2147483648", 2147483648},
        {"2357198848", 2357198848},
        {"4294967295", 4294967295},
        {"4294967296", 4294967296},
        {"4294968296", 4294968296},
        {"9223372036854775807", 9223372036854775807},
        {"9223372036854775808", std::uint64_t{9223372036854775807} + 1},
        {"18446744073709551615", kMax},
        // beyond 64 bits it is held at the limit
        {"18446744073709551616", kMax},
        {"99999999999999999999999", kMax},
        {"-99999999999999999999999", kMax},
        // a negative value is taken modulo 2^64, a huge total
        {"-5", kMax - 4},
        {"-2147483648", kMax - 2147483647},
        {"-3000000000", kMax - 2999999999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ContentLengthTotal(c.text), c.total);
    }
}

} // namespace
