// The fault rule of the program: an invalid operation, a division by zero or
// an overflow ends the run the moment the store that follows it completes.
#pragma once

#include "common/end.h"

// Clears the floating-point exception flags: called once, at the start of the
// run, so that only the run's own arithmetic can raise a fault.
void fault_arm();

// The fault kind the flags show (FAULT_DOMAIN, ...), FAULT_NONE if none.
// Underflow and inexact results are not faults.
int fault_raised();

// The end of an arithmetic fault of the given kind; End::None for FAULT_NONE.
End fault_end(int kind);

// A single-precision result, checked for a fault: if the flags show one and
// *end holds no end yet, it gets the fault's end. The volatile store makes
// sure the operation is done before the flags are looked at.
inline float checked(float v, End *end) {
  volatile float f = v;
  const int kind = fault_raised();
  if (kind != 0 && *end == End::None) *end = fault_end(kind);
  return f;
}
