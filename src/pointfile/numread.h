// The reader of one number from the point file, as a "%f" conversion into a
// single-precision value sees it.
#pragma once

struct TextFile;

// Skips white space, then reads the longest text that begins a number: an
// optional sign, decimal digits with an optional decimal point, an optional
// exponent ("e" or "E", optional sign, digits); or a sign followed by the
// capital letters INF or NAN. Everything it looks at is consumed except the
// one character that stopped it, which stays unread.
//
// On success stores the value in *out and returns true. The value is the text
// rounded to nearest, except at the ends of the range: a magnitude of 2^128 or
// more gives an infinity of its sign, one from 2^127 up to 2^128 is rounded
// toward zero, and a non-zero magnitude below 2^-149 gives a zero of its sign.
// An exponent marker with no digits after it ("1e", "1e+") ends the number
// without changing it. Without a digit in the mantissa, or at the end of the
// data, returns false and leaves *out alone.
//
// It never raises a floating-point exception flag: reading an infinity, a
// NaN or an out-of-range number gives a value, never a fault.
bool scan_float(TextFile *f, float *out);

// The conversion on its own: the number that the significant digits 0.D
// (digits, no leading zero) times 10^exp10 denote, with the rounding described
// above; ndigits may be 0 for a zero. sticky says that non-zero digits
// followed those given. Exposed for the tests of the range ends.
float decimal_to_float(bool negative, const char *digits, int ndigits,
                       bool sticky, long long exp10);
