// The kernels for CPUs with AVX2 and FMA: the portable kernels' operations,
// several elements at once. Each function is compiled for those instructions
// on its own (the rest of the program is not), and the table is chosen only
// where the CPU has them.
#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "solver/fparith.h"
#include "solver/kernels.h"

#define VECTOR __attribute__((target("avx2,fma")))

namespace {

// The register tile: six rows of two vectors, twelve accumulators.
constexpr int TILE_ROWS = 6;
constexpr int TILE_COLS = 16;
static_assert(TILE_ROWS <= TILE_ROWS_MAX && TILE_COLS <= TILE_COLS_MAX, "tile bounds");
static_assert(UPPER_COLS == 4 * 8, "upper_avx2 holds four vectors of eight");
VECTOR inline __m256d round_odd4(__m256d t, __m256d c) {
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256i bits = _mm256_castpd_si256(t);
  const __m256i inexact =
      _mm256_castpd_si256(_mm256_cmp_pd(c, _mm256_setzero_pd(), _CMP_NEQ_OQ));
  const __m256i even =
      _mm256_cmpeq_epi64(_mm256_and_si256(bits, one), _mm256_setzero_si256());
  const __m256i differ =
      _mm256_srli_epi64(_mm256_xor_si256(_mm256_castpd_si256(c), bits), 63);
  const __m256i delta = _mm256_sub_epi64(one, _mm256_slli_epi64(differ, 1));
  return _mm256_castsi256_pd(_mm256_add_epi64(
      bits, _mm256_and_si256(delta, _mm256_and_si256(inexact, even))));
}

VECTOR inline void two_sum4(__m256d a, __m256d b, __m256d *s, __m256d *e) {
  const __m256d t = _mm256_add_pd(a, b);
  const __m256d bb = _mm256_sub_pd(t, a);
  *e = _mm256_add_pd(_mm256_sub_pd(a, _mm256_sub_pd(t, bb)),
                     _mm256_sub_pd(b, bb));
  *s = t;
}



// The end of dd_mul and dd_mul_d, lane by lane: the product hi and its low
// part lo made one double-double, an infinity with no low part past the
// double range.
VECTOR inline void dd_settle4(__m256d hi, __m256d lo, __m256d *rh, __m256d *rl) {
  const __m256d absmask =
      _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
  const __m256d inf = _mm256_set1_pd(INFINITY);
  const __m256d sh = _mm256_add_pd(hi, lo);
  const __m256d l = _mm256_sub_pd(lo, _mm256_sub_pd(sh, hi));
  const __m256d fin_hi = _mm256_cmp_pd(_mm256_and_pd(hi, absmask), inf, _CMP_LT_OQ);
  const __m256d fin_s = _mm256_cmp_pd(_mm256_and_pd(sh, absmask), inf, _CMP_LT_OQ);
  *rh = _mm256_blendv_pd(hi, sh, fin_hi);
  *rl = _mm256_and_pd(l, _mm256_and_pd(fin_hi, fin_s));
}

// dd_mul of four pairs of double-doubles, lane by lane, operation for
// operation.
VECTOR inline void dd_mul4(__m256d ph, __m256d pl, __m256d qh, __m256d ql, __m256d *rh,
                           __m256d *rl) {
  const __m256d hi = _mm256_mul_pd(ph, qh);
  const __m256d err = _mm256_fmsub_pd(ph, qh, hi);
  const __m256d tt = _mm256_add_pd(_mm256_mul_pd(ph, ql), _mm256_mul_pd(pl, qh));
  dd_settle4(hi, _mm256_add_pd(err, tt), rh, rl);
}

struct group4 {
  __m128 s, b;  // the new sums and right-hand sides
  int bad;      // lanes whose store would be a fault
};

// Four exponents e .. e+3 of one block, from their sums sf and right-hand
// sides bf: the power as dd_mul and power_as_used make it, then sum_op and,
// with_b, rhs_op for a finite y, whose faults count in the lanes of blanes.
VECTOR inline group4 step4v(__m128 sf, __m128 bf, bool with_b, int blanes, int r, dd A,
                            const powtable *t, __m256d yv, bool yzero) {
  const __m256d absmask =
      _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
  const __m256d signmask = _mm256_castsi256_pd(
      _mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ull)));
  const __m256d inf = _mm256_set1_pd(INFINITY);
  const __m256d tiny = _mm256_set1_pd(TINY);
  const __m128 absf = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 inff = _mm_set1_ps(INFINITY);
  group4 g;
  __m256d ph, pl;
  dd_mul4(_mm256_set1_pd(A.hi), _mm256_set1_pd(A.lo), _mm256_loadu_pd(t->Rh + r),
          _mm256_loadu_pd(t->Rl + r), &ph, &pl);
  const __m256d huge = _mm256_cmp_pd(_mm256_and_pd(ph, absmask), inf, _CMP_EQ_OQ);
  const __m256d small = _mm256_cmp_pd(_mm256_and_pd(ph, absmask), tiny, _CMP_LT_OQ);
  ph = _mm256_blendv_pd(ph, _mm256_or_pd(_mm256_and_pd(ph, signmask), tiny), small);
  pl = _mm256_andnot_pd(small, pl);
  g.bad = _mm256_movemask_pd(huge);

  const __m256d sd = _mm256_cvtps_pd(sf);
  __m256d t1, e1, t2, e2;
  two_sum4(sd, ph, &t1, &e1);
  two_sum4(t1, _mm256_add_pd(e1, pl), &t2, &e2);
  const __m128 f = _mm256_cvtpd_ps(round_odd4(t2, e2));
  const __m128 sfin = _mm_cmplt_ps(_mm_and_ps(sf, absf), inff);
  g.bad |= _mm_movemask_ps(_mm_and_ps(sfin, _mm_cmpeq_ps(_mm_and_ps(f, absf), inff)));
  g.s = _mm_blendv_ps(sf, f, sfin);

  g.b = _mm_setzero_ps();
  if (with_b) {
    const __m256d bd = _mm256_cvtps_pd(bf);
    const __m128 bfin = _mm_cmplt_ps(_mm_and_ps(bf, absf), inff);
    __m128 v;
    if (yzero) {
      v = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(ph, yv), bd));
    } else {
      const __m256d u = _mm256_mul_pd(ph, yv);
      const __m256d eu = _mm256_fmsub_pd(ph, yv, u);
      const __m256d w = _mm256_mul_pd(pl, yv);
      __m256d t3, e3, t4, e4;
      two_sum4(u, bd, &t3, &e3);
      two_sum4(t3, _mm256_add_pd(e3, _mm256_add_pd(eu, w)), &t4, &e4);
      v = _mm256_cvtpd_ps(round_odd4(t4, e4));
      const int uinf = _mm256_movemask_pd(
          _mm256_cmp_pd(_mm256_and_pd(u, absmask), inf, _CMP_EQ_OQ));
      const __m128 vinf = _mm_cmpeq_ps(_mm_and_ps(v, absf), inff);
      g.bad |= (uinf | _mm_movemask_ps(vinf)) & _mm_movemask_ps(bfin) & blanes;
    }
    g.b = _mm_blendv_ps(bf, v, bfin);
  }
  return g;
}

