// Correct rounding of exact quantities, in integers only: a rational p/d,
// or the square root of one, scaled by a power of two or ten, floored, with
// the remainder deciding the last digit. No step is approximate, so no
// printed digit can be wrong, ties included.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "exact/ball.h"
#include "exact/exact.h"

Quantity rational(const Rat &q) {
  Quantity r;
  r.available = true;
  r.value = q;
  return r;
}

Quantity root_of(const Rat &q) {
  Quantity r = rational(q);
  r.root = true;
  return r;
}

Quantity shifted_root(const Rat &offset, int sign, const Rat &q) {
  // A square's root is rational, and so is the whole.
  if (fmpz_is_square(fmpq_numref(q.get())) && fmpz_is_square(fmpq_denref(q.get()))) {
    Rat r;
    fmpz_sqrt(fmpq_numref(r.get()), fmpq_numref(q.get()));
    fmpz_sqrt(fmpq_denref(r.get()), fmpq_denref(q.get()));
    if (sign < 0) fmpq_neg(r.get(), r.get());
    fmpq_add(r.get(), r.get(), offset.get());
    return rational(r);
  }
  Quantity r = root_of(q);
  r.sign = sign < 0 ? -1 : 1;
  r.offset = offset;
  return r;
}

Quantity unavailable() { return Quantity(); }

Quantity enclosed(std::shared_ptr<const Enclosure> e) {
  Quantity r;
  r.available = true;
  r.enclosure = std::move(e);
  return r;
}

Quantity infinity() {
  Quantity r;
  r.available = r.infinite = true;
  return r;
}

Quantity minus_infinity() {
  Quantity r = infinity();
  fmpq_set_si(r.value.get(), -1, 1);
  return r;
}

