// The arithmetic of the normal equations, written out operation by operation
// so that every way of computing them (one power sum per exponent, vector or
// scalar, any number of threads) gives the same bits as the plain per-entry
// loops. Each stored value is its expression evaluated exactly (or, for a
// power, to within about 2^-95 of x^n) and rounded once to single
// precision; the steps below are that rounding, made of double operations
// whose results do not depend on where they run.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// A value carried as an unevaluated sum hi + lo of two doubles, |lo| at most
// half an ulp of hi: about 106 bits, enough that a power chain of thirty
// thousand steps stays far inside 2^-58 of the exact x^n.
struct dd {
  double hi;
  double lo;
};

// The one NaN the program stores. Which of two NaN operands an instruction
// passes on, and whether a negation flips its sign, differ between forms of
// the same instruction; with a single NaN every form gives the same bits
// (and the report prints "nan").
constexpr float NAN_STORED = std::numeric_limits<float>::quiet_NaN();

inline float stored_nan(float v) { return std::isnan(v) ? NAN_STORED : v; }

// Kinds of arithmetic fault, in the words of the fault report.
enum { FAULT_NONE = 0, FAULT_DOMAIN, FAULT_DIVZERO, FAULT_OVERFLOW };

// Powers below this magnitude act in a single-precision sum exactly as any
// other non-zero value that small would: they leave a non-zero sum alone and
// give a zero sum their sign. They are all carried as this one value, which
// keeps the double arithmetic clear of the subnormal range.
constexpr double TINY = 0x1p-900;

// Powers x^0 .. x^(POWSTEP-1) are tabled per point; a power further on is a
// tabled one times x^(POWSTEP m), so powers for any range of exponents come
// straight from the table and a short chain, the same values wherever the
// range starts.
constexpr int POWSTEP = 64;

struct powtable {
  double Rh[POWSTEP];  // x^r, r = 0 .. POWSTEP-1, high parts
  double Rl[POWSTEP];  // and low parts
  dd step;             // x^POWSTEP
};

// p * v for a double-double p and a double v. A product past the double
// range is an infinity with no low part.
inline dd dd_mul_d(dd p, double v) {
  const double hi = p.hi * v;
  if (!std::isfinite(hi)) return {hi, 0};
  const double e = std::fma(p.hi, v, -hi);  // the exact rounding error
  const double lo = e + p.lo * v;
  const double s = hi + lo;
  if (!std::isfinite(s)) return {s, 0};
  return {s, lo - (s - hi)};
}

// p * q for two double-doubles; the vector kernels repeat these operations
// lane by lane, in this order.
inline dd dd_mul(dd p, dd q) {
  const double hi = p.hi * q.hi;
  if (!std::isfinite(hi)) return {hi, 0};
  const double e = std::fma(p.hi, q.hi, -hi);
  const double t = p.hi * q.lo + p.lo * q.hi;
  const double lo = e + t;
  const double s = hi + lo;
  if (!std::isfinite(s)) return {s, 0};
  return {s, lo - (s - hi)};
}

// The table of v, built as far as exponent upto - 1 (all of it, and step,
// when upto > POWSTEP): the same values however far it is built.
inline void powtable_build(float v, powtable *t, int upto = POWSTEP + 1) {
  dd r = {1, 0};
  t->Rh[0] = 1;
  t->Rl[0] = 0;
  const int last = upto < POWSTEP ? upto : POWSTEP;
  for (int i = 1; i < last; i++) {
    r = dd_mul_d(r, v);
    t->Rh[i] = r.hi;
    t->Rl[i] = r.lo;
  }
  if (upto > POWSTEP) t->step = dd_mul_d(r, v);
}

// x^(POWSTEP m): m steps of the chain from 1.
inline dd powtable_anchor(const powtable *t, int m) {
  dd A = {1, 0};
  for (int i = 0; i < m; i++) A = dd_mul(A, t->step);
  return A;
}

// A raw power from the table as the sums use it: past the double range it is
// "huge" (the store that follows overflows, whatever it adds to), and below
// TINY it becomes TINY with its sign.
inline dd power_as_used(dd p, bool *huge) {
  *huge = std::isinf(p.hi);
  if (std::fabs(p.hi) < TINY) return {std::copysign(TINY, p.hi), 0};
  return p;
}

