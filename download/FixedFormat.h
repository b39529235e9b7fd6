// Locale-free fixed-point formatting of doubles, as printf's "%.Nf" in the C locale but with
// exact halves rounded away from zero, rounded in integers from the double's bits where the value
// allows. Used by the transfer meter for its progress text.
#pragma once

#include <cstddef>
#include <string>

// The most digits after the point that FormatFixed and AppendFixed give; more are cut to this.
inline constexpr int kMaxFixedDecimals = 40;

// The longest text WriteFixed writes: a sign, the 309 integer digits of the largest double, the
// point and the digits after it.
inline constexpr std::size_t kMaxFixedLength = 1 + 309 + 1 + kMaxFixedDecimals;

// `value` with `decimals` digits after the point (none and no point for 0). The separator is
// always a point, whatever the locale. The exact decimal value of the double is rounded to the
// nearest shown value; one exactly halfway between two is rounded away from zero (0.25 with one
// decimal gives "0.3", -0.125 with two gives "-0.13"). Infinities and NaN give "inf", "-inf",
// "nan" and "-nan"; a negative value that rounds to zero keeps its sign ("-0.0").
std::string FormatFixed(double value, int decimals);

// The same text appended to `out`; allocates nothing while `out` has the room.
void AppendFixed(std::string& out, double value, int decimals);

// The same text written to `out`, which has room for kMaxFixedLength characters; no
// terminator. Returns the end of the text. Values below 2^64 with at most 19 decimals are
// rounded in integers from the double's mantissa and exponent; the others go the way of
// AppendFixedViaCharconv.
char* WriteFixed(char* out, double value, int decimals);

// The same text made with std::to_chars (and one more digit where the value is an exact half).
// The general way for every value; WriteFixed gives the same text faster.
void AppendFixedViaCharconv(std::string& out, double value, int decimals);