namespace {

// floor(|q| * base^scale), or of sqrt(|q| * base^(2 scale)) for a root, and
// how the rest compares with a half of the last unit: -1 below, 0 exactly a
// half, 1 above; *exact says there is no rest at all.
struct scaled {
  Int floor;
  int half;  // the rest against one half
  bool exact;
};

// The sign of a + s sqrt(b) - c, in rationals: s sqrt(b) against d =
// c - a, squared where both sides have one sign.
int compare_shifted(const Rat &a, int s, const Rat &b, const Rat &c) {
  Rat d, dd;
  fmpq_sub(d.get(), c.get(), a.get());
  fmpq_mul(dd.get(), d.get(), d.get());
  if (s > 0) {
    if (fmpq_sgn(d.get()) < 0) return 1;
    const int k = fmpq_cmp(b.get(), dd.get());
    return k < 0 ? -1 : k > 0;
  }
  if (fmpq_sgn(d.get()) > 0) return -1;
  const int k = fmpq_cmp(dd.get(), b.get());
  return k < 0 ? -1 : k > 0;
}

// A shifted root's offset and sign for its magnitude: -(a + s sqrt b) =
// (-a) + (-s) sqrt b where it is negative.
void magnitude_of(const Quantity &q, Rat *a, int *s) {
  *a = q.offset;
  *s = q.sign;
  if (compare_shifted(q.offset, q.sign, q.value, Rat()) < 0) {
    fmpq_neg(a->get(), a->get());
    *s = -*s;
  }
}

// a + s sqrt(b) enclosed to within a quarter (absolute) or to 16 bits
// (relative), whichever the caller asks for, by rising precision: the
// sum may cancel far.
void enclose_shifted(const Rat &a, int s, const Rat &b, bool relative, arb_t out) {
  for (long prec = 128;; prec *= 2) {
    Arb r;
    arb_set_fmpq(r, b.get(), prec);
    arb_sqrtpos(r, r, prec);
    if (s < 0) arb_neg(r, r);
    arb_set_fmpq(out, a.get(), prec);
    arb_add(out, out, r, prec);
    if (relative ? arb_rel_accuracy_bits(out) >= 16 : mag_cmp_2exp_si(arb_radref(out), -2) < 0) return;
  }
}

// |q| * base^e as the fraction num/den of integers.
void scale_fraction(const Rat &q, long base, long e, Int *num, Int *den) {
  fmpz_abs(num->get(), fmpq_numref(q.get()));
  fmpz_set(den->get(), fmpq_denref(q.get()));
  Int power;
  fmpz_set_si(power.get(), base);
  if (e >= 0) {
    fmpz_pow_ui(power.get(), power.get(), static_cast<unsigned long>(e));
    fmpz_mul(num->get(), num->get(), power.get());
  } else {
    fmpz_pow_ui(power.get(), power.get(), static_cast<unsigned long>(-e));
    fmpz_mul(den->get(), den->get(), power.get());
  }
}

scaled scale(const Quantity &q, long base, long e) {
  scaled s;
  Int num, den, rem;
  if (q.root && q.sign != 0) {
    // |q| base^e = A + t sqrt(R), A = a base^e, R = b base^(2e): its floor
    // from an enclosure, made sure (and moved) by exact comparisons.
    Rat a, A, R, one;
    int t = 0;
    magnitude_of(q, &a, &t);
    fmpq_one(one.get());
    scale_fraction(one, base, e, &num, &den);
    Rat factor;
    fmpq_set_fmpz_frac(factor.get(), num.get(), den.get());
    fmpq_mul(A.get(), a.get(), factor.get());
    fmpq_mul(R.get(), q.value.get(), factor.get());
    fmpq_mul(R.get(), R.get(), factor.get());
    Arb y;
    Arf f;
    enclose_shifted(A, t, R, false, y);
    arf_floor(f, arb_midref(y.get()));
    arf_get_fmpz(s.floor.get(), f, ARF_RND_FLOOR);
    Rat k;
    for (;;) {
      fmpq_set_fmpz_frac(k.get(), s.floor.get(), Int(1).get());
      if (compare_shifted(A, t, R, k) < 0) {
        fmpz_sub_ui(s.floor.get(), s.floor.get(), 1);
        continue;
      }
      fmpq_add_si(k.get(), k.get(), 1);
      if (compare_shifted(A, t, R, k) >= 0) {
        fmpz_add_ui(s.floor.get(), s.floor.get(), 1);
        continue;
      }
      break;
    }
    fmpq_set_fmpz_frac(k.get(), s.floor.get(), Int(1).get());
    s.exact = compare_shifted(A, t, R, k) == 0;
    Rat half;
    fmpq_set_si(half.get(), 1, 2);
    fmpq_add(k.get(), k.get(), half.get());
    s.half = compare_shifted(A, t, R, k);
    return s;
  }
  if (!q.root) {
    scale_fraction(q.value, base, e, &num, &den);
    fmpz_fdiv_qr(s.floor.get(), rem.get(), num.get(), den.get());
    // 2 rem against den
    fmpz_mul_2exp(rem.get(), rem.get(), 1);
    s.half = fmpz_cmp(rem.get(), den.get());
    s.half = s.half < 0 ? -1 : (s.half > 0 ? 1 : 0);
    s.exact = fmpz_is_zero(rem.get());
    return s;
  }
  // sqrt(num/den) with num/den = |q| base^(2e): its floor is the integer
  // square root of floor(num/den).
  scale_fraction(q.value, base, 2 * e, &num, &den);
  Int whole, sq;
  fmpz_fdiv_qr(whole.get(), rem.get(), num.get(), den.get());
  fmpz_sqrtrem(s.floor.get(), sq.get(), whole.get());
  s.exact = fmpz_is_zero(rem.get()) && fmpz_is_zero(sq.get());
  // sqrt(num/den) against floor + 1/2: 4 num against (2 floor + 1)^2 den.
  Int left, right;
  fmpz_mul_2exp(left.get(), num.get(), 2);
  fmpz_mul_2exp(right.get(), s.floor.get(), 1);
  fmpz_add_ui(right.get(), right.get(), 1);
  fmpz_mul(right.get(), right.get(), right.get());
  fmpz_mul(right.get(), right.get(), den.get());
  const int c = fmpz_cmp(left.get(), right.get());
  s.half = c < 0 ? -1 : (c > 0 ? 1 : 0);
  return s;
}

// Rounds s to nearest, ties to even.
void round_even(scaled *s) {
  if (s->half > 0 || (s->half == 0 && fmpz_is_odd(s->floor.get())))
    fmpz_add_ui(s->floor.get(), s->floor.get(), 1);
}

// A shifted root is never 0: its root would be rational, and it a rational.
bool negative(const Quantity &q) {
  if (q.root && q.sign != 0) return compare_shifted(q.offset, q.sign, q.value, Rat()) < 0;
  return !q.root && fmpq_sgn(q.value.get()) < 0;
}
bool zero(const Quantity &q) { return !(q.root && q.sign != 0) && fmpq_is_zero(q.value.get()); }

// An estimate of floor(log_base |q|), within one either way.
long log_estimate(const Quantity &q, long base) {
  if (q.root && q.sign != 0) {
    Arb y;
    enclose_shifted(q.offset, q.sign, q.value, true, y);
    arb_abs(y, y);
    const double l = static_cast<double>(arf_abs_bound_lt_2exp_si(arb_midref(y.get()))) / std::log2(static_cast<double>(base));
    return static_cast<long>(std::floor(l));
  }
  const double bits = static_cast<double>(fmpz_bits(fmpq_numref(q.value.get()))) -
                      static_cast<double>(fmpz_bits(fmpq_denref(q.value.get())));
  const double l = (q.root ? bits / 2 : bits) / std::log2(static_cast<double>(base));
  return static_cast<long>(std::floor(l));
}

// The exponent E with base^(digits-1) <= |q| base^-E < base^digits, and the
// floor of |q| base^-E... rounded to nearest: the rounded mantissa and E.
void mantissa(const Quantity &q, long base, long digits, Int *m, long *E) {
  Int low, high;
  fmpz_set_si(low.get(), base);
  fmpz_pow_ui(low.get(), low.get(), static_cast<unsigned long>(digits - 1));
  fmpz_mul_si(high.get(), low.get(), base);
  long e = log_estimate(q, base) - (digits - 1);
  for (;;) {
    scaled s = scale(q, base, -e);
    if (fmpz_cmp(s.floor.get(), low.get()) < 0) {
      e--;
      continue;
    }
    if (fmpz_cmp(s.floor.get(), high.get()) >= 0) {
      e++;
      continue;
    }
    round_even(&s);
    if (fmpz_cmp(s.floor.get(), high.get()) == 0) {  // 99.96 -> 100.0
      fmpz_set(m->get(), low.get());
      *E = e + 1;
      return;
    }
    fmpz_set(m->get(), s.floor.get());
    *E = e;
    return;
  }
}

std::string exact_shortest(const Quantity &q);
std::string exact_digits(const Quantity &q, int digits);

// The double nearest r, where a ball of r shows it at once: both ends of
// the ball round to the same normal double, and rounding keeps order, so r
// rounds to it too. False where that takes the exact rounding (r on or
// near a tie, 0, or past the normal range).
bool quick_nearest(const Rat &r, double *out) {
  Arf end;
  double low = 0, high = 0;
  const fmpz *den = fmpq_denref(r.get());
  const auto twos = static_cast<slong>(fmpz_val2(den));
  if (fmpz_bits(den) == static_cast<flint_bitcnt_t>(twos) + 1) {
    // a ball's end, m / 2^k: a float as it is, rounded once
    arf_set_fmpz_2exp(end, fmpq_numref(r.get()), Int(-twos).get());
    low = high = arf_get_d(end, ARF_RND_NEAR);
  } else {
    Arb x;
    arb_set_fmpq(x, r.get(), 128);
    arb_get_lbound_arf(end, x, 128);
    low = arf_get_d(end, ARF_RND_NEAR);
    arb_get_ubound_arf(end, x, 128);
    high = arf_get_d(end, ARF_RND_NEAR);
  }
  if (low != high || !std::isnormal(low)) return false;
  *out = low;
  return true;
}

// The shortest text of two bounds, where both are one double's (see
// quick_nearest): exact_shortest's text of every value between them,
// without its rounding in integers, which costs far more than the balls
// the bounds came from.
bool quick_shortest(const Rat &lo, const Rat &hi, std::string *out) {
  double a = 0, b = 0;
  if (!quick_nearest(lo, &a) || !quick_nearest(hi, &b) || a != b) return false;
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::general);
  out->assign(buf, r.ptr);
  return true;
}

