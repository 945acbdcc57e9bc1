// The kernels for CPUs with AVX-512F: the portable kernels' operations,
// sixteen elements at once, in the elimination. Each function is compiled
// for those instructions on its own (the rest of the program is not: an
// inline function of a header compiled for them in this file could be the
// copy the linker keeps for every caller), and the table is chosen only
// where the CPU has them and the system saves their registers.
//
// The power tables and anchors are the AVX2 table's: their chains of
// double-double operations wait on one another more than on the width. The
// power sums, whose steps wait on nothing, take eight exponents at once.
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

// ---- the normal equations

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

// The power sums: the AVX2 table's operations on eight exponents at once
// where it takes four, lane for lane and in the same order, in vectors of
// eight doubles. Each point passes over every exponent, one step of each
// exponent's chain of points, so eight lanes do twice the steps of an
// instruction stream, and nothing waits on the step before.
// round_odd, lane by lane.
VECTOR inline __m512d round_odd8(__m512d t, __m512d c) {
  const __m512i one = _mm512_set1_epi64(1);
  const __m512i bits = _mm512_castpd_si512(t);
  const __mmask8 inexact = _mm512_cmp_pd_mask(c, _mm512_setzero_pd(), _CMP_NEQ_OQ);
  const __mmask8 even = _mm512_testn_epi64_mask(bits, one);
  const __m512i differ =
      _mm512_maskz_srli_epi64(0xff, _mm512_xor_si512(_mm512_castpd_si512(c), bits), 63);
  const __m512i delta = _mm512_sub_epi64(one, _mm512_maskz_slli_epi64(0xff, differ, 1));
  return _mm512_castsi512_pd(_mm512_mask_add_epi64(bits, inexact & even, bits, delta));
}

VECTOR inline void two_sum8(__m512d a, __m512d b, __m512d *s, __m512d *e) {
  const __m512d t = _mm512_add_pd(a, b);
  const __m512d bb = _mm512_sub_pd(t, a);
  *e = _mm512_add_pd(_mm512_sub_pd(a, _mm512_sub_pd(t, bb)), _mm512_sub_pd(b, bb));
  *s = t;
}

// dd_mul of the anchor and eight tabled powers, ending as dd_settle does.
VECTOR inline void dd_mul8(__m512d ph, __m512d pl, __m512d qh, __m512d ql, __m512d *rh,
                         __m512d *rl) {
  const __m512d inf = _mm512_set1_pd(INFINITY);
  const __m512d hi = _mm512_mul_pd(ph, qh);
  const __m512d err = _mm512_fmsub_pd(ph, qh, hi);
  const __m512d tt = _mm512_add_pd(_mm512_mul_pd(ph, ql), _mm512_mul_pd(pl, qh));
  const __m512d lo = _mm512_add_pd(err, tt);
  const __m512d sh = _mm512_add_pd(hi, lo);
  const __m512d l = _mm512_sub_pd(lo, _mm512_sub_pd(sh, hi));
  const __mmask8 fin_hi = _mm512_cmp_pd_mask(_mm512_abs_pd(hi), inf, _CMP_LT_OQ);
  const __mmask8 fin_s = _mm512_cmp_pd_mask(_mm512_abs_pd(sh), inf, _CMP_LT_OQ);
  *rh = _mm512_mask_blend_pd(fin_hi, hi, sh);
  *rl = _mm512_maskz_mov_pd(fin_hi & fin_s, l);
}

struct group8 {
  __m256 s, b;    // the new sums and right-hand sides
  unsigned bad;   // lanes whose store would be a fault
};

