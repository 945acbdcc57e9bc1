// The normal equations of the least-squares fit: for y ~ a[0] + ... +
// a[K] x^K, sum_j (sum_k x_k^(i+j)) a[j] = sum_k x_k^i y_k for i = 0..K.
#include "pointfile/pointfile.h"
#include "solver/fitstate.h"
#include "solver/fparith.h"
#include "solver/power.h"
#include "solver/solver.h"

namespace {

// sums[i][j] = sum over the points of x^(i+j), every entry summed on its own
// in point order, each partial sum rounded to single precision as it is
// stored. Entries with the same i + j take the same steps and come out equal.
void buildsums() {
  for (int16_t i = 0; i <= K; i++) {
    for (int16_t j = 0; j <= K; j++) {
      sums[i][j] = 0;
      for (int16_t k = 0; k < N; k++)
        sums[i][j] = stored(power(x[k], static_cast<int16_t>(i + j)) +
                            sums[i][j]);
    }
  }
}

// b[i] = sum over the points of x^i y, added to the zeros of allocmatrix.
void buildrhs() {
  for (int16_t i = 0; i <= K; i++)
    for (int16_t k = 0; k < N; k++)
      b[i] = stored(power(x[k], i) * y[k] + b[i]);
}

}  // namespace

void readmatrix() {
  readpoints();
  buildsums();
  buildrhs();
}