// About log2 |q|, for q not 0.
long log2_estimate(const Rat &q) {
  return static_cast<long>(fmpz_bits(fmpq_numref(q.get()))) - static_cast<long>(fmpz_bits(fmpq_denref(q.get())));
}

// The text of an enclosed quantity: both bounds rounded; where they agree,
// rounding (which keeps order) gives every value between them the same
// text, the quantity's. Tighter bounds until they agree; a value on a
// rounding boundary never lets them, and is rounded exactly instead.
//
// need is the bits of the value the text shows. How many bits an enclosure
// is good for shows what its computation loses, and so the precision that
// would leave enough; bounds that are good for far more than the text shows
// and still disagree hold a value on, or very near, a boundary, and no
// precision short of the exact value is likely to settle it.
//
// quick, where given, may find the text of the two bounds at once.
std::string decided(const Quantity &q, long need, int digits, const std::function<std::string(const Quantity &)> &text,
                    bool (*quick)(const Rat &, const Rat &, std::string *) = nullptr) {
  constexpr long FIRST = 128, STEP = 64, MARGIN = 40;
  const long last = q.enclosure->most_bits;
  // A value whose exact form is only a stand-in (it holds a logarithm, or
  // t) is decided by its bounds or not at all.
  const bool exact = q.enclosure->exact_is_exact;
  Rat lo, hi;
  bool have = false, settled = false;
  for (long prec = FIRST; prec <= last;) {
    if (q.enclosure->can_settle && q.enclosure->settled(prec)) {
      settled = true;
      break;
    }
    long next = 2 * prec;
    if (q.enclosure->bounds(prec, &lo, &hi)) {
      have = true;
      std::string a;
      if (quick != nullptr && quick(lo, hi, &a)) return a;
      a = text(rational(lo));
      const std::string b = text(rational(hi));
      if (a == b) return a;
      if (fmpq_sgn(lo.get()) * fmpq_sgn(hi.get()) > 0) {
        Rat width;
        fmpq_sub(width.get(), hi.get(), lo.get());
        const long good = std::min(log2_estimate(lo), log2_estimate(hi)) - log2_estimate(width);
        if (exact && good > need + MARGIN) break;
        const long lost = prec - good;
        next = std::max(prec + STEP, (lost + need + MARGIN + STEP - 1) / STEP * STEP);
        next = std::min(next, 2 * prec);
      }
    }
    if (prec < last && next > last) next = last;
    prec = next;
  }
  if (exact || settled) return text(q.enclosure->exact());
  // The digits both ends agree on, as many as there are, and the mark.
  const int most = digits > 0 ? digits - 1 : 16;
  for (int d = most; have && d >= 1; d--) {
    const std::string a = exact_digits(rational(lo), d);
    if (a == exact_digits(rational(hi), d)) return a + UNDECIDED;
  }
  return std::string(1, UNDECIDED);
}

}  // namespace

