// Balls in double-word arithmetic: a value as the unevaluated sum hi + lo of
// two doubles (about 106 bits) and a radius, each operation's rounding
// bounded by the published error bounds of its algorithm, taken four times
// over. Far cheaper than Arb's balls where about 100 bits serve: the
// leave-one-out pass, whose figures are those of its Arb pass, only its
// enclosures narrower or wider.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include <arb.h>

#include "exact/exact.h"

struct WordBall {
  double hi = 0, lo = 0, rad = 0;  // the value lies within rad of hi + lo
};

// The leave-one-out pass's recurrence (see loo_basis), its Arb balls made
// double-word balls.
struct WordRecurrence {
  std::vector<WordBall> alpha, root_beta, inv_root_beta, unit_coef;
  WordBall first;
  double c = 0;  // the centre, a whole number
  long good = 0;
};

// A ball as a word ball that holds it; false where its centre or radius
// is past the double range, or its centre too near 0 for two words.
bool word_of(arb_srcptr b, WordBall *out);
// And back, exactly.
void arb_of(const WordBall &w, arb_ptr out);

// The points a step this CPU can run the pass at (8, 4 or 1, a point to a
// lane of a vector), the widest first; none without the fused multiply-add
// the arithmetic is built on.
const std::vector<int> &word_widths();

// The pass over the points [lo, hi) (see loo_basis::pass), width of them a
// step (one of word_widths()), adding into sum and squares (good of each)
// and setting bad. False, having added nothing of use, where a point's
// x - c, y or w is not a whole number below 2^53, a figure leaves the
// double range or there are more than 128 degrees: the caller then takes
// the pass in Arb.
bool word_pass(int width, const WordRecurrence &r, const Int *X, const Int *Y, const Int *W, std::size_t lo,
               std::size_t hi, WordBall *sum, WordBall *squares, char *bad, std::atomic<std::size_t> *done,
               const std::atomic<bool> *stop);
