// The normal equations and their solution computed the plain way, every
// entry of sums on its own and every elimination step in sequence, with the
// same arithmetic as the program. Linked into polyfit_reference, the program
// the fast solver is tested and timed against.
#include <cfenv>
#include <cmath>
#include <cstdio>

#include "driver/ends.h"
#include "pointfile/pointfile.h"
#include "solver/fitstate.h"
#include "solver/fparith.h"
#include "solver/model.h"
#include "solver/power.h"
#include "solver/solver.h"

void readmatrix() {
  readpoints();
  int fault = FAULT_NONE;
  bool huge = false;
  for (int16_t i = 0; i <= K; i++) {
    for (int16_t j = 0; j <= K; j++) {
      sums[i][j] = 0;
      for (int16_t k = 0; k < N; k++) {
        const dd p = power(x[k], static_cast<int16_t>(i + j), &huge);
        sums[i][j] = sum_op(sums[i][j], p, huge, &fault);
        if (fault != FAULT_NONE) fault_report(fault);
      }
    }
  }
  for (int16_t i = 0; i <= K; i++) {
    for (int16_t k = 0; k < N; k++) {
      const dd p = power(x[k], i, &huge);
      b[i] = rhs_op(b[i], p, huge, y[k], &fault);
      if (fault != FAULT_NONE) fault_report(fault);
    }
  }
  // Faults here are decided from the values; what the power chains left in
  // the flags is not the run's arithmetic.
  std::feclearexcept(FE_ALL_EXCEPT);
}

void gauss() {
  float M = 0;
  float s = 0;
  for (int16_t k = 0; k <= K; k++) {
    if (sums[k][k] == 0) {
      std::printf("\nSolution is not exist.\n");
      end_run(1);
    }
    for (int16_t i = static_cast<int16_t>(k + 1); i <= K; i++) {
      M = checked(sums[i][k] / sums[k][k]);
      for (int16_t j = k; j <= K; j++)
        sums[i][j] = checked(update_op(sums[i][j], M, sums[k][j]));
      b[i] = checked(update_op(b[i], M, b[k]));
    }
  }
  for (int16_t i = K; i >= 0; i--) {
    s = 0;
    for (int16_t j = i; j <= K; j++) s = checked(dot_op(s, sums[i][j], a[j]));
    a[i] = checked(coefficient_op(b[i], s, sums[i][i]));
  }
}
