// The power routine of the normal equations: x^n for a stored x and a
// non-negative integer n, with the library's conventions and reports.
#pragma once

#include <cstdint>

#include "solver/model.h"

// x^n as the sums use it (see power_value), and the report the library's
// routine writes on standard error for it:
//   finite x != 0, n = 0   -> 1
//   x = +-0,      n = 0    -> 1, and "pow: DOMAIN error"
//   x = +-0,      n >= 1   -> 0
//   finite x != 0, n >= 1  -> x^n (negative for a negative x and an odd n);
//                             past the double range *huge is set, and the
//                             store that follows reports the overflow
//   x infinite or NaN      -> x itself, and "pow: OVERFLOW error"
dd power(float x, int16_t n, bool *huge);

// Where the routine's reports go: the dialogue's, on standard error
// (power_report_to_stderr); a front end may set its own for a run.
using PowerSink = void (*)(const char *line);
extern PowerSink power_sink;
void power_report_to_stderr(const char *line);

// The routine's two report lines, as it writes them on standard error.
constexpr char POW_DOMAIN_LINE[] = "pow: DOMAIN error\n";
constexpr char POW_OVERFLOW_LINE[] = "pow: OVERFLOW error\n";
