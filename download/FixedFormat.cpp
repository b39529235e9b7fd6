#include "FixedFormat.h"

#include <algorithm>
#include <array>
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

// The integer way covers this many decimals: 10^19 is the largest power of ten below 2^64.
constexpr int kMaxExactDecimals = 19;

constexpr std::array<std::uint64_t, kMaxExactDecimals + 1> kPowersOfTen = [] {
    std::array<std::uint64_t, kMaxExactDecimals + 1> powers{};
    std::uint64_t power = 1;
    for (std::uint64_t& p : powers) {
        p = power;
        power *= 10;
    }
    return powers;
}();

// The integer way for the value mantissa * 2^exponent (negative when `negative`), which is
// below 2^64, with at most 19 decimals: the whole part and the fraction's bits come apart by a
// shift; the fraction rest / 2^shift times 10^decimals fits 128 bits exactly (rest is below
// 2^64 and 10^decimals below 2^64), and the bits shifted out of it decide the rounding: more than
// half rounds up, less down, exactly half away from zero. Shifts of 128 or more need a mantissa
// below 2^53, whose fraction then lies below half a unit of any place covered. Returns nullptr
// for values it does not cover.
char* WriteExact(char* out, bool negative, std::uint64_t mantissa, int exponent, int decimals) {
    if (decimals < 0 || decimals > kMaxExactDecimals) {
        return nullptr;
    }
    const std::uint64_t scale = kPowersOfTen[static_cast<std::size_t>(decimals)];
    std::uint64_t whole = 0;
    std::uint64_t part = 0; // the digits after the point, as an integer below `scale`
    if (exponent >= 0) {
        if (exponent >= 64 || (exponent > 0 && (mantissa >> (64 - exponent)) != 0)) {
            return nullptr; // 2^64 or more
        }
        whole = mantissa << exponent;
    } else {
        const int shift = -exponent;
        std::uint64_t rest = mantissa;
        if (shift < 64) {
            whole = mantissa >> shift;
            rest = mantissa & ((std::uint64_t{1} << shift) - 1);
        }
        if (shift < 128) {
            __extension__ typedef unsigned __int128 Wide; // GCC and Clang have it
            const Wide scaled = static_cast<Wide>(rest) * scale;
            const Wide half = Wide{1} << (shift - 1);
            part = static_cast<std::uint64_t>(scaled >> shift);
            if ((scaled & ((half << 1) - 1)) >= half) {
                ++part;
            }
            if (part == scale) { // carried into the whole part, which lies below 2^63 here
                part = 0;
                ++whole;
            }
        }
    }

    if (negative) {
        *out++ = '-';
    }
    out = std::to_chars(out, out + 20, whole).ptr;
    if (decimals > 0) {
        *out = '.';
        for (int i = decimals; i > 0; --i) {
            out[i] = static_cast<char>('0' + part % 10);
            part /= 10;
        }
        out += decimals + 1;
    }
    return out;
}

// The integer way for a double: its mantissa and exponent from its bits. Returns nullptr for
// values it does not cover (2^64 and beyond, infinities, NaN, more than 19 decimals).
char* WriteFixedExact(char* out, double value, int decimals) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased == 0x7ff) {
        return nullptr; // infinity or NaN
    }
    // |value| = mantissa * 2^exponent; subnormals have no hidden bit and the lowest exponent.
    const std::uint64_t mantissa = (biased == 0) ? fraction : (fraction | std::uint64_t{1} << 52);
    const int exponent = (biased == 0) ? -1074 : biased - 1075;
    return WriteExact(out, (bits >> 63) != 0, mantissa, exponent, decimals);
}

} // namespace

std::string FormatFixed(double value, int decimals) {
    std::string text;
    AppendFixed(text, value, decimals);
    return text;
}

void AppendFixed(std::string& out, double value, int decimals) {
    char buffer[kMaxFixedLength];
    const char* end = WriteFixed(buffer, value, decimals);
    out.append(buffer, static_cast<std::size_t>(end - buffer));
}

char* WriteFixed(char* out, double value, int decimals) {
    if (char* end = WriteFixedExact(out, value, decimals)) {
        return end;
    }
    char buffer[kBufferSize];
    const char* end = FormatInto(buffer, value, decimals);
    const auto length = static_cast<std::size_t>(end - buffer);
    std::memcpy(out, buffer, length);
    return out + length;
}

void AppendFixedViaCharconv(std::string& out, double value, int decimals) {
    char buffer[kBufferSize];
    const char* end = FormatInto(buffer, value, decimals);
    out.append(buffer, static_cast<std::size_t>(end - buffer));
}
