// The power routine: the values of power_value with the reports of the
// library routine it stands for.
#include "solver/power.h"

#include <cmath>
#include <cstdio>

namespace {

void report(const char *kind) {
  std::fflush(stdout);  // keep the two streams in the order they were written
  std::fprintf(stderr, "%s: %s error\n", "pow", kind);
}

}  // namespace

void report_domain() { report("DOMAIN"); }
void report_overflow() { report("OVERFLOW"); }

dd power(float x, int16_t n, bool *huge) {
  if (!std::isfinite(x)) report_overflow();
  else if (x == 0 && n == 0) report_domain();
  return power_value(x, n, huge);
}