double nearest_double(const Quantity &q) {
  if (q.infinite) return fmpq_sgn(q.value.get()) < 0 ? -HUGE_VAL : HUGE_VAL;
  if (zero(q)) return 0.0;
  const double sign = negative(q) ? -1.0 : 1.0;
  // 53 bits, unless the value is so small that the double's last bit is
  // worth more than 2^(E - 52): then as many bits as the subnormals keep.
  Int m;
  long E = 0;
  mantissa(q, 2, 53, &m, &E);
  if (E + 52 > 1023) return sign * HUGE_VAL;
  if (E < -1074) {
    scaled s = scale(q, 2, 1074);
    round_even(&s);
    return sign * std::ldexp(static_cast<double>(fmpz_get_ui(s.floor.get())), -1074);
  }
  return sign * std::ldexp(static_cast<double>(fmpz_get_ui(m.get())), static_cast<int>(E));
}

std::string shortest_text(const Quantity &q) {
  if (q.enclosure) return decided(q, 54, 0, exact_shortest, quick_shortest);
  return exact_shortest(q);
}

std::string digits_text(const Quantity &q, int digits) {
  if (q.enclosure) {
    const long need = static_cast<long>(std::ceil(digits * std::log2(10.0))) + 1;
    return decided(q, need, digits, [digits](const Quantity &e) { return exact_digits(e, digits); });
  }
  return exact_digits(q, digits);
}

