#include "exact/student.h"

#include <arb_hypgeom.h>

#include <algorithm>
#include <cmath>

#include "exact/ball.h"

namespace {

// P(|T| > t) = I_{dof / (dof + t^2)}(dof / 2, 1 / 2), which falls as t grows.
void two_tails(arb_t out, long dof, const arf_t t, long prec) {
  Arb a, b, z, s;
  arb_set_si(a, dof);
  arb_mul_2exp_si(a, a, -1);
  arb_one(b);
  arb_mul_2exp_si(b, b, -1);
  arb_set_arf(s, t);
  arb_mul(s, s, s, prec);
  arb_add_si(s, s, dof, prec);
  arb_set_si(z, dof);
  arb_div(z, z, s, prec);
  arb_hypgeom_beta_lower(out, a, b, z, 1, prec);
}

// The density of |T| at t over its tail's slope: -dP(|T| > t)/dt =
// 2 f(t), f(t) = Gamma((dof + 1) / 2) / (sqrt(dof pi) Gamma(dof / 2))
// (1 + t^2 / dof)^(-(dof + 1) / 2).
void two_tail_slope(arb_t out, long dof, const arf_t t, long prec) {
  Arb h, g, s, pi;
  arb_set_si(h, dof + 1);
  arb_mul_2exp_si(h, h, -1);
  arb_gamma(out, h, prec);
  arb_set_si(g, dof);
  arb_mul_2exp_si(g, g, -1);
  arb_gamma(g, g, prec);
  arb_div(out, out, g, prec);
  arb_const_pi(pi, prec);
  arb_mul_si(pi, pi, dof, prec);
  arb_rsqrt(pi, pi, prec);
  arb_mul(out, out, pi, prec);
  arb_set_arf(s, t);
  arb_mul(s, s, s, prec);
  arb_div_si(s, s, dof, prec);
  arb_add_ui(s, s, 1, prec);
  arb_neg(h, h);
  arb_pow(s, s, h, prec);
  arb_mul(out, out, s, prec);
  arb_mul_2exp_si(out, out, 1);
}

// Newton's steps from the middle of [lo, hi] toward the t whose tails are
// tail, at a precision that doubles with each step up to prec (each step
// doubles the good bits); then a bracket a little either side of where
// they end, kept only if the rigorous comparisons at prec confirm it. The
// steps guide, the comparisons prove: a wrong guess costs only the time of
// the two comparisons. True where [lo, hi] was narrowed so.
bool newton_bracket(long dof, const arb_t tail, long prec, arf_t lo, arf_t hi) {
  Arf t, eps, a, b;
  Arb p, slope, step;
  arf_add(t, lo, hi, prec + 16, ARF_RND_DOWN);
  arf_mul_2exp_si(t, t, -1);
  // The bits the bracket has already: the first step works at twice as
  // many, for one at fewer would only blur them.
  arf_sub(eps, hi, lo, 64, ARF_RND_UP);
  const long good = arf_is_zero(lo) || arf_is_zero(eps) ? 0 : fmpz_get_si(ARF_EXPREF(hi)) - fmpz_get_si(ARF_EXPREF(eps.get()));
  for (long wp = std::min(std::max(64L, 2 * good), prec + 32);; wp = std::min(2 * wp, prec + 32)) {
    two_tails(p, dof, t, wp + 32);
    two_tail_slope(slope, dof, t, wp + 32);
    arb_sub(step, p, tail, wp + 32);
    arb_div(step, step, slope, wp + 32);
    arf_add(t, t, arb_midref(step.get()), wp + 32, ARF_RND_NEAR);
    if (arf_cmp(t, lo) < 0 || arf_cmp(t, hi) > 0 || !arf_is_finite(t)) break;
    if (wp >= prec + 32) break;
  }
  bool narrowed = false;
  if (arf_cmp(t, lo) > 0 && arf_cmp(t, hi) < 0) {
    // Less than half the width asked for, either side; compared with bits
    // to spare, for the tails there differ from tail by about as little.
    arf_mul_2exp_si(eps, t, -(prec - 8) - 2);
    arf_sub(a, t, eps, prec + 16, ARF_RND_DOWN);
    arf_add(b, t, eps, prec + 16, ARF_RND_UP);
    two_tails(p, dof, a, prec + 32);
    if (arb_gt(p, tail)) {
      two_tails(p, dof, b, prec + 32);
      if (arb_lt(p, tail)) {
        arf_max(lo, lo, a);
        arf_min(hi, hi, b);
        narrowed = true;
      }
    }
  }
  return narrowed;
}

// About the t with P(|T| > t) = tail, in doubles, or 0: exact for one and
// two degrees of freedom, and beyond them the normal quantile z corrected
// for dof (Cornish and Fisher's expansion to dof^-3, within a percent from
// 3 degrees on, and far closer as they grow).
double t_guess(long dof, double tail) {
  if (!(tail > 1e-300 && tail < 1)) return 0;
  if (dof == 1) return std::tan(M_PI / 2 * (1 - tail));
  if (dof == 2) return std::sqrt(2 * (1 - tail) * (1 - tail) / (1 - (1 - tail) * (1 - tail)));
  // z with erfc(z / sqrt 2) = tail by Newton's steps, which the convexity
  // of erfc keeps from overshooting when started below the root
  double z = 0;
  for (int step = 0; step < 100; step++) {
    const double f = std::erfc(z / M_SQRT2) - tail, slope = -std::sqrt(2 / M_PI) * std::exp(-z * z / 2);
    if (!(slope < 0)) return 0;
    const double next = z - f / slope;
    if (!std::isfinite(next)) return 0;
    if (std::fabs(next - z) <= 1e-15 * next) break;
    z = next;
  }
  const double v = static_cast<double>(dof), z2 = z * z, z3 = z2 * z, z5 = z3 * z2, z7 = z5 * z2;
  return z + (z3 + z) / (4 * v) + (5 * z5 + 16 * z3 + 3 * z) / (96 * v * v) +
         (3 * z7 + 19 * z5 + 17 * z3 - 15 * z) / (384 * v * v * v);
}

// A bracket a percent either side of t_guess, where the rigorous
// comparisons at prec confirm it: some evaluations of the tails where the
// search from nothing takes dozens (ten milliseconds, in every report that
// shows an interval). True where [lo, hi] was set so.
bool guessed_bracket(long dof, const arb_t tail, long prec, arf_t lo, arf_t hi) {
  const double guess = t_guess(dof, arf_get_d(arb_midref(tail), ARF_RND_NEAR));
  if (!(guess > 0) || !std::isfinite(guess)) return false;
  // the guess to 16 bits, so that no last bit of the library's functions
  // moves the bracket
  Arf g, a, b;
  arf_set_d(g, guess);
  arf_set_round(g, g, 16, ARF_RND_NEAR);
  arf_mul_2exp_si(a, g, -7);
  arf_sub(b, g, a, 32, ARF_RND_DOWN);
  arf_add(a, g, a, 32, ARF_RND_UP);
  Arb p;
  two_tails(p, dof, b, prec);
  if (!arb_gt(p, tail)) return false;
  two_tails(p, dof, a, prec);
  if (!arb_lt(p, tail)) return false;
  arf_set(lo, b);
  arf_set(hi, a);
  return true;
}

}  // namespace