VECTOR inline group4 step4(const float *S, const float *B, int r, dd A,
                           const powtable *t, __m256d yv, bool yzero) {
  return step4v(_mm_loadu_ps(S), B != nullptr ? _mm_loadu_ps(B) : _mm_setzero_ps(),
                B != nullptr, 0xf, r, A, t, yv, yzero);
}

VECTOR inline void store4(float *S, float *B, const group4 &g) {
  _mm_storeu_ps(S, g.s);
  if (B != nullptr) _mm_storeu_ps(B, g.b);
}

VECTOR void powtable_build_avx2(float v, powtable *t, int upto) {
  powtable_build(v, t, upto);  // the same operations, with FMA instructions
}

// Four points' tables at once, a point to a lane, G sets of four side by
// side: the chain of dd_mul_d, operation for operation. Each step waits for
// the one before; two chains in flight keep the units busy while each waits.
template <int G>
VECTOR void powtable_build_sets(const float *v, powtable *const *t, int upto) {
  __m256d x4[G], rh[G], rl[G];
  for (int g = 0; g < G; g++) {
    x4[g] = _mm256_cvtps_pd(_mm_loadu_ps(v + 4 * g));
    rh[g] = _mm256_set1_pd(1);
    rl[g] = _mm256_setzero_pd();
  }
  const int last = upto < POWSTEP ? upto : POWSTEP;
  double h[4 * G], l[4 * G];
  for (int q = 0; q < 4 * G; q++) {
    t[q]->Rh[0] = 1;
    t[q]->Rl[0] = 0;
  }
  for (int i = 1; i <= last; i++) {
    if (i == last && upto <= POWSTEP) break;
    for (int g = 0; g < G; g++) {
      const __m256d hi = _mm256_mul_pd(rh[g], x4[g]);
      const __m256d e = _mm256_fmsub_pd(rh[g], x4[g], hi);
      dd_settle4(hi, _mm256_add_pd(e, _mm256_mul_pd(rl[g], x4[g])), &rh[g], &rl[g]);
      _mm256_storeu_pd(h + 4 * g, rh[g]);
      _mm256_storeu_pd(l + 4 * g, rl[g]);
    }
    for (int q = 0; q < 4 * G; q++) {
      if (i < POWSTEP) {
        t[q]->Rh[i] = h[q];
        t[q]->Rl[i] = l[q];
      } else {
        t[q]->step = {h[q], l[q]};
      }
    }
  }
}

