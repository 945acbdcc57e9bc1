// Student's t distribution's quantiles, enclosed: for the prediction
// intervals, whose every printed digit is decided like the fit's own.
#pragma once

#include <arb.h>

// Narrows [*lo, *hi], which holds the t with P(|T| > t) = tail for T of dof
// degrees of freedom, to a relative width of about 2^-(prec - 8); each step
// is a rigorous comparison (Arb's regularized incomplete beta), so the
// interval never loses the true t. lo = 0, hi = 0 starts it afresh.
// tail is in (0, 1).
void t_quantile_bracket(long dof, const arb_t tail, long prec, arf_t lo, arf_t hi);
