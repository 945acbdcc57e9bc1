#include "exact/student.h"

#include <arb_hypgeom.h>

namespace {

// P(|T| > t) = I_{dof / (dof + t^2)}(dof / 2, 1 / 2), which falls as t grows.
void two_tails(arb_t out, long dof, const arf_t t, long prec) {
  arb_t a, b, z, s;
  arb_init(a);
  arb_init(b);
  arb_init(z);
  arb_init(s);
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
  arb_clear(a);
  arb_clear(b);
  arb_clear(z);
  arb_clear(s);
}

}  // namespace

void t_quantile_bracket(long dof, const arb_t tail, long prec, arf_t lo, arf_t hi) {
  arb_t p;
  arb_init(p);
  arf_t mid, width, goal;
  arf_init(mid);
  arf_init(width);
  arf_init(goal);
  if (arf_is_zero(hi) || arf_is_inf(hi)) {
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
  while (!arf_is_inf(hi)) {
    arf_sub(width, hi, lo, prec, ARF_RND_UP);
    arf_mul_2exp_si(goal, hi, -(prec - 8));
    if (arf_cmp(width, goal) <= 0) break;
    arf_add(mid, lo, hi, prec + 16, ARF_RND_DOWN);
    arf_mul_2exp_si(mid, mid, -1);
    two_tails(p, dof, mid, prec);
    if (arb_gt(p, tail)) arf_set(lo, mid);
    else if (arb_lt(p, tail)) arf_set(hi, mid);
    else break;  // this precision cannot tell
  }
  arb_clear(p);
  arf_clear(mid);
  arf_clear(width);
  arf_clear(goal);
}