VECTOR void powtable_build4_avx2(const float *v, powtable *const *t, int upto) {
  powtable_build_sets<1>(v, t, upto);
}

VECTOR void powtable_build8_avx2(const float *v, powtable *const *t, int upto) {
  powtable_build_sets<2>(v, t, upto);
}

// Four tables' anchors, a point to a lane: the chain of dd_mul from 1,
// operation for operation. Each step waits for the one before, so four
// chains side by side take hardly longer than one.
VECTOR void anchor4_avx2(powtable *const *t, int m, dd *A) {
  const __m256d Sh = _mm256_setr_pd(t[0]->step.hi, t[1]->step.hi, t[2]->step.hi, t[3]->step.hi);
  const __m256d Sl = _mm256_setr_pd(t[0]->step.lo, t[1]->step.lo, t[2]->step.lo, t[3]->step.lo);
  __m256d ah = _mm256_set1_pd(1), al = _mm256_setzero_pd();
  for (int i = 0; i < m; i++) dd_mul4(ah, al, Sh, Sl, &ah, &al);
  double h[4], l[4];
  _mm256_storeu_pd(h, ah);
  _mm256_storeu_pd(l, al);
  for (int q = 0; q < 4; q++) A[q] = {h[q], l[q]};
}

VECTOR inline __m128i lanes_of(int first, int last) {
  const __m128i index = _mm_setr_epi32(0, 1, 2, 3);
  return _mm_and_si128(_mm_cmpgt_epi32(_mm_set1_epi32(last), index),
                       _mm_cmpgt_epi32(index, _mm_set1_epi32(first - 1)));
}

// A group of four that the range covers only in part, its sums in lanes
// [first, last) and, with B, its right-hand sides in lanes [first, blast):
// other lanes load as 0 and are never stored (masked loads and stores, so
// that the sums' chain from one point to the next goes through whole
// vectors).
VECTOR inline bool part4(float *S, float *B, int first, int last, int blast, int r, dd A,
                         const powtable *t, __m256d yv, bool yzero) {
  const __m128i lanes = lanes_of(first, last);
  const __m128i blanes = lanes_of(first, blast);
  const int bbits = _mm_movemask_ps(_mm_castsi128_ps(blanes));
  const __m128 sf = _mm_maskload_ps(S, lanes);
  const __m128 bf = B != nullptr ? _mm_maskload_ps(B, blanes) : _mm_setzero_ps();
  const group4 g = step4v(sf, bf, B != nullptr, bbits, r, A, t, yv, yzero);
  if ((g.bad & (((1 << last) - 1) & ~((1 << first) - 1))) != 0) return false;
  _mm_maskstore_ps(S, lanes, g.s);
  if (B != nullptr) _mm_maskstore_ps(B, blanes, g.b);
  return true;
}


