// Locale-free fixed-point formatting of doubles, as printf's "%.Nf" in the C locale but with
// exact halves rounded away from zero. Used by the transfer meter for its progress text.
#pragma once

#include <string>

// The most digits after the point that FormatFixed and AppendFixed give; more are cut to this.
inline constexpr int kMaxFixedDecimals = 40;

// `value` with `decimals` digits after the point (none and no point for 0). The separator is
// always a point, whatever the locale. The exact decimal value of the double is rounded to the
// nearest shown value; one exactly halfway between two is rounded away from zero (0.25 with one
// decimal gives "0.3", -0.125 with two gives "-0.13"). Infinities and NaN give "inf", "-inf",
// "nan" and "-nan"; a negative value that rounds to zero keeps its sign ("-0.0").
std::string FormatFixed(double value, int decimals);

// The same text appended to `out`; allocates nothing while `out` has the room.
void AppendFixed(std::string& out, double value, int decimals);
