// The arithmetic rule of the program: every value is computed at extended
// precision within one assignment and rounded to single precision where it is
// stored, and an invalid operation, a division by zero or an overflow ends
// the run the moment the store that follows it completes.
#pragma once

// Clears the floating-point exception flags: called once, at the start of the
// run, so that only the run's own arithmetic can raise a fault.
void fault_arm();

// Ends the run with the arithmetic fault report on standard error and status
// 3 if an invalid operation, a division by zero or an overflow has happened
// since fault_arm. Underflow and inexact results pass silently.
void fault_check();

// A value computed wide, stored as single precision, checked for a fault.
// The volatile store makes sure the rounding (and the overflow it may raise)
// is done before the flags are looked at.
inline float stored(long double v) {
  volatile float f = static_cast<float>(v);
  fault_check();
  return f;
}
