// Fault detection by the exception flags, looked at after every stored result
// rather than by trapping: it stops exactly where the fault happens and needs
// no signal handler.
#include "solver/fparith.h"

#include <cfenv>
#include <cstdio>

#include "driver/ends.h"

void fault_arm() { std::feclearexcept(FE_ALL_EXCEPT); }

void fault_check() {
  const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  if (raised == 0) return;
  const char *kind = (raised & FE_INVALID)     ? "Domain"
                     : (raised & FE_DIVBYZERO) ? "Divide by 0"
                                               : "Overflow";
  std::fflush(stdout);
  std::fprintf(stderr, "Floating point error: %s.\n", kind);
  std::fprintf(stderr, "Abnormal program termination\n");
  end_run(3);
}
