// The kernels for CPUs with AVX-512F: the portable kernels' operations,
// sixteen elements at once, in the elimination. Each function is compiled
// for those instructions on its own (the rest of the program is not: an
// inline function of a header compiled for them in this file could be the
// copy the linker keeps for every caller), and the table is chosen only
// where the CPU has them and the system saves their registers.
//
// The normal equations' kernels are the AVX2 table's: their chains of
// double-double operations wait on one another more than on the width.
#include <immintrin.h>

#include <algorithm>

#include "solver/fparith.h"
#include "solver/kernels.h"

#define VECTOR __attribute__((target("avx512f,avx2,fma")))

namespace {

// The register tile: eight rows of two vectors, sixteen accumulators, two
// strip vectors and a broadcast multiplier of the 32 registers; each step
// loads ten values for sixteen FMAs, which two FMA units take in eight
// cycles, well within what the loads can feed. A tile of four vectors a row
// would load fewer strip values a step, but the rows are bounded by
// TILE_ROWS_MAX and four rows of four vectors load more multipliers a step
// than they save.
constexpr int TILE_ROWS = 8;
constexpr int TILE_COLS = 32;
static_assert(TILE_ROWS <= TILE_ROWS_MAX && TILE_COLS <= TILE_COLS_MAX, "tile bounds");
static_assert(UPPER_COLS == 2 * 16, "upper_avx512 holds two vectors of sixteen");

// Lanes [0, count) of a vector of sixteen, count clamped to 0 .. 16.
inline __mmask16 lanes_below(int count) {
  if (count <= 0) return 0;
  if (count >= 16) return 0xffff;
  return static_cast<__mmask16>((1u << count) - 1);
}

// ---- the normal equations: the AVX2 table's kernels

void powtable_make_avx512(float v, powtable *t, int upto) {
  avx2_kernels.powtable_make(v, t, upto);
}

void powtable_make4_avx512(const float *v, powtable *const *t, int upto) {
  avx2_kernels.powtable_make4(v, t, upto);
}

void powtable_make8_avx512(const float *v, powtable *const *t, int upto) {
  avx2_kernels.powtable_make8(v, t, upto);
}

void anchor4_avx512(powtable *const *t, int m, dd *A) { avx2_kernels.anchor4(t, m, A); }

int sums_avx512(float *S, float *B, int n, int count, int bcount, const powtable *t, dd A,
                float y) {
  return avx2_kernels.sums(S, B, n, count, bcount, t, A, y);
}

float chain_avx512(const float *v, const float *w, int len, float s) {
  return avx2_kernels.fma_chain(v, w, len, s);
}

// ---- elimination

VECTOR void row_update_avx512(float *r, const float *u, float m, int len) {
  const __m512 mv = _mm512_set1_ps(m);
  int j = 0;
  for (; j + 16 <= len; j += 16)
    _mm512_storeu_ps(r + j, _mm512_fnmadd_ps(mv, _mm512_loadu_ps(u + j), _mm512_loadu_ps(r + j)));
  if (j < len) {
    // Masked lanes are neither loaded, computed for the flags, nor stored.
    const __mmask16 k = lanes_below(len - j);
    const __m512 rv = _mm512_maskz_loadu_ps(k, r + j);
    const __m512 uv = _mm512_maskz_loadu_ps(k, u + j);
    _mm512_mask_storeu_ps(r + j, k, _mm512_maskz_fnmadd_ps(k, mv, uv, rv));
  }
}

// A tile of fewer than eight rows, at the bottom edge of a block, under
// masks: lanes past the strip raise no flags.
template <int R>
VECTOR bool tile_avx512(float *const *c, int col, int cols, const float *M, int ldm,
                        const float *U, int steps) {
  const __mmask16 k0 = lanes_below(cols), k1 = lanes_below(cols - 16);
  __m512 acc[R][2];
  for (int i = 0; i < R; i++) {
    acc[i][0] = _mm512_maskz_loadu_ps(k0, c[i] + col);
    acc[i][1] = _mm512_maskz_loadu_ps(k1, c[i] + col + 16);
  }
  for (int s = 0; s < steps; s++) {
    const __m512 u0 = _mm512_loadu_ps(U + s * TILE_COLS);
    const __m512 u1 = _mm512_loadu_ps(U + s * TILE_COLS + 16);
    for (int i = 0; i < R; i++) {
      const __m512 mv = _mm512_set1_ps(M[i * ldm + s]);
      acc[i][0] = _mm512_maskz_fnmadd_ps(k0, mv, u0, acc[i][0]);
      acc[i][1] = _mm512_maskz_fnmadd_ps(k1, mv, u1, acc[i][1]);
    }
  }
  if ((_mm_getcsr() & MXCSR_FAULTS) != 0) return false;
  for (int i = 0; i < R; i++) {
    _mm512_mask_storeu_ps(c[i] + col, k0, acc[i][0]);
    _mm512_mask_storeu_ps(c[i] + col + 16, k1, acc[i][1]);
  }
  return true;
}

// The full height of the tile, its sixteen accumulators named so that they
// stay in registers. A strip narrower than the tile, at the right edge,
// works under masks, so that the lanes past it raise no flags.
template <bool FULL>
VECTOR bool tile8_avx512(float *const *c, int col, int cols, const float *M, int ldm,
                         const float *U, int steps) {
  const __mmask16 k0 = FULL ? 0xffff : lanes_below(cols);
  const __mmask16 k1 = FULL ? 0xffff : lanes_below(cols - 16);
#define load(q, k) (FULL ? _mm512_loadu_ps(q) : _mm512_maskz_loadu_ps(k, q))
#define store(q, k, v) (FULL ? _mm512_storeu_ps(q, v) : _mm512_mask_storeu_ps(q, k, v))
#define fnmadd(k, m, u, a) (FULL ? _mm512_fnmadd_ps(m, u, a) : _mm512_maskz_fnmadd_ps(k, m, u, a))
  float *r0 = c[0] + col, *r1 = c[1] + col, *r2 = c[2] + col, *r3 = c[3] + col;
  float *r4 = c[4] + col, *r5 = c[5] + col, *r6 = c[6] + col, *r7 = c[7] + col;
  __m512 a00 = load(r0, k0), a01 = load(r0 + 16, k1);
  __m512 a10 = load(r1, k0), a11 = load(r1 + 16, k1);
  __m512 a20 = load(r2, k0), a21 = load(r2 + 16, k1);
  __m512 a30 = load(r3, k0), a31 = load(r3 + 16, k1);
  __m512 a40 = load(r4, k0), a41 = load(r4 + 16, k1);
  __m512 a50 = load(r5, k0), a51 = load(r5 + 16, k1);
  __m512 a60 = load(r6, k0), a61 = load(r6 + 16, k1);
  __m512 a70 = load(r7, k0), a71 = load(r7 + 16, k1);
  // The next tile along these rows, its two cache lines a row, on its way
  // while this one works.
#define AHEAD(r)                                                                  \
  (_mm_prefetch(reinterpret_cast<const char *>(r + TILE_COLS), _MM_HINT_T0),      \
   _mm_prefetch(reinterpret_cast<const char *>(r + TILE_COLS + 16), _MM_HINT_T0))
  AHEAD(r0), AHEAD(r1), AHEAD(r2), AHEAD(r3), AHEAD(r4), AHEAD(r5), AHEAD(r6), AHEAD(r7);
#undef AHEAD
  const float *M0 = M, *M1 = M + ldm, *M2 = M + 2 * ldm, *M3 = M + 3 * ldm;
  const float *M4 = M + 4 * ldm, *M5 = M + 5 * ldm, *M6 = M + 6 * ldm, *M7 = M + 7 * ldm;
#define ROW_STEP(acc0, acc1, Mi)                  \
  do {                                            \
    const __m512 mv = _mm512_set1_ps(Mi[s]);      \
    acc0 = fnmadd(k0, mv, u0, acc0);              \
    acc1 = fnmadd(k1, mv, u1, acc1);              \
  } while (0)
  for (int s = 0; s < steps; s++) {
    const __m512 u0 = _mm512_loadu_ps(U + s * TILE_COLS);
    const __m512 u1 = _mm512_loadu_ps(U + s * TILE_COLS + 16);
    ROW_STEP(a00, a01, M0);
    ROW_STEP(a10, a11, M1);
    ROW_STEP(a20, a21, M2);
    ROW_STEP(a30, a31, M3);
    ROW_STEP(a40, a41, M4);
    ROW_STEP(a50, a51, M5);
    ROW_STEP(a60, a61, M6);
    ROW_STEP(a70, a71, M7);
  }
#undef ROW_STEP
  if ((_mm_getcsr() & MXCSR_FAULTS) != 0) return false;
#define ROW_STORE(r, acc0, acc1) (store(r, k0, acc0), store(r + 16, k1, acc1))
  ROW_STORE(r0, a00, a01);
  ROW_STORE(r1, a10, a11);
  ROW_STORE(r2, a20, a21);
  ROW_STORE(r3, a30, a31);
  ROW_STORE(r4, a40, a41);
  ROW_STORE(r5, a50, a51);
  ROW_STORE(r6, a60, a61);
  ROW_STORE(r7, a70, a71);
#undef ROW_STORE
#undef load
#undef store
#undef fnmadd
  return true;
}

bool tile_update_avx512(float *const *c, int col, int rows, int cols, const float *M, int ldm,
                        const float *U, int steps) {
  switch (rows) {
    case 8:
      return cols == TILE_COLS ? tile8_avx512<true>(c, col, cols, M, ldm, U, steps)
                               : tile8_avx512<false>(c, col, cols, M, ldm, U, steps);
    case 7: return tile_avx512<7>(c, col, cols, M, ldm, U, steps);
    case 6: return tile_avx512<6>(c, col, cols, M, ldm, U, steps);
    case 5: return tile_avx512<5>(c, col, cols, M, ldm, U, steps);
    case 4: return tile_avx512<4>(c, col, cols, M, ldm, U, steps);
    case 3: return tile_avx512<3>(c, col, cols, M, ldm, U, steps);
    case 2: return tile_avx512<2>(c, col, cols, M, ldm, U, steps);
    default: return tile_avx512<1>(c, col, cols, M, ldm, U, steps);
  }
}

// R rows below the panel, in a part of at most 32 columns: two vectors a
// row, kept in registers through all the part's steps, so that a step's
// multiplier comes from the step before without a store and a load on its
// way (a load cannot take its value from a masked store still in flight).
// Step s updates columns s .. w-1 only: the lanes before s and past w are
// neither computed nor stored.
template <int R>
VECTOR void panel_rows_avx512(float *T, int w, int steps, const float *const *P, float *Mout,
                              int ldm) {
  const __mmask16 k0 = lanes_below(w), k1 = lanes_below(w - 16);
  __m512 t0[R], t1[R];
  for (int r = 0; r < R; r++) {
    t0[r] = _mm512_maskz_loadu_ps(k0, T + r * PANEL);
    t1[r] = _mm512_maskz_loadu_ps(k1, T + r * PANEL + 16);
  }
  for (int s = 0; s < steps; s++) {
    const float *u = P[s];
    const __mmask16 from = static_cast<__mmask16>(~lanes_below(s));
    const __mmask16 from1 = static_cast<__mmask16>(~lanes_below(s - 16));
    const __m512 u0 = _mm512_maskz_loadu_ps(k0 & from, u);
    const __m512 u1 = _mm512_maskz_loadu_ps(k1 & from1, u + 16);
    const __m128 pivot = _mm_set_ss(u[s]);
    const __m512i lane = _mm512_set1_epi32(s & 15);
    for (int r = 0; r < R; r++) {
      // The maskz forms: the plain ones leave a source undefined, which
      // GCC 12 takes for one used uninitialized.
      const __m512 t = _mm512_maskz_permutexvar_ps(0xffff, lane, s < 16 ? t0[r] : t1[r]);
      const __m128 m = _mm_div_ss(_mm512_maskz_extractf32x4_ps(0xf, t, 0), pivot);
      _mm_store_ss(Mout + r * ldm + s, m);
      const __m512 mv = _mm512_set1_ps(_mm_cvtss_f32(m));
      t0[r] = _mm512_mask3_fnmadd_ps(mv, u0, t0[r], k0 & from);
      t1[r] = _mm512_mask3_fnmadd_ps(mv, u1, t1[r], k1 & from1);
    }
  }
  for (int r = 0; r < R; r++) {
    _mm512_mask_storeu_ps(T + r * PANEL, k0, t0[r]);
    _mm512_mask_storeu_ps(T + r * PANEL + 16, k1, t1[r]);
  }
}

// Eight rows at a time where there are eight, each step's pivot row loaded
// once for all of them and eight chains of multipliers in flight.
VECTOR void panel_rows_avx512_all(float *T, int count, int w, int steps, const float *const *P,
                                  float *Mout, int ldm) {
  for (; count >= 8; count -= 8, T += 8 * PANEL, Mout += 8 * ldm)
    panel_rows_avx512<8>(T, w, steps, P, Mout, ldm);
  for (; count >= 4; count -= 4, T += 4 * PANEL, Mout += 4 * ldm)
    panel_rows_avx512<4>(T, w, steps, P, Mout, ldm);
  for (; count > 0; count--, T += PANEL, Mout += ldm)
    panel_rows_avx512<1>(T, w, steps, P, Mout, ldm);
}

// UPPER_COLS columns of a pivot row, fewer at the right edge, in registers
// through all their steps.
VECTOR bool upper_update_avx512(float *r, const float *const *U, const float *M, int steps,
                                int cols) {
  const __mmask16 k0 = lanes_below(cols), k1 = lanes_below(cols - 16);
  __m512 a0 = _mm512_maskz_loadu_ps(k0, r), a1 = _mm512_maskz_loadu_ps(k1, r + 16);
  for (int s = 0; s < steps; s++) {
    const float *u = U[s];
    const __m512 m = _mm512_set1_ps(M[s]);
    a0 = _mm512_maskz_fnmadd_ps(k0, m, _mm512_maskz_loadu_ps(k0, u), a0);
    a1 = _mm512_maskz_fnmadd_ps(k1, m, _mm512_maskz_loadu_ps(k1, u + 16), a1);
  }
  if ((_mm_getcsr() & MXCSR_FAULTS) != 0) return false;
  _mm512_mask_storeu_ps(r, k0, a0);
  _mm512_mask_storeu_ps(r + 16, k1, a1);
  return true;
}

// Two pivot rows side by side: each step's row above loaded once for both,
// and the second row's last step taken from the first's registers.
VECTOR bool upper_pair_avx512(float *r0, float *r1, const float *const *U, const float *M0,
                              const float *M1, int steps, bool chained, int cols) {
  const __mmask16 k0 = lanes_below(cols), k1 = lanes_below(cols - 16);
  __m512 a0 = _mm512_maskz_loadu_ps(k0, r0), a1 = _mm512_maskz_loadu_ps(k1, r0 + 16);
  __m512 b0 = _mm512_maskz_loadu_ps(k0, r1), b1 = _mm512_maskz_loadu_ps(k1, r1 + 16);
  for (int s = 0; s < steps; s++) {
    const float *u = U[s];
    const __m512 u0 = _mm512_maskz_loadu_ps(k0, u), u1 = _mm512_maskz_loadu_ps(k1, u + 16);
    const __m512 m = _mm512_set1_ps(M0[s]);
    const __m512 n = _mm512_set1_ps(M1[s]);
    a0 = _mm512_maskz_fnmadd_ps(k0, m, u0, a0);
    b0 = _mm512_maskz_fnmadd_ps(k0, n, u0, b0);
    a1 = _mm512_maskz_fnmadd_ps(k1, m, u1, a1);
    b1 = _mm512_maskz_fnmadd_ps(k1, n, u1, b1);
  }
  if (chained) {
    const __m512 n = _mm512_set1_ps(M1[steps]);
    b0 = _mm512_maskz_fnmadd_ps(k0, n, a0, b0);
    b1 = _mm512_maskz_fnmadd_ps(k1, n, a1, b1);
  }
  if ((_mm_getcsr() & MXCSR_FAULTS) != 0) return false;
  _mm512_mask_storeu_ps(r0, k0, a0);
  _mm512_mask_storeu_ps(r0 + 16, k1, a1);
  _mm512_mask_storeu_ps(r1, k0, b0);
  _mm512_mask_storeu_ps(r1 + 16, k1, b1);
  return true;
}

}  // namespace

const Kernels avx512_kernels = {
    "avx512", TILE_ROWS, TILE_COLS,
    powtable_make_avx512, powtable_make4_avx512, powtable_make8_avx512, anchor4_avx512,
    sums_avx512, row_update_avx512, panel_rows_avx512_all, upper_update_avx512,
    upper_pair_avx512, tile_update_avx512, chain_avx512,
};
