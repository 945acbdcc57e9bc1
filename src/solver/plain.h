// The plain solver: every entry of sums summed on its own, with a call of the
// power routine per term, and every elimination step in turn. It is what
// the fast stages must give, bit for bit, report for report, end for end;
// the elimination falls back on it when its working storage cannot be had,
// and the reference build runs it throughout.
#pragma once

#include "common/end.h"

// sums and b from x and y: sums[i][j] = sum_k x_k^(i+j) for every entry on
// its own, then b[i] = sum_k x_k^i y_k, with the power routine's reports.
// Returns the fault of the first store that is one.
End plain_equations();

// The elimination, step k = 0..K, rows below in order, each operation
// checked. Returns End::NoSolution at a zero pivot, or the first fault.
End plain_eliminate();

// The back substitution, from the last equation up, each operation checked.
End plain_substitute();
