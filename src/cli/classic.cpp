// The classic method: the fit state set from the columns, then the stages
// the dialogue runs after its value pass.
#include "cli/classic.h"

#include <cstddef>
#include <string>

#include "pointfile/numread.h"
#include "solver/fitstate.h"
#include "solver/fparith.h"
#include "solver/power.h"
#include "solver/solver.h"

float reader_value(const Decimal &d) {
  // The reader keeps this many significant digits and a sticky one for the
  // rest, which decides the same rounding as all of them.
  constexpr std::size_t KEEP = 800;
  const std::string digits = d.digits();
  const std::size_t n = digits.size() < KEEP ? digits.size() : KEEP;
  return decimal_to_float(d.negative, digits.c_str(), static_cast<int>(n), digits.size() > KEEP,
                          d.exp10 + static_cast<long long>(digits.size()));
}

ClassicFit classic_fit(const std::vector<Decimal> &xs, const std::vector<Decimal> &ys, int degree,
                       PowerSink reports) {
  ClassicFit fit;
  const PowerSink before = power_sink;
  power_sink = reports;
  ended = End::None;
  N = static_cast<int16_t>(xs.size());
  K = static_cast<int16_t>(degree);
  allocmatrix();
  if (ended == End::None) {
    for (int16_t k = 0; k < N; k++) {
      x[k] = reader_value(xs[static_cast<std::size_t>(k)]);
      y[k] = reader_value(ys[static_cast<std::size_t>(k)]);
    }
    fault_arm();
    buildequations();
    if (ended == End::None) diagonal();
    if (ended == End::None) gauss();
    if (ended == End::None) fit.coefficients.assign(a, a + K + 1);
  }
  fit.end = ended;
  freematrix();
  ended = End::None;
  a = b = x = y = nullptr;
  sums = nullptr;
  power_sink = before;
  return fit;
}
