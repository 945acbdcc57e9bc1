// The power routine: a thin layer over the library's extended power function
// that gives the results and reports of the table in power.h.
#include "solver/power.h"

#include <cmath>
#include <cstdio>

namespace {

void report(const char *kind) {
  std::fflush(stdout);  // keep the two streams in the order they were written
  std::fprintf(stderr, "%s: %s error\n", "pow", kind);
}

}  // namespace

long double power(float x, int16_t n) {
  const double xd = x;
  const double nd = n;
  if (std::isnan(xd) || std::isinf(xd)) {
    report("OVERFLOW");
    return xd;
  }
  if (xd == 0) {
    if (n == 0) {
      report("DOMAIN");
      return 1;
    }
    return 0;
  }
  if (n == 0) return 1;
  return std::pow(static_cast<long double>(xd), static_cast<long double>(nd));
}
