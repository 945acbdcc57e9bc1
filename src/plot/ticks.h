// Axis ticks at round numbers: steps of 1, 2 or 5 times a power of ten,
// with labels just long enough to tell neighbours apart.
#pragma once

#include <string>
#include <vector>

struct Ticks {
  std::vector<double> at;           // in order, inside [lo, hi]
  std::vector<std::string> labels;  // one for each
  double step = 0;
};

// Ticks over [lo, hi] (lo < hi, both finite), about `want` of them and at
// least two where the range allows.
Ticks round_ticks(double lo, double hi, int want);

// A range to draw [lo, hi] in: widened by `margin` of its width each side,
// and made wide enough to draw where it is empty or nearly so (all values
// equal), or too narrow for a double to step through.
void padded_range(double *lo, double *hi, double margin);