// Groups of four exponents on multiples of 4, so that a group never leaves
// its block of the table; two groups at a time where they share a block and
// are alike in their right-hand sides, for two chains of dependent
// operations in flight.
VECTOR int sums_avx2(float *S, float *B, int n, int count, int bcount, const powtable *t,
                     dd A, float y) {
  const __m256d yv = _mm256_set1_pd(y);
  const bool yzero = y == 0;
  const int end = n + count;
  const int bend = n + bcount;  // exponents below it take their right-hand sides
  int m = n / POWSTEP;
  int e = n & ~3;  // the group holding n
  while (e < end) {
    if (e / POWSTEP != m) {
      A = dd_mul(A, t->step);
      m++;
    }
    const int r = e % POWSTEP;
    const int i = e - n;  // may be negative in the first group
    if (e < n || e + 4 > end || (e < bend && e + 4 > bend)) {
      const int first = e < n ? n - e : 0;
      const int last = e + 4 > end ? end - e : 4;
      const int blast = std::max(0, std::min(last, bend - e));
      if (!part4(S + i, blast > first ? B + i : nullptr, first, last, blast, r, A, t, yv, yzero))
        return i + first;
      e += 4;
      continue;
    }
    float *Bi = e < bend ? B + i : nullptr;
    if (e + 8 <= end && r + 8 <= POWSTEP && (e + 8 <= bend || e >= bend)) {
      float *Bj = e < bend ? B + i + 4 : nullptr;
      const group4 g0 = step4(S + i, Bi, r, A, t, yv, yzero);
      const group4 g1 = step4(S + i + 4, Bj, r + 4, A, t, yv, yzero);
      if (g0.bad != 0) return i;
      store4(S + i, Bi, g0);
      if (g1.bad != 0) return i + 4;
      store4(S + i + 4, Bj, g1);
      e += 8;
    } else {
      const group4 g0 = step4(S + i, Bi, r, A, t, yv, yzero);
      if (g0.bad != 0) return i;
      store4(S + i, Bi, g0);
      e += 4;
    }
  }
  return count;
}

// ---- elimination


VECTOR void row_update_avx2(float *r, const float *u, float m, int len) {
  const __m256 mv = _mm256_set1_ps(m);
  int j = 0;
  for (; j + 8 <= len; j += 8)
    _mm256_storeu_ps(r + j, _mm256_fnmadd_ps(mv, _mm256_loadu_ps(u + j),
                                             _mm256_loadu_ps(r + j)));
  for (; j < len; j++) r[j] = update_op(r[j], m, u[j]);
}

// Lanes past the tile's columns load as 0 and are never stored.
VECTOR inline __m256i lanes_below(int count) {
  const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), index);
}

template <int R>
VECTOR bool tile_avx2(float *const *c, int col, int cols, const float *M,
                      int ldm, const float *U, int steps) {
  const __m256i m0 = lanes_below(cols);
  const __m256i m1 = lanes_below(cols - 8);
  __m256 acc[R][2];
  for (int i = 0; i < R; i++) {
    acc[i][0] = _mm256_maskload_ps(c[i] + col, m0);
    acc[i][1] = _mm256_maskload_ps(c[i] + col + 8, m1);
  }
  for (int s = 0; s < steps; s++) {
    const __m256 u0 = _mm256_loadu_ps(U + s * TILE_COLS);
    const __m256 u1 = _mm256_loadu_ps(U + s * TILE_COLS + 8);
    for (int i = 0; i < R; i++) {
      const __m256 mv = _mm256_broadcast_ss(M + i * ldm + s);
      acc[i][0] = _mm256_fnmadd_ps(mv, u0, acc[i][0]);
      acc[i][1] = _mm256_fnmadd_ps(mv, u1, acc[i][1]);
    }
  }
  if ((_mm_getcsr() & MXCSR_FAULTS) != 0) return false;
  for (int i = 0; i < R; i++) {
    _mm256_maskstore_ps(c[i] + col, m0, acc[i][0]);
    _mm256_maskstore_ps(c[i] + col + 8, m1, acc[i][1]);
  }
  return true;
}

