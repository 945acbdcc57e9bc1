// The exchange of equations with a zero diagonal entry, so that the
// elimination, which searches for no pivot of its own, need not divide by it.
#include "solver/fitstate.h"
#include "solver/solver.h"

// For each row i whose diagonal entry is exactly 0, the first other row j
// (searched from 0, so rows already visited qualify) with sums[j][i] != 0 and
// sums[i][j] != 0 trades places with it, right-hand side included: both
// entries that move onto a diagonal are non-zero. A row with no such partner
// stays; the elimination may then meet its zero as a pivot. Values are moved
// through temp, never recomputed.
void diagonal() {
  float temp = 0;
  for (int16_t i = 0; i <= K; i++) {
    if (sums[i][i] != 0) continue;
    for (int16_t j = 0; j <= K; j++) {
      if (j == i || sums[j][i] == 0 || sums[i][j] == 0) continue;
      for (int16_t k = 0; k <= K; k++) {
        temp = sums[j][k];
        sums[j][k] = sums[i][k];
        sums[i][k] = temp;
      }
      temp = b[j];
      b[j] = b[i];
      b[i] = temp;
      break;
    }
  }
}
