// The power routine: the values of power_value with the reports of the
// library routine it stands for.
#include "solver/power.h"

#include <cmath>
#include <cstdio>

namespace {

void report(const char *line) {
  std::fflush(stdout);  // keep the two streams in the order they were written
  std::fputs(line, stderr);
}

}  // namespace

dd power(float x, int16_t n, bool *huge) {
  if (!std::isfinite(x)) report(POW_OVERFLOW_LINE);
  else if (x == 0 && n == 0) report(POW_DOMAIN_LINE);
  return power_value(x, n, huge);
}
