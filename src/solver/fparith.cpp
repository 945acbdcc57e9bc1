// Fault detection by the exception flags, looked at after a stored result
// rather than by trapping: it stops exactly where the fault happens and needs
// no signal handler.
#include "solver/fparith.h"

#include <cfenv>
#include <cstdio>

#include "driver/ends.h"
#include "solver/model.h"

void fault_arm() { std::feclearexcept(FE_ALL_EXCEPT); }

int fault_raised() {
  const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  if (raised == 0) return FAULT_NONE;
  return (raised & FE_INVALID)     ? FAULT_DOMAIN
         : (raised & FE_DIVBYZERO) ? FAULT_DIVZERO
                                   : FAULT_OVERFLOW;
}

void fault_report(int kind) {
  const char *name = kind == FAULT_DOMAIN    ? "Domain"
                     : kind == FAULT_DIVZERO ? "Divide by 0"
                                             : "Overflow";
  std::fflush(stdout);
  std::fprintf(stderr, "Floating point error: %s.\n", name);
  std::fprintf(stderr, "Abnormal program termination\n");
  end_run(3);
}

void fault_check() {
  const int kind = fault_raised();
  if (kind != FAULT_NONE) fault_report(kind);
}
