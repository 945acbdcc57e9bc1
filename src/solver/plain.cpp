// The plain solver, loop for loop as the normal equations and the
// elimination are defined, with the program's arithmetic.
#include "solver/plain.h"

#include <cfenv>

#include "solver/fitstate.h"
#include "solver/fparith.h"
#include "solver/model.h"
#include "solver/power.h"

End plain_equations() {
  int fault = FAULT_NONE;
  bool huge = false;
  for (int16_t i = 0; i <= K; i++) {
    for (int16_t j = 0; j <= K; j++) {
      sums[i][j] = 0;
      for (int16_t k = 0; k < N; k++) {
        const dd p = power(x[k], static_cast<int16_t>(i + j), &huge);
        sums[i][j] = sum_op(sums[i][j], p, huge, &fault);
        if (fault != FAULT_NONE) return fault_end(fault);
      }
    }
  }
  for (int16_t i = 0; i <= K; i++) {
    for (int16_t k = 0; k < N; k++) {
      const dd p = power(x[k], i, &huge);
      b[i] = rhs_op(b[i], p, huge, y[k], &fault);
      if (fault != FAULT_NONE) return fault_end(fault);
    }
  }
  // Faults here are decided from the values; what the power chains left in
  // the flags is not the run's arithmetic.
  std::feclearexcept(FE_ALL_EXCEPT);
  return End::None;
}

End plain_eliminate() {
  End end = End::None;
  float M = 0;
  for (int16_t k = 0; k <= K; k++) {
    if (sums[k][k] == 0) return End::NoSolution;
    for (int16_t i = static_cast<int16_t>(k + 1); i <= K; i++) {
      M = checked(sums[i][k] / sums[k][k], &end);
      if (end != End::None) return end;
      for (int16_t j = k; j <= K; j++) {
        sums[i][j] = checked(update_op(sums[i][j], M, sums[k][j]), &end);
        if (end != End::None) return end;
      }
      b[i] = checked(update_op(b[i], M, b[k]), &end);
      if (end != End::None) return end;
    }
  }
  return End::None;
}

End plain_substitute() {
  End end = End::None;
  float s = 0;
  for (int16_t i = K; i >= 0; i--) {
    s = 0;
    for (int16_t j = i; j <= K; j++) {
      s = checked(dot_op(s, sums[i][j], a[j]), &end);
      if (end != End::None) return end;
    }
    a[i] = checked(coefficient_op(b[i], s, sums[i][i]), &end);
    if (end != End::None) return end;
  }
  return End::None;
}
