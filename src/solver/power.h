// The power routine of the normal equations: x^n for a stored x and a
// non-negative integer n, with the library's conventions and reports.
#pragma once

#include <cstdint>

// x widened to double and n converted to double, raised by the extended
// library power function; the result keeps its extended precision.
//   finite x != 0, n = 0   -> 1
//   x = +-0,      n = 0    -> 1, and "pow: DOMAIN error" on standard error
//   x = +-0,      n >= 1   -> 0
//   finite x != 0, n >= 1  -> x^n (negative for a negative x and an odd n)
//   x infinite or NaN      -> x itself, and "pow: OVERFLOW error"
// A finite x^n beyond the extended range comes back infinite with the
// overflow flag raised, so the store that follows reports the fault.
long double power(float x, int16_t n);
