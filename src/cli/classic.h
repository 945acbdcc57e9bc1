// The dialogue's own arithmetic for the command-line fit: its solver run on
// the fit state, the values read as the point-file reader reads them.
#pragma once

#include <vector>

#include "common/end.h"
#include "datafile/datafile.h"
#include "solver/power.h"

struct ClassicFit {
  End end = End::None;
  std::vector<float> coefficients;  // after End::None
};

// The single-precision fit of degree K of at most MAXVALUES points, as the
// dialogue computes it for the same values and K (K < the number of points).
// The power routine's reports go to `reports`.
ClassicFit classic_fit(const std::vector<Decimal> &x, const std::vector<Decimal> &y, int degree, PowerSink reports);

// A decimal rounded to single precision as the point-file reader rounds it.
float reader_value(const Decimal &d);
