// The portable kernels: plain loops over the model's operations. They define
// what each kernel computes; every other table must give the same bits.
#include <cfenv>

#include "solver/fparith.h"
#include "solver/kernels.h"

namespace {

void powtable_make(float v, powtable *t, int upto) { powtable_build(v, t, upto); }

void powtable_make4(const float *v, powtable *const *t, int upto) {
  for (int q = 0; q < 4; q++) powtable_build(v[q], t[q], upto);
}

void powtable_make8(const float *v, powtable *const *t, int upto) {
  for (int q = 0; q < 8; q++) powtable_build(v[q], t[q], upto);
}

void anchor4(powtable *const *t, int m, dd *A) {
  for (int q = 0; q < 4; q++) A[q] = powtable_anchor(t[q], m);
}

// Works in groups of four that start on multiples of 4, not at n, and returns how many entries
// from n were stored: count when no group faults, otherwise the offset where the faulting group
// begins. With n = 6 and count = 5 the groups cover 6..7 and 8..10, so a fault at 9 returns 2.
int sums(float *S, float *B, int n, int count, int bcount, const powtable *t, dd A,
         float y) {
  const int end = n + count;
  // A must arrive as the anchor of the block holding n. Exponents rise by one, so a block boundary
  // is crossed one block at a time and a single multiplication by t->step keeps A in line with m.
  int m = n / POWSTEP;
  for (int e = n & ~3; e < end; e += 4) {
    const int first = e < n ? n - e : 0;  // lanes of the group in the range
    const int last = e + 4 > end ? end - e : 4;
    float s4[4], b4[4];
    bool fault = false;
    for (int l = first; l < last; l++) {
      const int at = e + l;
      if (at / POWSTEP != m) {
        A = dd_mul(A, t->step);
        m++;
      }
      bool huge = false;
      const int r = at % POWSTEP;
      const dd p = power_as_used(dd_mul(A, {t->Rh[r], t->Rl[r]}), &huge);
      int kind = FAULT_NONE;
      s4[l] = sum_op(S[at - n], p, huge, &kind);
      // Lanes from bcount on leave b4 unset, so the store below repeats this test.
      if (at - n < bcount) b4[l] = rhs_op(B[at - n], p, huge, y, &kind);
      fault = fault || kind != FAULT_NONE;
    }
    // Tested before the group's stores: a fault in one lane leaves all of its group's sums and
    // right-hand sides as they were.
    if (fault) return e + first - n;
    for (int l = first; l < last; l++) {
      S[e + l - n] = s4[l];
      if (e + l - n < bcount) B[e + l - n] = b4[l];
    }
  }
  return count;
}

void row_update(float *r, const float *u, float m, int len) {
  for (int j = 0; j < len; j++) r[j] = update_op(r[j], m, u[j]);
}

void panel_rows(float *T, int count, int w, int steps, const float *const *P,
                float *Mout, int ldm) {
  for (int r = 0; r < count; r++) {
    float *t = T + r * PANEL;
    for (int s = 0; s < steps; s++) {
      // Step s divides an entry that the earlier steps have already updated, so the steps of a row
      // cannot be reordered. m is taken before the loop below overwrites t[s].
      const float m = t[s] / P[s][s];
      Mout[r * ldm + s] = m;
      for (int j = s; j < w; j++) t[j] = update_op(t[j], m, P[s][j]);
    }
  }
}

// Works in a copy, so that r is unchanged when false is returned; cols may not exceed UPPER_COLS.
bool upper_update(float *r, const float *const *U, const float *M, int steps, int cols) {
  float acc[UPPER_COLS];
  for (int j = 0; j < cols; j++) acc[j] = r[j];
  for (int s = 0; s < steps; s++)
    for (int j = 0; j < cols; j++) acc[j] = update_op(acc[j], M[s], U[s][j]);
  if (fault_raised() != FAULT_NONE) return false;
  for (int j = 0; j < cols; j++) r[j] = acc[j];
  return true;
}

bool upper_pair(float *r0, float *r1, const float *const *U, const float *M0,
                const float *M1, int steps, bool chained, int cols) {
  float acc0[UPPER_COLS], acc1[UPPER_COLS];
  for (int j = 0; j < cols; j++) {
    acc0[j] = r0[j];
    acc1[j] = r1[j];
  }
  for (int s = 0; s < steps; s++)
    for (int j = 0; j < cols; j++) {
      acc0[j] = update_op(acc0[j], M0[s], U[s][j]);
      acc1[j] = update_op(acc1[j], M1[s], U[s][j]);
    }
  // The first row, now finished, acts as one more row above the second, so M1 holds steps + 1
  // multipliers here. This comes before the fault test so that its faults also hold back both
  // rows.
  if (chained)
    for (int j = 0; j < cols; j++) acc1[j] = update_op(acc1[j], M1[steps], acc0[j]);
  if (fault_raised() != FAULT_NONE) return false;
  for (int j = 0; j < cols; j++) {
    r0[j] = acc0[j];
    r1[j] = acc1[j];
  }
  return true;
}

constexpr int TILE_ROWS = 6;
constexpr int TILE_COLS = 16;

// U is laid out TILE_COLS to a step even when cols is smaller: step 2, column 3 is U[35]. The rows
// of c are written only after every step has passed without a fault.
bool tile_update(float *const *c, int col, int rows, int cols, const float *M,
                 int ldm, const float *U, int steps) {
  float acc[TILE_ROWS][TILE_COLS];
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++) acc[i][j] = c[i][col + j];
  for (int s = 0; s < steps; s++)
    for (int i = 0; i < rows; i++) {
      const float m = M[i * ldm + s];
      for (int j = 0; j < cols; j++)
        acc[i][j] = update_op(acc[i][j], m, U[s * TILE_COLS + j]);
    }
  if (fault_raised() != FAULT_NONE) return false;
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++) c[i][col + j] = acc[i][j];
  return true;
}

// Each step rounds on top of the last, so the order of the elements is part of the result.
float fma_chain(const float *v, const float *w, int len, float s) {
  for (int j = 0; j < len; j++) s = dot_op(s, v[j], w[j]);
  return s;
}

}  // namespace

const Kernels portable_kernels = {
    "portable", TILE_ROWS, TILE_COLS,
    powtable_make, powtable_make4, powtable_make8, anchor4, sums,
    row_update, panel_rows, upper_update, upper_pair, tile_update, fma_chain,
};
