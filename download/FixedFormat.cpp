#include "FixedFormat.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Sign, 309 integer digits of the largest double, the point and the digits after it.
constexpr int kBufferSize = 1 + 309 + 1 + kMaxFixedDecimals + 1 + 8;

// True when `value` lies exactly halfway between two neighbours with `decimals` digits, that is
// when value * 10^decimals has the fractional part 0.5. With value = m * 2^s and m odd this
// holds exactly when s == -(decimals + 1): then value * 10^decimals = m * 5^decimals / 2 with an
// odd numerator.
bool IsExactHalf(double value, int decimals) {
    if (!std::isfinite(value) || value == 0.0) {
        return false;
    }
    int exponent = 0;
    const double mantissa = std::frexp(std::fabs(value), &exponent);        // in [0.5, 1)
    const auto bits = static_cast<std::uint64_t>(std::ldexp(mantissa, 53)); // exact, 53 bits
    const int lowestBit = exponent - 53 + std::countr_zero(bits);
    return lowestBit == -(decimals + 1);
}

// Adds one unit in the last place to the magnitude of the decimal text [first, last), which
// has digits, possibly a leading sign and a point. Needs one byte of room after `last` for a
// carry out of the first digit; returns the new end.
char* IncrementMagnitude(char* first, char* last) {
    for (char* p = last; p != first;) {
        --p;
        if (*p == '.') {
            continue;
        }
        if (*p == '-') {
            break;
        }
        if (*p != '9') {
            ++*p;
            return last;
        }
        *p = '0';
    }
    char* firstDigit = (*first == '-') ? first + 1 : first;
    std::memmove(firstDigit + 1, firstDigit, static_cast<std::size_t>(last - firstDigit));
    *firstDigit = '1';
    return last + 1;
}

// Writes the text into `buffer` (kBufferSize bytes) and returns its end.
char* FormatInto(char* buffer, double value, int decimals) {
    decimals = std::clamp(decimals, 0, kMaxFixedDecimals);
    char* const last = buffer + kBufferSize - 1; // keep a byte for a carry
    if (!IsExactHalf(value, decimals)) {
        // Not a tie: the correctly rounded result of to_chars is the one wanted.
        return std::to_chars(buffer, last, value, std::chars_format::fixed, decimals).ptr;
    }
    // A tie: one more digit shows the value exactly, ending in 5. Drop it (and the point when
    // no decimals are wanted) and round the magnitude up.
    char* end = std::to_chars(buffer, last, value, std::chars_format::fixed, decimals + 1).ptr;
    end -= (decimals == 0) ? 2 : 1;
    return IncrementMagnitude(buffer, end);
}

} // namespace

std::string FormatFixed(double value, int decimals) {
    std::string text;
    AppendFixed(text, value, decimals);
    return text;
}

void AppendFixed(std::string& out, double value, int decimals) {
    char buffer[kBufferSize];
    const char* end = FormatInto(buffer, value, decimals);
    out.append(buffer, static_cast<std::size_t>(end - buffer));
}