// The full tile, with its twelve accumulators named so that they stay in
// registers: two loads and six broadcasts feed twelve FMAs a step.
template <bool FULL>
VECTOR bool tile6_avx2(float *const *c, int col, int cols, const float *M,
                       int ldm, const float *U, int steps) {
  const __m256i m0 = lanes_below(cols);
  const __m256i m1 = lanes_below(cols - 8);
  // Masked stores are slow on some CPUs: a full tile goes without them.
#define load(q, mask) (FULL ? _mm256_loadu_ps(q) : _mm256_maskload_ps(q, mask))
#define store(q, mask, v) \
  (FULL ? _mm256_storeu_ps(q, v) : _mm256_maskstore_ps(q, mask, v))
  float *r0 = c[0] + col, *r1 = c[1] + col, *r2 = c[2] + col;
  float *r3 = c[3] + col, *r4 = c[4] + col, *r5 = c[5] + col;
  __m256 a00 = load(r0, m0), a01 = load(r0 + 8, m1);
  __m256 a10 = load(r1, m0), a11 = load(r1 + 8, m1);
  __m256 a20 = load(r2, m0), a21 = load(r2 + 8, m1);
  __m256 a30 = load(r3, m0), a31 = load(r3 + 8, m1);
  __m256 a40 = load(r4, m0), a41 = load(r4 + 8, m1);
  __m256 a50 = load(r5, m0), a51 = load(r5 + 8, m1);
  // The next tile along these rows, on its way while this one works.
  _mm_prefetch(reinterpret_cast<const char *>(r0 + TILE_COLS), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char *>(r1 + TILE_COLS), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char *>(r2 + TILE_COLS), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char *>(r3 + TILE_COLS), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char *>(r4 + TILE_COLS), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char *>(r5 + TILE_COLS), _MM_HINT_T0);
  const float *M0 = M, *M1 = M + ldm, *M2 = M + 2 * ldm;
  const float *M3 = M + 3 * ldm, *M4 = M + 4 * ldm, *M5 = M + 5 * ldm;
  // One row of the tile, one step: its multiplier against the strip's two
  // vectors. Named accumulators, not an array, so that all twelve stay in
  // registers.
#define ROW_STEP(acc0, acc1, Mi)                \
  do {                                          \
    const __m256 mv = _mm256_broadcast_ss(Mi + s); \
    acc0 = _mm256_fnmadd_ps(mv, u0, acc0);      \
    acc1 = _mm256_fnmadd_ps(mv, u1, acc1);      \
  } while (0)
  for (int s = 0; s < steps; s++) {
    const __m256 u0 = _mm256_loadu_ps(U + s * TILE_COLS);
    const __m256 u1 = _mm256_loadu_ps(U + s * TILE_COLS + 8);
    ROW_STEP(a00, a01, M0);
    ROW_STEP(a10, a11, M1);
    ROW_STEP(a20, a21, M2);
    ROW_STEP(a30, a31, M3);
    ROW_STEP(a40, a41, M4);
    ROW_STEP(a50, a51, M5);
  }
#undef ROW_STEP
  if ((_mm_getcsr() & MXCSR_FAULTS) != 0) return false;
#define ROW_STORE(r, acc0, acc1) (store(r, m0, acc0), store(r + 8, m1, acc1))
  ROW_STORE(r0, a00, a01);
  ROW_STORE(r1, a10, a11);
  ROW_STORE(r2, a20, a21);
  ROW_STORE(r3, a30, a31);
  ROW_STORE(r4, a40, a41);
  ROW_STORE(r5, a50, a51);
#undef ROW_STORE
#undef load
#undef store
  return true;
}