// Eight exponents e .. e+7 from their sums sf and right-hand sides bf, as
// step4v makes four; the table's entries r .. r+7 in the lanes of tlanes
// (others 0, never stored), the right-hand sides' faults in those of blanes.
VECTOR inline group8 step8v(__m256 sf, __m256 bf, bool with_b, unsigned blanes, __mmask8 tlanes,
                          int r, dd A, const powtable *t, __m512d yv, bool yzero) {
  const __m512d inf = _mm512_set1_pd(INFINITY);
  const __m512i sign = _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ull));
  const __m512i tiny = _mm512_castpd_si512(_mm512_set1_pd(TINY));
  const __m256 absf = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 inff = _mm256_set1_ps(INFINITY);
  group8 g;
  __m512d ph, pl;
  dd_mul8(_mm512_set1_pd(A.hi), _mm512_set1_pd(A.lo), _mm512_maskz_loadu_pd(tlanes, t->Rh + r),
          _mm512_maskz_loadu_pd(tlanes, t->Rl + r), &ph, &pl);
  const __mmask8 huge = _mm512_cmp_pd_mask(_mm512_abs_pd(ph), inf, _CMP_EQ_OQ);
  const __mmask8 small = _mm512_cmp_pd_mask(_mm512_abs_pd(ph), _mm512_set1_pd(TINY), _CMP_LT_OQ);
  ph = _mm512_mask_blend_pd(
      small, ph,
      _mm512_castsi512_pd(_mm512_or_epi64(_mm512_and_epi64(_mm512_castpd_si512(ph), sign), tiny)));
  pl = _mm512_maskz_mov_pd(static_cast<__mmask8>(~small), pl);
  g.bad = huge;

  const __m512d sd = _mm512_maskz_cvtps_pd(0xff, sf);
  __m512d t1, e1, t2, e2;
  two_sum8(sd, ph, &t1, &e1);
  two_sum8(t1, _mm512_add_pd(e1, pl), &t2, &e2);
  const __m256 f = _mm512_maskz_cvtpd_ps(0xff, round_odd8(t2, e2));
  const __m256 sfin = _mm256_cmp_ps(_mm256_and_ps(sf, absf), inff, _CMP_LT_OQ);
  g.bad |= static_cast<unsigned>(
      _mm256_movemask_ps(_mm256_and_ps(sfin, _mm256_cmp_ps(_mm256_and_ps(f, absf), inff,
                                                            _CMP_EQ_OQ))));
  g.s = _mm256_blendv_ps(sf, f, sfin);

  g.b = _mm256_setzero_ps();
  if (with_b) {
    const __m512d bd = _mm512_maskz_cvtps_pd(0xff, bf);
    const __m256 bfin = _mm256_cmp_ps(_mm256_and_ps(bf, absf), inff, _CMP_LT_OQ);
    __m256 v;
    if (yzero) {
      v = _mm512_maskz_cvtpd_ps(0xff, _mm512_add_pd(_mm512_mul_pd(ph, yv), bd));
    } else {
      const __m512d u = _mm512_mul_pd(ph, yv);
      const __m512d eu = _mm512_fmsub_pd(ph, yv, u);
      const __m512d w = _mm512_mul_pd(pl, yv);
      __m512d t3, e3, t4, e4;
      two_sum8(u, bd, &t3, &e3);
      two_sum8(t3, _mm512_add_pd(e3, _mm512_add_pd(eu, w)), &t4, &e4);
      v = _mm512_maskz_cvtpd_ps(0xff, round_odd8(t4, e4));
      const unsigned uinf = _mm512_cmp_pd_mask(_mm512_abs_pd(u), inf, _CMP_EQ_OQ);
      const unsigned vinf = static_cast<unsigned>(
          _mm256_movemask_ps(_mm256_cmp_ps(_mm256_and_ps(v, absf), inff, _CMP_EQ_OQ)));
      g.bad |= (uinf | vinf) & static_cast<unsigned>(_mm256_movemask_ps(bfin)) & blanes;
    }
    g.b = _mm256_blendv_ps(bf, v, bfin);
  }
  return g;
}

// Lanes [first, last) of eight.
inline unsigned lanes_of8(int first, int last) {
  return last <= first ? 0u : ((1u << last) - 1) & ~((1u << first) - 1);
}

// The maskz forms throughout: the plain ones leave a source undefined, which
// GCC 12 takes for one used uninitialized. The partial groups' loads and
// stores are AVX's, under a vector of lanes.
VECTOR inline __m256i lane_vector(unsigned lanes) {
  const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(lanes)), bit), bit);
}

VECTOR inline __m256 load8(const float *p, unsigned lanes) {
  return lanes == 0xff ? _mm256_loadu_ps(p) : _mm256_maskload_ps(p, lane_vector(lanes));
}

VECTOR inline void store8(float *p, unsigned lanes, __m256 v) {
  if (lanes == 0xff)
    _mm256_storeu_ps(p, v);
  else if (lanes != 0)
    _mm256_maskstore_ps(p, lane_vector(lanes), v);
}

// Exponents e + first .. e + last - 1 of a group, their right-hand sides
// those below e + blast (B null when there are none): masked loads and
// stores, the lanes outside neither read from the sums nor stored. Of a
// fault, stores the groups of four before it and returns the lane where
// its group of four starts; otherwise returns last.
VECTOR inline int group_of8(float *S, float *B, int first, int last, int blast, int r, dd A,
                          const powtable *t, __m512d yv, bool yzero) {
  const unsigned lanes = lanes_of8(first, last);
  const unsigned blanes = B != nullptr ? lanes_of8(first, blast) : 0;
  const group8 g = step8v(load8(S, lanes), B != nullptr ? load8(B, blanes) : _mm256_setzero_ps(),
                          B != nullptr, blanes, static_cast<__mmask8>(lanes_of8(0, last)), r, A,
                          t, yv, yzero);
  const unsigned bad = g.bad & lanes;
  // The faults count by groups of four on multiples of 4: a fault in the
  // upper four leaves the lower four to be stored.
  const unsigned keep = (bad & 0xf) != 0 ? 0u : (bad & 0xf0) != 0 ? 0xfu : 0xffu;
  store8(S, lanes & keep, g.s);
  if (B != nullptr) store8(B, blanes & keep, g.b);
  if (bad == 0) return last;
  return (bad & 0xf) != 0 ? first : 4;
}

// Groups of eight exponents from a multiple of 4 where they share a block of
// the table and are alike in their right-hand sides, otherwise of four, the
// range's ends and the change from right-hand sides to none under masks.
VECTOR int sums_avx512(float *S, float *B, int n, int count, int bcount, const powtable *t, dd A,
                     float y) {
  const __m512d yv = _mm512_set1_pd(y);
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
    const int first = e < n ? n - e : 0;
    const bool eight = first == 0 && e + 8 <= end && r + 8 <= POWSTEP &&
                       (e + 8 <= bend || e >= bend);
    const int last = eight ? 8 : std::min(4, end - e);
    const int blast = std::max(0, std::min(last, bend - e));
    const int done = group_of8(S + i, blast > first ? B + i : nullptr, first, last, blast, r, A,
                               t, yv, yzero);
    if (done < last) return i + done;
    e += last == 8 ? 8 : 4;
  }
  return count;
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