// The power x^n of a stored x, with the conventions of the power routine but
// without its reports: 1 for n = 0 (0^0 included), +0 for 0^n, x itself for
// an infinite or NaN x.
inline dd power_value(float v, int n, bool *huge) {
  *huge = false;
  const double xd = v;
  if (!std::isfinite(xd)) return {xd, 0};
  if (xd == 0) return {n == 0 ? 1.0 : 0.0, 0};
  powtable t;
  powtable_build(v, &t);
  const dd A = powtable_anchor(&t, n / POWSTEP);
  return power_as_used(dd_mul(A, {t.Rh[n % POWSTEP], t.Rl[n % POWSTEP]}),
                       huge);
}

inline void two_sum(double u, double v, double *s, double *e) {
  const double t = u + v;
  const double bb = t - u;
  *e = (u - (t - bb)) + (v - bb);
  *s = t;
}

// t rounded to odd given the exact remainder c of t = RN(t + c): of the two
// doubles around t + c, the one whose last bit is 1. Rounding that to single
// precision rounds t + c correctly, since a double has more than two bits
// beyond a float's.
inline double round_odd(double t, double c) {
  if (c == 0) return t;
  uint64_t bits;
  std::memcpy(&bits, &t, sizeof bits);
  if ((bits & 1) == 0) bits = ((c > 0) == (t > 0)) ? bits + 1 : bits - 1;
  std::memcpy(&t, &bits, sizeof bits);
  return t;
}

// u + v + c, for |c| small beside |v|, rounded once to single precision.
inline float sum3_single(double u, double v, double c) {
  double t, e, t2, e2;
  two_sum(u, v, &t, &e);
  two_sum(t, e + c, &t2, &e2);
  return static_cast<float>(round_odd(t2, e2));
}

// One step of a power sum: s + p, stored. Sets *fault when the store is an
// arithmetic fault (the sum is then of no further use).
inline float sum_op(float s, dd p, bool huge, int *fault) {
  if (huge) {
    *fault = FAULT_OVERFLOW;
    return s;
  }
  const double sd = s;
  if (!std::isfinite(sd) || !std::isfinite(p.hi)) {
    if (std::isinf(sd) && std::isinf(p.hi) && (sd > 0) != (p.hi > 0)) {
      *fault = FAULT_DOMAIN;
      return s;
    }
    return stored_nan(static_cast<float>(sd + p.hi));
  }
  const float f = sum3_single(sd, p.hi, p.lo);
  if (std::isinf(f)) *fault = FAULT_OVERFLOW;
  return f;
}

// One step of a right-hand side: p * w + bs, stored.
inline float rhs_op(float bs, dd p, bool huge, float w, int *fault) {
  if (huge) {
    *fault = FAULT_OVERFLOW;
    return bs;
  }
  const double yd = w;
  const double bd = bs;
  if (std::isnan(p.hi) || std::isnan(yd)) return NAN_STORED;
  if ((p.hi == 0 && std::isinf(yd)) || (std::isinf(p.hi) && yd == 0)) {
    *fault = FAULT_DOMAIN;
    return bs;
  }
  if (std::isinf(p.hi) || std::isinf(yd)) {
    const double prod = p.hi * yd;
    if (std::isinf(bd) && (bd > 0) != (prod > 0)) {
      *fault = FAULT_DOMAIN;
      return bs;
    }
    return stored_nan(static_cast<float>(prod + bd));
  }
  if (!std::isfinite(bd)) return bs;  // a finite product leaves inf or NaN
  if (p.hi == 0 || yd == 0)  // an exact zero: the sum of signed zeros
    return static_cast<float>(p.hi * yd + bd);
  const double u = p.hi * yd;
  if (std::isinf(u)) {  // past the double range: no float sum can hold it
    *fault = FAULT_OVERFLOW;
    return bs;
  }
  const double e = std::fma(p.hi, yd, -u);
  const double ul = p.lo * yd;
  double t, e2, t2, e3;
  two_sum(u, bd, &t, &e2);
  two_sum(t, e2 + (e + ul), &t2, &e3);
  const float f = static_cast<float>(round_odd(t2, e3));
  if (std::isinf(f)) *fault = FAULT_OVERFLOW;
  return f;
}

// The elimination's update c - m * u: one fused multiply-add, rounded once.
inline float update_op(float c, float m, float u) {
  if (std::isnan(c) || std::isnan(m) || std::isnan(u)) return NAN_STORED;
  return std::fma(-m, u, c);
}

// The back substitution's s + v * w, the same way.
inline float dot_op(float s, float v, float w) {
  if (std::isnan(s) || std::isnan(v) || std::isnan(w)) return NAN_STORED;
  return std::fma(v, w, s);
}

// The coefficient (bi - s) / p, evaluated in double.
inline float coefficient_op(float bi, float s, float p) {
  return stored_nan(static_cast<float>((static_cast<double>(bi) - s) / p));
}
