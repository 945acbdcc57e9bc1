// The solver's inner loops, as a table of kernels chosen once, at start, for
// the CPU. The portable table (kernels_portable.cpp) defines what each kernel
// computes; every other table computes the same operations in the same order
// on every element, so it gives the same bits, and only does several
// elements at once. A new instruction set is a new kernel file and one line
// in the selection (kernels.cpp).
#pragma once

#include "solver/model.h"
#include "solver/sizes.h"

struct Kernels {
  const char *name;

  // The register tile of tile_update: rows of a block, columns of a strip
  // (at most TILE_ROWS_MAX and TILE_COLS_MAX).
  int tile_rows, tile_cols;

  // ---- normal equations

  // powtable_build of one point's x, and of four at once.
  void (*powtable_make)(float v, powtable *t, int upto);
  void (*powtable_make4)(const float *v, powtable *const *t, int upto);
  void (*powtable_make8)(const float *v, powtable *const *t, int upto);
  // A[q] = powtable_anchor(t[q], m) for four tables at once.
  void (*anchor4)(powtable *const *t, int m, dd *A);

  // One point's steps in the power sums of exponents n .. n+count-1: S[i] =
  // sum_op(S[i], x^(n+i)), and for i < bcount B[i] = rhs_op(B[i],
  // x^(n+i), y) (B is null when bcount is 0; bcount <= count), x^e as
  // power_as_used(dd_mul(A', R[e % POWSTEP])) with A'
  // the anchor A times t->step once for each multiple of POWSTEP passed
  // since n. A is x^(POWSTEP * (n / POWSTEP)); the table must be built to
  // exponent (n + count + 3) rounded down to a multiple of 4; y must be
  // finite. Works in groups of four exponents on multiples of 4, and stops
  // before the first group with a fault in it, storing nothing of that
  // group; returns how many exponents it did.
  int (*sums)(float *S, float *B, int n, int count, int bcount, const powtable *t,
              dd A, float y);

  // ---- elimination

  // r[j] = update_op(r[j], m, u[j]) for j < len.
  void (*row_update)(float *r, const float *u, float m, int len);

  // The panel columns of `count` rows below a panel. Row r's w panel values
  // are T[r * PANEL .. r * PANEL + w), padded with zeros to a multiple of 8;
  // it takes steps s = 0 .. steps-1: its multiplier M = T[s] / P[s][s],
  // stored in Mout[r * ldm + s], then T[j] = update_op(T[j], M, P[s][j]) for
  // j >= s. P[s] points at pivot row s's panel values, readable to a
  // multiple of 8. Faults are left in the flags.
  void (*panel_rows)(float *T, int count, int w, int steps,
                     const float *const *P, float *Mout, int ldm);

  // cols <= UPPER_COLS columns of a row, r[j], taking steps s = 0 ..
  // steps-1: r[j] = update_op(r[j], M[s], U[s][j]). Returns false, storing
  // nothing, when the flags show a fault.
  bool (*upper_update)(float *r, const float *const *U, const float *M,
                       int steps, int cols);
  // Two pivot rows one after the other, side by side: r0 takes steps s =
  // 0 .. steps-1 as upper_update would, with multipliers M0, and r1 the
  // same steps with M1, then, when chained, one step more with pivot row r0
  // as it ends: r1[j] = update_op(r1[j], M1[steps], r0[j]). Returns false,
  // storing neither row, when the flags show a fault.
  bool (*upper_pair)(float *r0, float *r1, const float *const *U, const float *M0,
                     const float *M1, int steps, bool chained, int cols);

  // The trailing update of a block of rows: for each row i < rows of the
  // block, column j < cols and step s < steps in order,
  //   c[i][col + j] = update_op(c[i][col + j], M[i * ldm + s], U[s * tile_cols + j])
  // with U a packed strip of tile_cols columns (zero beyond cols). rows <=
  // tile_rows, cols <= tile_cols. Returns false, storing nothing, when the
  // flags show a fault.
  bool (*tile_update)(float *const *c, int col, int rows, int cols,
                      const float *M, int ldm, const float *U, int steps);

  // s = dot_op(s, v[j], w[j]) for j = 0 .. len-1 in order; returns s.
  float (*fma_chain)(const float *v, const float *w, int len, float s);
};

extern const Kernels portable_kernels;
extern const Kernels avx2_kernels;
extern const Kernels avx512_kernels;

// The table in use: the best this CPU can run, chosen once before main. The
// tests and benchmarks may point it at any table that runnable_kernels
// lists, between runs.
extern const Kernels *active_kernels;

// The tables this CPU can run, best first, with their count.
int runnable_kernels(const Kernels *const **tables);

// Threads for a stage of about `work` element operations: one below
// THREAD_WORK_MIN, otherwise solver_threads if set, or one a core.
int threads_for(double work);

// The thread count every stage uses, when not 0: for the tests and
// benchmarks. 0, the default, is one thread a core the process may use.
extern int solver_threads;
