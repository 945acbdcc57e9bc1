// The fault rule of the program: an invalid operation, a division by zero or
// an overflow ends the run the moment the store that follows it completes.
#pragma once

// Clears the floating-point exception flags: called once, at the start of the
// run, so that only the run's own arithmetic can raise a fault.
void fault_arm();

// Ends the run with the arithmetic fault report on standard error and status
// 3 if an invalid operation, a division by zero or an overflow has happened
// since the flags were last cleared. Underflow and inexact results pass.
void fault_check();

// The fault report of a fault of the given kind (FAULT_DOMAIN, ...), and the
// end of the run.
[[noreturn]] void fault_report(int kind);

// The fault kind the flags show, FAULT_NONE if none.
int fault_raised();

// A single-precision result, checked for a fault. The volatile store makes
// sure the operation is done before the flags are looked at.
inline float checked(float v) {
  volatile float f = v;
  fault_check();
  return f;
}
