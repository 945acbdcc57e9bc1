// Gaussian elimination without pivot search, then back substitution.
#include <cstdio>

#include "driver/ends.h"
#include "solver/fitstate.h"
#include "solver/fparith.h"
#include "solver/solver.h"

void gauss() {
  float M = 0;  // the multiplier of one row reduction
  float s = 0;  // the sum of the known terms of one equation

  // Eliminate below each pivot in turn. Every pivot is tested, the last one
  // included, before its row is used. Columns left of k are never read again;
  // sums[i][k] is computed like the rest and may keep a rounding remainder.
  for (int16_t k = 0; k <= K; k++) {
    if (sums[k][k] == 0) {
      std::printf("\nSolution is not exist.\n");
      end_run(1);
    }
    for (int16_t i = static_cast<int16_t>(k + 1); i <= K; i++) {
      M = stored(static_cast<long double>(sums[i][k]) / sums[k][k]);
      for (int16_t j = k; j <= K; j++)
        sums[i][j] =
            stored(sums[i][j] - static_cast<long double>(M) * sums[k][j]);
      b[i] = stored(b[i] - static_cast<long double>(M) * b[k]);
    }
  }

  // Back-substitute from the last equation up. The sum starts at j = i,
  // where a[i] still holds the 0 of allocmatrix and adds nothing.
  for (int16_t i = K; i >= 0; i--) {
    s = 0;
    for (int16_t j = i; j <= K; j++)
      s = stored(s + static_cast<long double>(sums[i][j]) * a[j]);
    a[i] = stored((b[i] - static_cast<long double>(s)) / sums[i][i]);
  }
}
