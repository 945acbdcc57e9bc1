// The solver's inner loops, in a portable form and in one for CPUs with AVX2
// and FMA, and the choice between them. Both forms do the same operations in
// the same order on every element, so they give the same bits; the vector
// form only does several elements at once.
#pragma once

#include "solver/model.h"

enum { ISA_AUTO = 0, ISA_PORTABLE, ISA_AVX2 };

extern int solver_isa;      // ISA_AUTO: AVX2 and FMA where the CPU has both
extern int solver_threads;  // 0: one thread per core the process may use

int isa_in_use();

// Threads for a stage of about `work` element operations: one below a size
// where starting threads costs more than it saves.
int threads_for(double work);

// ---- normal equations

// powtable_build, with FMA instructions where the CPU has them: the exact
// error of a product is the same either way.
void powtable_make(float v, powtable *t, int upto);
void powtable_make4(const float *v, powtable *const *t, int upto);

// One point's steps in the power sums of exponents n .. n+count-1: S[i] +=
// x^(n+i), and if B is not null B[i] += x^(n+i) * y. A is
// x^(POWSTEP * (n / POWSTEP)) from the point's table, which must be built to
// exponent (n + count + 3) rounded down to a multiple of 4. y must be finite.
// Stops before the first group of four (on multiples of 4) with a fault in
// it, storing nothing of that group, and returns how many exponents it did.
int sums_avx2(float *S, float *B, int n, int count, const powtable *t, dd A,
              float y);

// ---- elimination

// Pivots per panel of the elimination, and so the stride of a row's panel
// values in the buffers below.
constexpr int PANEL = 128;

// r[j] = update_op(r[j], m, u[j]) for j < len.
void row_update(float *r, const float *u, float m, int len);

// The panel columns of `count` rows below a panel. Row r's w panel values
// are T[r * PANEL .. r * PANEL + w), padded with zeros to a multiple of 8; it
// takes steps s = 0 .. steps-1: its multiplier M = T[s] / P[s][s], stored in
// Mout[r * ldm + s], then T[j] = update_op(T[j], M, P[s][j]) for j >= s.
// P[s] points at pivot row s's panel values, readable to a multiple of 8.
void panel_rows(float *T, int count, int w, int steps, const float *const *P,
                float *Mout, int ldm);

// cols <= 64 columns of a row, r[j], taking steps s = 0 .. steps-1:
// r[j] = update_op(r[j], M[s], U[s][j]). Returns false, storing nothing,
// when the flags show a fault.
bool upper_update(float *r, const float *const *U, const float *M, int steps, int cols);

// The trailing update of a block of rows: for each row i < rows of the block,
// column j < cols and step s < steps in order,
//   c[i][j] = update_op(c[i][j], M[i * ldm + s], U[s * 16 + j])
// with U a packed strip of 16 columns (zero beyond cols). rows <= 6,
// cols <= 16. Returns false, storing nothing, when the flags show a fault.
bool tile_update(float *const *c, int col, int rows, int cols, const float *M,
                 int ldm, const float *U, int steps);

// s = dot_op(s, v[j], w[j]) for j = 0 .. len-1 in order; returns s.
float fma_chain(const float *v, const float *w, int len, float s);
