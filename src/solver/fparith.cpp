// Fault detection by the exception flags, looked at after a stored result
// rather than by trapping: it stops exactly where the fault happens and needs
// no signal handler.
#include "solver/fparith.h"

#include <cfenv>

#include "solver/model.h"

static_assert(FAULT_NONE == 0, "checked() tests the kind against 0");

void fault_arm() { std::feclearexcept(FE_ALL_EXCEPT); }

int fault_raised() {
  const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  if (raised == 0) return FAULT_NONE;
  return (raised & FE_INVALID)     ? FAULT_DOMAIN
         : (raised & FE_DIVBYZERO) ? FAULT_DIVZERO
                                   : FAULT_OVERFLOW;
}

End fault_end(int kind) {
  switch (kind) {
    case FAULT_DOMAIN: return End::FaultDomain;
    case FAULT_DIVZERO: return End::FaultDivZero;
    case FAULT_OVERFLOW: return End::FaultOverflow;
    default: return End::None;
  }
}