namespace {

std::string exact_shortest(const Quantity &q) {
  if (!q.available) return "";
  if (q.infinite) return fmpq_sgn(q.value.get()) < 0 ? "-inf" : "inf";
  const double d = nearest_double(q);
  if (std::isinf(d) || (d == 0 && !zero(q))) {
    // Past the double range: the value to 17 digits, as briefly as they
    // allow (1e+400, not 1.0000000000000000e+400).
    std::string t = exact_digits(q, 17);
    const std::size_t e = t.find('e');
    std::size_t end = e == std::string::npos ? t.size() : e;
    std::size_t cut = end;
    if (t.find('.') < end) {
      while (t[cut - 1] == '0') cut--;
      if (t[cut - 1] == '.') cut--;
    }
    return t.substr(0, cut) + t.substr(end);
  }
  char buf[64];
  // The general form, as %g writes it, with the fewest digits that read
  // back: the plain form would print a large double's every integer digit.
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general);
  return std::string(buf, r.ptr);
}

std::string exact_digits(const Quantity &q, int digits) {
  if (!q.available) return "";
  if (q.infinite) return fmpq_sgn(q.value.get()) < 0 ? "-inf" : "inf";
  if (zero(q)) {
    std::string s = "0";
    if (digits > 1) s += "." + std::string(static_cast<std::size_t>(digits - 1), '0');
    return s;
  }
  Int m;
  long E = 0;
  mantissa(q, 10, digits, &m, &E);
  char *text = fmpz_get_str(nullptr, 10, m.get());
  const std::string mant(text);
  flint_free(text);
  // The decimal exponent of the leading digit decides the form: plain
  // where it lies from -5 to 15 (21190, 0.00001234, padded with the zeros
  // its magnitude needs), scientific beyond, as a reader of a table finds
  // it easiest.
  const long lead = E + digits - 1;
  std::string s = negative(q) ? "-" : "";
  if (lead < -5 || lead > 15) {
    s += mant.substr(0, 1);
    if (digits > 1) s += "." + mant.substr(1);
    char exp[32];
    std::snprintf(exp, sizeof exp, "e%c%02ld", lead < 0 ? '-' : '+', lead < 0 ? -lead : lead);
    return s + exp;
  }
  if (lead >= 0) {
    const std::size_t whole = static_cast<std::size_t>(lead + 1);
    if (whole >= mant.size()) return s + mant + std::string(whole - mant.size(), '0');
    return s + mant.substr(0, whole) + "." + mant.substr(whole);
  }
  return s + "0." + std::string(static_cast<std::size_t>(-lead - 1), '0') + mant;
}

}  // namespace