void t_quantile_bracket(long dof, const arb_t tail, long prec, arf_t lo, arf_t hi) {
  Arb p;
  Arf mid, width, goal;
  if ((arf_is_zero(hi) || arf_is_inf(hi)) && !guessed_bracket(dof, tail, prec, lo, hi)) {
    // P(|T| > 0) = 1 > tail; the upper end doubles until the tails are
    // below it.
    arf_zero(lo);
    arf_set_ui(hi, 16);
    bool above = false;
    for (int doubling = 0; doubling < 4096 && !above; doubling++) {
      two_tails(p, dof, hi, prec);
      above = arb_lt(p, tail);
      if (above) break;
      if (arb_gt(p, tail)) arf_set(lo, hi);
      arf_mul_2exp_si(hi, hi, 1);
    }
    if (!above) arf_pos_inf(hi);  // no bound at this precision
  }
  int tries = 64;  // of Newton's steps, each failure followed by a bisection
  while (!arf_is_inf(hi)) {
    arf_sub(width, hi, lo, prec, ARF_RND_UP);
    arf_mul_2exp_si(goal, hi, -(prec - 8));
    if (arf_cmp(width, goal) <= 0) break;
    // Bisection takes a comparison for every bit; Newton's steps a few
    // for all of them. Bisect where they fail (a bracket still too wide
    // for them to start in).
    if (tries > 0) {
      if (newton_bracket(dof, tail, prec, lo, hi)) continue;
      tries--;
    }
    arf_add(mid, lo, hi, prec + 16, ARF_RND_DOWN);
    arf_mul_2exp_si(mid, mid, -1);
    two_tails(p, dof, mid, prec);
    if (arb_gt(p, tail)) arf_set(lo, mid);
    else if (arb_lt(p, tail)) arf_set(hi, mid);
    else break;  // this precision cannot tell
  }
}
