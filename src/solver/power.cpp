// The power routine: the values of power_value with the reports of the
// library routine it stands for.
#include "solver/power.h"

#include <cmath>
#include <cstdio>

void power_report_to_stderr(const char *line) {
  std::fflush(stdout);  // keep the two streams in the order they were written
  std::fputs(line, stderr);
}

PowerSink power_sink = power_report_to_stderr;

dd power(float x, int16_t n, bool *huge) {
  if (!std::isfinite(x)) power_sink(POW_OVERFLOW_LINE);
  else if (x == 0 && n == 0) power_sink(POW_DOMAIN_LINE);
  return power_value(x, n, huge);
}