template <int R>
VECTOR void panel_rows_avx2(float *T, int w, int steps, const float *const *P,
                            float *Mout, int ldm) {
  const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const int vectors = (w + 7) / 8;
  for (int s = 0; s < steps; s++) {
    const float *u = P[s];
    float m[R];
    for (int r = 0; r < R; r++) {
      m[r] = T[r * PANEL + s] / u[s];
      Mout[r * ldm + s] = m[r];
    }
    const int v0 = s / 8;
    const __m256 keep = _mm256_castsi256_ps(
        _mm256_cmpgt_epi32(_mm256_set1_epi32(s - v0 * 8), index));
    for (int v = v0; v < vectors; v++) {
      const __m256 uv = _mm256_loadu_ps(u + 8 * v);
      for (int r = 0; r < R; r++) {
        float *t = T + r * PANEL + 8 * v;
        const __m256 old = _mm256_loadu_ps(t);
        __m256 nv = _mm256_fnmadd_ps(_mm256_set1_ps(m[r]), uv, old);
        if (v == v0) nv = _mm256_blendv_ps(nv, old, keep);
        _mm256_storeu_ps(t, nv);
      }
    }
  }
}

// UPPER_COLS = 32 columns of a pivot row in registers through all its steps.
VECTOR bool upper_avx2(float *r, const float *const *U, const float *M, int steps) {
  __m256 a0 = _mm256_loadu_ps(r), a1 = _mm256_loadu_ps(r + 8);
  __m256 a2 = _mm256_loadu_ps(r + 16), a3 = _mm256_loadu_ps(r + 24);
  for (int s = 0; s < steps; s++) {
    const float *u = U[s];
    const __m256 m = _mm256_broadcast_ss(M + s);
    a0 = _mm256_fnmadd_ps(m, _mm256_loadu_ps(u), a0);
    a1 = _mm256_fnmadd_ps(m, _mm256_loadu_ps(u + 8), a1);
    a2 = _mm256_fnmadd_ps(m, _mm256_loadu_ps(u + 16), a2);
    a3 = _mm256_fnmadd_ps(m, _mm256_loadu_ps(u + 24), a3);
  }
  if ((_mm_getcsr() & MXCSR_FAULTS) != 0) return false;
  _mm256_storeu_ps(r, a0);
  _mm256_storeu_ps(r + 8, a1);
  _mm256_storeu_ps(r + 16, a2);
  _mm256_storeu_ps(r + 24, a3);
  return true;
}

// Two rows of 32 columns: eight chains in flight, each step's pivot row
// loaded once for both, and the second row's last step taken from the
// first's registers.
VECTOR bool upper_pair_avx2(float *r0, float *r1, const float *const *U, const float *M0,
                            const float *M1, int steps, bool chained) {
  __m256 a0 = _mm256_loadu_ps(r0), a1 = _mm256_loadu_ps(r0 + 8);
  __m256 a2 = _mm256_loadu_ps(r0 + 16), a3 = _mm256_loadu_ps(r0 + 24);
  __m256 b0 = _mm256_loadu_ps(r1), b1 = _mm256_loadu_ps(r1 + 8);
  __m256 b2 = _mm256_loadu_ps(r1 + 16), b3 = _mm256_loadu_ps(r1 + 24);
  for (int s = 0; s < steps; s++) {
    const float *u = U[s];
    const __m256 u0 = _mm256_loadu_ps(u), u1 = _mm256_loadu_ps(u + 8);
    const __m256 u2 = _mm256_loadu_ps(u + 16), u3 = _mm256_loadu_ps(u + 24);
    const __m256 m = _mm256_broadcast_ss(M0 + s);
    const __m256 n = _mm256_broadcast_ss(M1 + s);
    a0 = _mm256_fnmadd_ps(m, u0, a0);
    b0 = _mm256_fnmadd_ps(n, u0, b0);
    a1 = _mm256_fnmadd_ps(m, u1, a1);
    b1 = _mm256_fnmadd_ps(n, u1, b1);
    a2 = _mm256_fnmadd_ps(m, u2, a2);
    b2 = _mm256_fnmadd_ps(n, u2, b2);
    a3 = _mm256_fnmadd_ps(m, u3, a3);
    b3 = _mm256_fnmadd_ps(n, u3, b3);
  }
  if (chained) {
    const __m256 n = _mm256_broadcast_ss(M1 + steps);
    b0 = _mm256_fnmadd_ps(n, a0, b0);
    b1 = _mm256_fnmadd_ps(n, a1, b1);
    b2 = _mm256_fnmadd_ps(n, a2, b2);
    b3 = _mm256_fnmadd_ps(n, a3, b3);
  }
  if ((_mm_getcsr() & MXCSR_FAULTS) != 0) return false;
  _mm256_storeu_ps(r0, a0);
  _mm256_storeu_ps(r0 + 8, a1);
  _mm256_storeu_ps(r0 + 16, a2);
  _mm256_storeu_ps(r0 + 24, a3);
  _mm256_storeu_ps(r1, b0);
  _mm256_storeu_ps(r1 + 8, b1);
  _mm256_storeu_ps(r1 + 16, b2);
  _mm256_storeu_ps(r1 + 24, b3);
  return true;
}


