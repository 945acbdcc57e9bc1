// The double-word algorithms are those of Joldes, Muller and Popescu,
// "Tight and rigorous error bounds for basic building blocks of double-word
// arithmetic" (ACM TOMS 44(2), 2017), each with its relative error bound
// taken four times over, in case of a slip in a proof; the bounds hold
// without underflow, whose losses TINY takes in. Every radius is made of
// non-negative figures in round-to-nearest and then raised (up) past what
// those roundings can have lost. The file is built with contraction off
// (POLYFIT_FP_FLAGS): the algorithms fuse only where they say so.
#include "exact/word.h"

#include <immintrin.h>

#include <cmath>

#include "exact/ball.h"

namespace {

constexpr double U2 = 0x1p-106;  // u^2, u = 2^-53 the unit roundoff
// Round-to-nearest of k operations on non-negative doubles is at least
// (1 - u)^k of the exact result: UP makes up for k in the thousands, TINY
// for all that underflow can lose in an operation.
constexpr double UP = 1 + 0x1p-45, DOWN = 1 - 0x1p-45, TINY = 0x1p-1000;
// |hi + lo| <= |hi| (1 + u) for every normalised pair made here, so that
// |hi| MORE bounds the value's size and |hi| LESS is below it.
constexpr double MORE = 1 + 0x1p-50, LESS = 1 - 0x1p-50;
constexpr double WHOLE = 0x1p53;  // the whole numbers a double holds

}  // namespace

// Every function of a region built for an instruction set, in GCC's words
// or Clang's (the fuzzers' compiler).
#define WORD_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define WORDS_FOR(isa) WORD_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define WORDS_END WORD_PRAGMA(clang attribute pop)
#else
#define WORDS_FOR(isa) WORD_PRAGMA(GCC push_options) WORD_PRAGMA(GCC target(isa))
#define WORDS_END WORD_PRAGMA(GCC pop_options)
#endif

WORDS_FOR("fma")
namespace {
namespace one {
#include "exact/word_lanes.inc"
}  // namespace one
}  // namespace
WORDS_END

WORDS_FOR("avx2,fma")
namespace {
namespace four {
inline __m256d fused(__m256d a, __m256d b, __m256d c) { return _mm256_fmadd_pd(a, b, c); }
inline __m256d magnitude(__m256d v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
inline void set(__m256d *v, int l, double x) { (*v)[l] = x; }
inline double get(__m256d v, int l) { return v[l]; }
#include "exact/word_lanes.inc"
}  // namespace four
}  // namespace
WORDS_END

WORDS_FOR("avx512f,avx2,fma")
namespace {
namespace eight {
inline __m512d fused(__m512d a, __m512d b, __m512d c) { return _mm512_fmadd_pd(a, b, c); }
inline __m512d magnitude(__m512d v) { return _mm512_abs_pd(v); }
inline void set(__m512d *v, int l, double x) { (*v)[l] = x; }
inline double get(__m512d v, int l) { return v[l]; }
#include "exact/word_lanes.inc"
}  // namespace eight
}  // namespace
WORDS_END

const std::vector<int> &word_widths() {
  static const std::vector<int> widths = [] {
    std::vector<int> out;
    __builtin_cpu_init();
    if (__builtin_cpu_supports("fma") == 0) return out;
    if (__builtin_cpu_supports("avx512f") != 0) out.push_back(8);
    if (__builtin_cpu_supports("avx2") != 0) out.push_back(4);
    out.push_back(1);
    return out;
  }();
  return widths;
}

bool word_of(arb_srcptr b, WordBall *out) {
  if (!arb_is_finite(b)) return false;
  arf_srcptr m = arb_midref(b);
  // past 2^±900 the low word may be subnormal, and its relative bound gone
  if (!arf_is_zero(m) && (arf_cmpabs_2exp_si(m, 900) > 0 || arf_cmpabs_2exp_si(m, -900) < 0)) return false;
  if (mag_cmp_2exp_si(arb_radref(b), 900) > 0) return false;
  Arf rest, r;
  const double hi = arf_get_d(m, ARF_RND_NEAR);
  arf_set_d(r, hi);
  arf_sub(rest, m, r, ARF_PREC_EXACT, ARF_RND_DOWN);
  const double lo = arf_get_d(rest, ARF_RND_NEAR);
  arf_set_d(r, lo);
  arf_sub(rest, rest, r, ARF_PREC_EXACT, ARF_RND_DOWN);  // what the two words leave out
  arf_abs(rest, rest);
  arf_set_mag(r, arb_radref(b));
  arf_add(r, r, rest, ARF_PREC_EXACT, ARF_RND_DOWN);
  const double rad = arf_get_d(r, ARF_RND_UP);
  // round-to-nearest of the rest leaves hi + lo normalised: |lo| <= ulp(hi) / 2
  *out = {hi, lo, rad};
  return std::isfinite(rad);
}

void arb_of(const WordBall &w, arb_ptr out) {
  Arf lo;
  arf_set_d(arb_midref(out), w.hi);
  arf_set_d(lo, w.lo);
  arf_add(arb_midref(out), arb_midref(out), lo, ARF_PREC_EXACT, ARF_RND_DOWN);
  mag_set_d(arb_radref(out), w.rad);  // rounded up
}

bool word_pass(int width, const WordRecurrence &r, const Int *X, const Int *Y, const Int *W, std::size_t lo,
               std::size_t hi, WordBall *sum, WordBall *squares, char *bad, std::atomic<std::size_t> *done,
               const std::atomic<bool> *stop) {
  switch (width) {
    case 8: return eight::pass<__m512d, 8>(r, X, Y, W, lo, hi, sum, squares, bad, done, stop);
    case 4: return four::pass<__m256d, 4>(r, X, Y, W, lo, hi, sum, squares, bad, done, stop);
    case 1: return one::pass<double, 1>(r, X, Y, W, lo, hi, sum, squares, bad, done, stop);
    default: return false;
  }
}
