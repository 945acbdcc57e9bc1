// The t quantiles of the prediction intervals against published tables and
// closed forms: the bracket must hold the true quantile and be narrow.
#include <gtest/gtest.h>

#include <arb.h>
#include <arb_hypgeom.h>

#include <string>

#include "exact/student.h"

namespace {

struct Quantile {
  long dof;
  const char *tail;   // P(|T| > t), as "num/den"
  const char *value;  // t, to the digits given
  int digits;
};

// Three decimals: the two-sided 95% and 99% columns of the usual tables
// (e.g. NIST/SEMATECH e-Handbook, 1.3.6.7.2). More: closed forms, t(1) =
// cot(pi / 40) and t(2) = 0.95 / sqrt(0.04875) for 95%.
const Quantile TABLE[] = {
    {1, "1/20", "12.706204736174704646", 20}, {2, "1/20", "4.3026527297494638523", 20},
    {3, "1/20", "3.182", 4},   {4, "1/20", "2.776", 4},   {5, "1/20", "2.571", 4},
    {10, "1/20", "2.228", 4},  {20, "1/20", "2.086", 4},  {30, "1/20", "2.042", 4},
    {100, "1/20", "1.984", 4}, {1000, "1/20", "1.962", 4}, {1, "1/100", "63.657", 5},
    {10, "1/100", "3.169", 4}, {100, "1/100", "2.626", 4},
};

// A tail, as the rational its text is, and a bracket of its quantile, to
// start afresh.
struct Search {
  explicit Search(const char *tail_text) {
    fmpq_init(tail);
    fmpq_set_str(tail, tail_text, 10);
    arf_init(lo);
    arf_init(hi);
  }
  ~Search() {
    arf_clear(lo);
    arf_clear(hi);
    fmpq_clear(tail);
  }
  Search(const Search &) = delete;
  Search &operator=(const Search &) = delete;
  fmpq_t tail;
  arf_t lo, hi;
};

TEST(StudentT, QuantilesAgreeWithPublishedTables) {
  for (const Quantile &q : TABLE) {
    arb_t tail, want, got;
    arb_init(tail);
    arb_init(want);
    arb_init(got);
    Search search(q.tail);
    arb_set_fmpq(tail, search.tail, 256);
    t_quantile_bracket(q.dof, tail, 128, search.lo, search.hi);
    arb_set_interval_arf(got, search.lo, search.hi, 128);
    // the table's value, +- half a unit in its last digit
    arb_set_str(want, q.value, 256);
    const std::string text = q.value;
    const long decimals = static_cast<long>(text.size() - text.find('.') - 1);
    arb_t half;
    arb_init(half);
    arb_set_ui(half, 10);
    arb_pow_ui(half, half, static_cast<ulong>(decimals), 256);
    arb_inv(half, half, 256);
    arb_mul_2exp_si(half, half, -1);
    arb_add_error(want, half);
    EXPECT_TRUE(arb_overlaps(want, got)) << "dof " << q.dof << " tail " << q.tail << ": "
                                         << arb_get_str(got, 25, 0);
    // narrow: a relative width near 2^-120, and t < 64
    EXPECT_LT(mag_cmp_2exp_si(arb_radref(got), -110), 0) << "dof " << q.dof;
    arb_clear(half);
    arb_clear(tail);
    arb_clear(want);
    arb_clear(got);
  }
}

// At thousands of bits, where the bracket is narrowed by Newton's steps
// proven by comparisons: each bracket, refined from the last as the fit
// refines it, holds the closed forms t(1) = cot(pi tail / 2) and t(2)^2 =
// 2 (1 - tail)^2 / (tail (2 - tail)), and is as narrow as asked.
TEST(StudentT, ClosedFormsAtThousandsOfBits) {
  for (const char *tail_text : {"1/20", "1/100", "1/3", "999/1000", "1/1000000"}) {
    for (long dof : {1L, 2L}) {
      Search search(tail_text);
      for (long prec : {128L, 1024L, 4096L, 9000L}) {
        arb_t tail, exact, got, c;
        arb_init(tail);
        arb_init(exact);
        arb_init(got);
        arb_init(c);
        const long wp = prec + 64;
        arb_set_fmpq(tail, search.tail, wp);
        if (dof == 1) {
          arb_mul_2exp_si(c, tail, -1);
          arb_cot_pi(exact, c, wp);
        } else {
          arb_sub_ui(c, tail, 1, wp);
          arb_mul(c, c, c, wp);  // (1 - tail)^2
          arb_mul_2exp_si(c, c, 1);
          arb_sub_ui(exact, tail, 2, wp);
          arb_neg(exact, exact);
          arb_mul(exact, exact, tail, wp);
          arb_div(c, c, exact, wp);
          arb_sqrt(exact, c, wp);
        }
        t_quantile_bracket(dof, tail, prec, search.lo, search.hi);
        arb_set_interval_arf(got, search.lo, search.hi, wp);
        EXPECT_TRUE(arb_contains(got, exact)) << "dof " << dof << " tail " << tail_text << " at " << prec;
        // a relative width within 2^-(prec - 8): a radius within half of it,
        // and the ratio's rounding
        arb_div(c, got, exact, wp);
        EXPECT_LT(mag_cmp_2exp_si(arb_radref(c), -(prec - 8)), 0) << "dof " << dof << " at " << prec;
        arb_clear(tail);
        arb_clear(exact);
        arb_clear(got);
        arb_clear(c);
      }
    }
  }
}

// Over the degrees of freedom of large fits and tails far out either way,
// where the bracket may start from the normal quantile's expansion: the
// tails at its two ends, computed here on their own, lie either side of
// the tail asked for, at 128 bits and refined from there to 1024.
TEST(StudentT, BracketsHoldTheQuantileAtAnyDegreesAndTail) {
  for (const char *tail_text : {"1/2", "1/20", "1/1000", "1/1000000000000", "999/1000"})
    for (long dof : {3L, 7L, 30L, 2799L, 9899L, 1000000L}) {
      Search search(tail_text);
      for (long prec : {128L, 1024L}) {
        arb_t tail, a, b, z, s, p;
        for (arb_ptr x : {tail, a, b, z, s, p}) arb_init(x);
        const long wp = prec + 64;
        arb_set_fmpq(tail, search.tail, wp);
        t_quantile_bracket(dof, tail, prec, search.lo, search.hi);
        arb_set_si(a, dof);
        arb_mul_2exp_si(a, a, -1);
        arb_set_d(b, 0.5);
        const std::string where = "dof " + std::to_string(dof) + " tail " + tail_text + " at " + std::to_string(prec);
        int side = 0;
        for (const arf_struct *end : {search.lo, search.hi}) {
          // P(|T| > t) = I_(dof / (dof + t^2))(dof / 2, 1 / 2)
          arb_set_arf(s, end);
          arb_mul(s, s, s, wp);
          arb_add_si(s, s, dof, wp);
          arb_set_si(z, dof);
          arb_div(z, z, s, wp);
          arb_hypgeom_beta_lower(p, a, b, z, 1, wp);
          if (side++ == 0) EXPECT_TRUE(arb_gt(p, tail)) << where << ": the lower end";
          else EXPECT_TRUE(arb_lt(p, tail)) << where << ": the upper end";
        }
        // narrow: far out, the beta function's argument next to 1 or its
        // tail next to 0 costs the comparisons some forty bits
        arf_sub(arb_midref(s), search.hi, search.lo, 64, ARF_RND_UP);
        arf_div(arb_midref(s), arb_midref(s), search.hi, 64, ARF_RND_UP);
        EXPECT_LE(arf_cmp_2exp_si(arb_midref(s), -(prec - 64)), 0)
            << where << ": a relative width of " << arf_get_d(arb_midref(s), ARF_RND_UP);
        for (arb_ptr x : {tail, a, b, z, s, p}) arb_clear(x);
      }
    }
}

}  // namespace