VECTOR float chain_avx2(const float *v, const float *w, int len, float s) {
  for (int j = 0; j < len; j++) s = dot_op(s, v[j], w[j]);
  return s;
}

// Eight rows at a time where there are eight: eight chains of multipliers
// in flight, each step's pivot row loaded once for eight rows (sixteen was
// slower, four was slower still).
VECTOR void panel_rows_avx2_all(float *T, int count, int w, int steps,
                                const float *const *P, float *Mout, int ldm) {
  for (; count >= 8; count -= 8, T += 8 * PANEL, Mout += 8 * ldm)
    panel_rows_avx2<8>(T, w, steps, P, Mout, ldm);
  for (; count >= 4; count -= 4, T += 4 * PANEL, Mout += 4 * ldm)
    panel_rows_avx2<4>(T, w, steps, P, Mout, ldm);
  for (; count > 0; count--, T += PANEL, Mout += ldm)
    panel_rows_avx2<1>(T, w, steps, P, Mout, ldm);
}

// A block of fewer than UPPER_COLS columns, at the right edge, goes the
// portable way.
bool upper_update_avx2(float *r, const float *const *U, const float *M, int steps, int cols) {
  if (cols == UPPER_COLS) return upper_avx2(r, U, M, steps);
  return portable_kernels.upper_update(r, U, M, steps, cols);
}

bool upper_pair_kernel_avx2(float *r0, float *r1, const float *const *U, const float *M0,
                            const float *M1, int steps, bool chained, int cols) {
  if (cols == UPPER_COLS) return upper_pair_avx2(r0, r1, U, M0, M1, steps, chained);
  return portable_kernels.upper_pair(r0, r1, U, M0, M1, steps, chained, cols);
}

bool tile_update_avx2(float *const *c, int col, int rows, int cols, const float *M,
                      int ldm, const float *U, int steps) {
  switch (rows) {
    case 6:
      return cols == TILE_COLS ? tile6_avx2<true>(c, col, cols, M, ldm, U, steps)
                               : tile6_avx2<false>(c, col, cols, M, ldm, U, steps);
    case 5: return tile_avx2<5>(c, col, cols, M, ldm, U, steps);
    case 4: return tile_avx2<4>(c, col, cols, M, ldm, U, steps);
    case 3: return tile_avx2<3>(c, col, cols, M, ldm, U, steps);
    case 2: return tile_avx2<2>(c, col, cols, M, ldm, U, steps);
    default: return tile_avx2<1>(c, col, cols, M, ldm, U, steps);
  }
}

}  // namespace

const Kernels avx2_kernels = {
    "avx2", TILE_ROWS, TILE_COLS,
    powtable_build_avx2, powtable_build4_avx2, powtable_build8_avx2, anchor4_avx2, sums_avx2,
    row_update_avx2, panel_rows_avx2_all, upper_update_avx2, upper_pair_kernel_avx2,
    tile_update_avx2, chain_avx2,
};
