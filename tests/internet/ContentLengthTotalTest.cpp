// The expected total from a Content-Length text, read like atol into a signed 32-bit number and
// sign-extended: what the progress text is measured against.
#include "Retrieval.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(ContentLengthTotalTest, ReadsLikeAtolIntoThirtyTwoBits) {
    constexpr std::uint64_t kMinus = ~std::uint64_t{0}; // -1 sign-extended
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
        {"2147483647", 2147483647},
        // beyond the signed 32-bit range the value is held at its limit
        {"2147483648", 2147483647},
        {"3000000000", 2147483647},
        {"99999999999999999999999", 2147483647},
        // a negative value is sign-extended into a huge total
        {"-5", kMinus - 4},
        {"-2147483648", kMinus - 2147483647},
        {"-3000000000", kMinus - 2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ContentLengthTotal(c.text), c.total);
    }
}

} // namespace
