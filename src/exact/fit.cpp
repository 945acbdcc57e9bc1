// The exact fit, in integers. Each column is scaled by a power of ten that
// makes all its values whole (x_k = X_k / 10^dx, and so for y and w). With
// S_n = sum W_k X_k^n and T_i = sum W_k X_k^i Y_k, the normal equations
// sum_j A_ij a_j = b_i, A_ij = 10^-(dw + dx(i+j)) S_(i+j), become the integer
// Hankel system sum_j S_(i+j) v_j = T_i for v_j = a_j 10^(dy - dx j). The
// sums of squares follow from the same integers: in units of 10^-(dw + 2 dy),
// RSS = sum W Y^2 - sum_j v_j T_j and TSS = sum W Y^2 - T_0^2 / S_0. The
// integers are exact; what is solved from them is enclosed in balls at the
// precision the printed digits need, and solved exactly (FLINT) only where
// the balls cannot decide (see class solution).
#include "exact/fit.h"

#include <arb_hypgeom.h>
#include <arb_mat.h>
#include <flint/fmpz_mat.h>
#include <flint/fmpz_poly.h>
#include <gmp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <exception>
#include <future>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/cores.h"
#include "common/crew.h"
#include "exact/ball.h"
#include "exact/lanes.h"
#include "exact/student.h"
#include "exact/word.h"

namespace {

// M, a decimal's digits as a whole number.
void set_mantissa(const Decimal &d, Int *out) {
  if (d.long_digits) fmpz_set_str(out->get(), d.long_digits->c_str(), 10);
  else fmpz_set_ui(out->get(), d.mantissa);
}

// The powers of ten a word holds.
constexpr std::uint64_t POW10[] = {1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL,
                                   10000000ULL, 100000000ULL, 1000000000ULL, 10000000000ULL,
                                   100000000000ULL, 1000000000000ULL, 10000000000000ULL,
                                   100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL,
                                   100000000000000000ULL, 1000000000000000000ULL,
                                   10000000000000000000ULL};

// The digits of M, a decimal's mantissa (not 0): from its bits, log10 2 ~
// 1233 / 4096 gives the count or one less, and one comparison decides.
long long mantissa_digits(const Decimal &d) {
  if (d.long_digits) return static_cast<long long>(d.long_digits->size());
  const int bits = 64 - __builtin_clzll(d.mantissa | 1);
  const int t = (bits * 1233) >> 12;
  return t + (d.mantissa >= POW10[t] ? 1 : 0);
}

// The powers of ten a column's values are scaled by, each made once: the
// values of a column share few exponents.
class powers_of_ten {
 public:
  const Int &operator()(long long e) {
    auto found = made_.find(e);
    if (found != made_.end()) return found->second;
    Int p;
    fmpz_set_ui(p.get(), 10);
    fmpz_pow_ui(p.get(), p.get(), static_cast<unsigned long>(e));
    return made_.emplace(e, std::move(p)).first->second;
  }

 private:
  std::unordered_map<long long, Int> made_;
};

// M * 10^(exp10 + scale), the whole number a decimal becomes at a scale
// that leaves no fraction (exp10 + scale >= 0).
void scaled_integer(const Decimal &d, long long scale, Int *out, powers_of_ten *ten) {
  if (d.zero()) {
    fmpz_zero(out->get());
    return;
  }
  const long long e = d.exp10 + scale;
  if (!d.long_digits && e < 20 && d.mantissa <= UINT64_MAX / POW10[e]) {
    fmpz_set_ui(out->get(), d.mantissa * POW10[e]);
  } else {
    set_mantissa(d, out);
    fmpz_mul(out->get(), out->get(), (*ten)(e).get());
  }
  if (d.negative) fmpz_neg(out->get(), out->get());
}

// The threads a pass over a column of N values is split among: at most
// `threads` (0: the cores), each with 65,536 values at least.
unsigned column_threads(std::size_t N, unsigned threads) {
  const unsigned most = threads_or_cores(threads);
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>({most, N / 65536, 64})));
}

// The decimal places that make every used value of each column whole, the
// columns read in one pass.
std::vector<long long> places(const std::vector<const std::vector<Decimal> *> &columns, const std::vector<char> &used,
                              unsigned threads) {
  const std::size_t N = used.size(), C = columns.size();
  const unsigned count = column_threads(N, threads);
  std::vector<std::vector<long long>> most(count, std::vector<long long>(C, 0));
  std::atomic<bool> stop{false};
  run_parts(count, stop, [&](unsigned t) {
    std::vector<long long> &p = most[t];
    for (std::size_t k = N * t / count; k < N * (t + 1) / count; k++)
      if (used[k])
        for (std::size_t c = 0; c < C; c++) {
          const Decimal &d = (*columns[c])[k];
          if (!d.zero()) p[c] = std::max<long long>(p[c], -d.exp10);
        }
  });
  std::vector<long long> p(C, 0);
  for (const std::vector<long long> &m : most)
    for (std::size_t c = 0; c < C; c++) p[c] = std::max(p[c], m[c]);
  return p;
}

// M * 10^(exp10 + scale) as a word's signed value where it is a small
// fmpz (|v| <= COEFF_MAX), which FLINT keeps in the fmpz itself: set on any
// thread, no memory of a thread's own is made for it. False otherwise.
bool small_integer(const Decimal &d, long long scale, slong *out) {
  if (d.zero()) {
    *out = 0;
    return true;
  }
  const long long e = d.exp10 + scale;
  if (d.long_digits || e >= 20 || d.mantissa > static_cast<std::uint64_t>(COEFF_MAX) / POW10[e]) return false;
  const auto v = static_cast<slong>(d.mantissa * POW10[e]);
  *out = d.negative ? -v : v;
  return true;
}

// The used values of each column, as whole numbers at its scale (a column
// of none: every value 1). Long columns are split among threads (at most
// `threads`, 0: the cores), all columns in one pass, each thread setting the
// values that are small fmpz; the others, whose digits FLINT keeps in
// memory a worker's end would free, are made on this thread after.
std::vector<std::vector<Int>> integers(const std::vector<const std::vector<Decimal> *> &columns,
                                       const std::vector<long long> &scales, const std::vector<char> &used,
                                       const Progress &progress, unsigned threads) {
  const std::size_t N = used.size(), C = columns.size();
  std::vector<std::vector<Int>> v(C);
  const unsigned count = column_threads(N, threads);
  if (count <= 1) {
    for (std::size_t c = 0; c < C; c++) {
      v[c].reserve(N);
      powers_of_ten ten;
      for (std::size_t k = 0; k < N; k++)
        if (used[k]) {
          if (!columns[c]) {
            v[c].emplace_back(1);
            continue;
          }
          if (progress && k % 16384 == 0) progress("scaling", static_cast<double>(k) / static_cast<double>(N));
          v[c].emplace_back();
          scaled_integer((*columns[c])[k], scales[c], &v[c].back(), &ten);
        }
    }
    return v;
  }
  // Where each thread's values start among the used ones.
  std::vector<std::size_t> start(count + 1, 0);
  for (unsigned t = 0; t < count; t++) {
    const std::size_t lo = N * t / count, hi = N * (t + 1) / count;
    start[t + 1] = start[t] + static_cast<std::size_t>(std::count(used.begin() + static_cast<long>(lo),
                                                                  used.begin() + static_cast<long>(hi), 1));
  }
  const std::size_t n = start[count];
  for (std::vector<Int> &column : v) {
    column.reserve(n);
    make_present(column.data(), n * sizeof(Int));
  }
  std::atomic<bool> stop{false};
  // each column its full length on a thread of its own (its room is
  // reserved: nothing is allocated)
  run_parts(static_cast<unsigned>(C), stop, [&](unsigned c) {
    if (columns[c]) v[c].resize(n);
    else v[c].resize(n, Int(1));
  });
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> large(count);  // (row, column) each left here
  run_parts(count, stop, [&](unsigned t) {
    const std::size_t lo = N * t / count, hi = N * (t + 1) / count;
    std::size_t i = start[t];
    for (std::size_t k = lo; k < hi && !stop; k++) {
      if (!used[k]) continue;
      if (t == 0 && progress && k % 16384 == 0) progress("scaling", static_cast<double>(k) / static_cast<double>(hi));
      for (std::size_t c = 0; c < C; c++) {
        if (!columns[c]) continue;
        slong small = 0;
        if (small_integer((*columns[c])[k], scales[c], &small)) fmpz_set_si(v[c][i].get(), small);
        else large[t].emplace_back(k, c);
      }
      i++;
    }
  });
  std::vector<powers_of_ten> ten(C);
  for (unsigned t = 0; t < count; t++) {
    // each row's place among the used values of its part
    std::size_t i = start[t], from = N * t / count;
    for (const auto &[k, c] : large[t]) {
      i += static_cast<std::size_t>(std::count(used.begin() + static_cast<long>(from), used.begin() + static_cast<long>(k), 1));
      scaled_integer((*columns[c])[k], scales[c], &v[c][i], &ten[c]);
      from = k;
    }
  }
  return v;
}

// 10^e, for e of either sign, as a rational.
Rat power_of_ten(long long e) {
  Rat r;
  Int p;
  fmpz_set_ui(p.get(), 10);
  fmpz_pow_ui(p.get(), p.get(), static_cast<unsigned long>(e < 0 ? -e : e));
  if (e >= 0) fmpq_set_fmpz_frac(r.get(), p.get(), Int(1).get());
  else fmpq_set_fmpz_frac(r.get(), Int(1).get(), p.get());
  return r;
}

// The exact value of a decimal.
Rat decimal_value(const Decimal &d) {
  Rat r;
  if (d.zero()) return r;
  Int m;
  set_mantissa(d, &m);
  if (d.negative) fmpz_neg(m.get(), m.get());
  fmpq_set_fmpz_frac(r.get(), m.get(), Int(1).get());
  fmpq_mul(r.get(), r.get(), power_of_ten(d.exp10).get());
  return r;
}

// A finite ball's two ends, as rationals.
void ball_ends(const arb_t b, long prec, Rat *lo, Rat *hi) {
  arf_t end;
  arf_init(end);
  arb_get_lbound_arf(end, b, prec);
  arf_get_fmpq(lo->get(), end);
  arb_get_ubound_arf(end, b, prec);
  arf_get_fmpq(hi->get(), end);
  arf_clear(end);
}

// Equal values alike: a normalised decimal is written one way only, and
// every zero is the same x.
struct value_hash {
  std::size_t operator()(const Decimal *d) const {
    if (d->zero()) return 0;
    std::size_t h = std::hash<std::uint64_t>()(d->mantissa) ^ (std::hash<std::int64_t>()(d->exp10) * 31) ^
                    (d->negative ? 0x9e3779b97f4a7c15ULL : 0);
    if (d->long_digits) h ^= std::hash<std::string>()(*d->long_digits);
    return h;
  }
};
struct value_equal {
  bool operator()(const Decimal *a, const Decimal *b) const { return same_value(*a, *b); }
};

// The distinct x among the used points, counted as far as `enough`: past
// that the fit is determined and the count is not reported.
long count_distinct(const std::vector<Decimal> &x, const std::vector<char> &used, long enough) {
  std::unordered_set<const Decimal *, value_hash, value_equal> seen;
  for (std::size_t k = 0; k < x.size() && static_cast<long>(seen.size()) < enough; k++)
    if (used[k]) seen.insert(&x[k]);
  return static_cast<long>(seen.size());
}

// |v| in 32-bit digits; returns how many are used.
std::size_t load_digits(const fmpz *v, std::uint32_t *digits, std::size_t room) {
  if (!COEFF_IS_MPZ(*v)) {  // a small value is its own word
    const std::uint64_t m = *v < 0 ? -static_cast<std::uint64_t>(*v) : static_cast<std::uint64_t>(*v);
    digits[0] = static_cast<std::uint32_t>(m);
    digits[1] = static_cast<std::uint32_t>(m >> 32);
    return digits[1] != 0 ? 2 : digits[0] != 0 ? 1 : 0;
  }
  Int absolute, rest;
  fmpz_abs(absolute.get(), v);
  std::size_t len = 0;
  while (!fmpz_is_zero(absolute.get()) && len < room) {
    fmpz_fdiv_r_2exp(rest.get(), absolute.get(), 32);
    digits[len++] = static_cast<std::uint32_t>(fmpz_get_ui(rest.get()));
    fmpz_fdiv_q_2exp(absolute.get(), absolute.get(), 32);
  }
  return len;
}

// Sums of c x^e (e < count) over points with c >= 0 and 0 <= x < 2^32,
// eight points at a time (lanes.h): each term's 32-bit digits added into a
// 64-bit accumulator of their own with no carry, the carries propagated
// once a block of groups, into exact integers.
//
// The groups are taken a block at a time, the exponents a range at a
// time: every group of the block through one range, whose accumulators
// stay in the cache while they do, then the range's accumulators into the
// totals. One group through all the exponents at once touched all the
// accumulators a group, megabytes at a high degree, from memory; and
// accumulators for every exponent, kept for all the points, were
// megabytes a thread to fault in and give back.
class lane_sums {
 public:
  // what a block's terms and a range's accumulators each take at most
  static constexpr std::size_t BLOCK_BYTES = 256 * 1024, RANGE_BYTES = 256 * 1024;
  static constexpr std::size_t MOST_GROUPS = 64;  // far below the 2^32 terms an accumulator takes
  // The memory the sums work in, in words: a range's accumulators and a
  // block's terms (see room()).
  static std::size_t room_words(long count, flint_bitcnt_t c_bits, flint_bitcnt_t x_bits) {
    return lane_sums(count, c_bits, x_bits).room();
  }
  // Sums that work in room_words(count, c_bits, x_bits) words at `room`,
  // which they need while they are added to.
  lane_sums(long count, flint_bitcnt_t c_bits, flint_bitcnt_t x_bits, const LaneKernel &kernel, std::uint64_t *room)
      : lane_sums(count, c_bits, x_bits) {
    kernel_ = &kernel;
    acc_ = room;
    terms_ = room + range_digits_ * LANES;
    std::fill(acc_, acc_ + range_digits_ * LANES, 0);
    lengths_.resize(block_);
    xs_.resize(block_ * LANES);
    loaded_.resize(digits_ + 2);
    limbs_.resize(digits_ / 2 + 3);
    totals_.resize(static_cast<std::size_t>(count));
  }

  // A group of `lanes` points (at most LANES): coefficients c, each with
  // every term c x^e in its exponent's digits, and their x.
  void add(const fmpz *const *c, const std::uint32_t *x, std::size_t lanes) {
    std::uint64_t *term = terms_ + pending_ * (digits_ + 1) * LANES;
    std::fill(term, term + (digits_ + 1) * LANES, 0);
    std::uint32_t *xs = xs_.data() + pending_ * LANES;
    std::fill(xs, xs + LANES, 0);
    std::size_t len = 0;
    for (std::size_t l = 0; l < lanes; l++) {
      const std::size_t n = load_digits(c[l], loaded_.data(), digits_);
      for (std::size_t i = 0; i < n; i++) term[i * LANES + l] = loaded_[i];
      len = std::max(len, n);
      xs[l] = x[l];
    }
    lengths_[pending_] = len;
    if (++pending_ == block_) run();
  }

  // The groups of a block not yet full into the totals.
  void flush() {
    if (pending_ > 0) run();
  }

  const std::vector<Int> &totals() const { return totals_; }

 private:
  // The layout alone: exponent e's terms c x^e need (c_bits + x_bits e) /
  // 32 digits, and one more for the carry of a term's last step; its
  // accumulators start offsets_[e] digits into its range's.
  lane_sums(long count, flint_bitcnt_t c_bits, flint_bitcnt_t x_bits)
      : count_(count), offsets_(static_cast<std::size_t>(count) + 1) {
    std::size_t in_range = 0;
    for (long e = 0; e < count; e++) {
      const std::size_t width = (c_bits + x_bits * static_cast<flint_bitcnt_t>(e)) / 32 + 2;
      digits_ = std::max(digits_, width);
      if (e == 0 || (in_range + width) * LANES * sizeof(std::uint64_t) > RANGE_BYTES) {
        starts_.push_back(e);
        in_range = 0;
      }
      offsets_[static_cast<std::size_t>(e)] = in_range;
      in_range += width;
      range_digits_ = std::max(range_digits_, in_range);
      widths_.push_back(width);
    }
    starts_.push_back(count);
    const std::size_t term_bytes = (digits_ + 1) * LANES * sizeof(std::uint64_t);
    block_ = std::clamp<std::size_t>(BLOCK_BYTES / term_bytes, 1, MOST_GROUPS);
  }
  std::size_t room() const { return (range_digits_ + block_ * (digits_ + 1)) * LANES; }

  // The block's groups through every exponent, into the totals.
  void run() {
    for (std::size_t r = 0; r + 1 < starts_.size(); r++) {
      const long from = starts_[r], to = starts_[r + 1];
      for (std::size_t g = 0; g < pending_; g++)
        kernel_->chain(acc_, offsets_.data(), terms_ + g * (digits_ + 1) * LANES, &lengths_[g], from, to, count_,
                       xs_.data() + g * LANES);
      for (long e = from; e < to; e++) take(e);
    }
    pending_ = 0;
  }

  // Exponent e's accumulators into its total, and cleared: the lanes
  // summed digit by digit, the carries taken up from the lowest digit, and
  // the 32-bit digits made an integer in one step (built by shifts, a
  // digit at a time, they cost digits^2 an exponent and a lane).
  void take(long e) {
    const std::size_t digits = widths_[static_cast<std::size_t>(e)];
    std::uint64_t *a = acc_ + offsets_[static_cast<std::size_t>(e)] * LANES;
    std::fill(limbs_.begin(), limbs_.end(), 0);
    // the lanes' low and high halves summed apart (each under 2^35 for 64
    // groups of terms under 2^32), so that the carry stays under 2^37
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < digits + 4; i++) {
      std::uint64_t low = carry, high = 0;
      if (i < digits)
        for (std::size_t l = 0; l < LANES; l++) {
          low += a[i * LANES + l] & 0xffffffffu;
          high += a[i * LANES + l] >> 32;
          a[i * LANES + l] = 0;
        }
      limbs_[i / 2] |= static_cast<ulong>(low & 0xffffffffu) << (32 * (i % 2));
      carry = (low >> 32) + high;
    }
    fmpz_set_ui_array(part_.get(), limbs_.data(), static_cast<slong>(digits / 2 + 3));
    fmpz_add(totals_[static_cast<std::size_t>(e)].get(), totals_[static_cast<std::size_t>(e)].get(), part_.get());
  }

  long count_;
  const LaneKernel *kernel_ = nullptr;
  std::vector<std::size_t> offsets_, widths_;  // each exponent's, in digits
  std::vector<long> starts_;                   // the ranges' first exponents, and count
  std::size_t digits_ = 0;                     // the most an exponent has
  std::size_t range_digits_ = 0;               // the most a range has
  std::uint64_t *acc_ = nullptr;               // a range's
  // the block's groups: each one's term, its length and its x
  std::uint64_t *terms_ = nullptr;
  std::vector<std::size_t> lengths_;
  std::vector<std::uint32_t> xs_, loaded_;
  std::size_t block_ = 1, pending_ = 0;
  std::vector<ulong> limbs_;
  Int part_;
  std::vector<Int> totals_;
};

// v_j = sum c X'^j into sum c (X' + a)^j = sum_(i <= j) C(j, i) a^(j - i) v_i,
// for every j: sums taken about a shifted origin, moved back exactly.
//
// As exponential generating functions the move is a product, v_j / j! =
// sum_i (v_i / i!) (a^(j-i) / (j-i)!): in integers, with F_i = L! / i! (L =
// m - 1), v_j = j! / L!^2 sum_i (v_i F_i) (a^(j-i) F_(j-i)), one product of
// polynomials in FLINT where the sum term by term took m^2 / 2 products of
// the largest integers (a tenth of a second at degree 200).
void shift_origin(std::vector<Int> *v, const Int &a) {
  const std::size_t m = v->size();
  if (fmpz_is_zero(a.get()) || m <= 1) return;
  std::vector<Int> F(m);
  fmpz_one(F[m - 1].get());
  for (std::size_t i = m - 1; i > 0; i--) fmpz_mul_ui(F[i - 1].get(), F[i].get(), i);
  // freed on every way out, a failed allocation's included
  struct poly {
    poly() { fmpz_poly_init(p); }
    ~poly() { fmpz_poly_clear(p); }
    poly(const poly &) = delete;
    poly &operator=(const poly &) = delete;
    fmpz_poly_t p;
  } a_, b_, c_;
  fmpz_poly_struct *A = a_.p, *B = b_.p, *C = c_.p;
  Int power(1), t;
  for (std::size_t i = 0; i < m; i++) {
    fmpz_mul(t.get(), (*v)[i].get(), F[i].get());
    fmpz_poly_set_coeff_fmpz(A, static_cast<slong>(i), t.get());
    fmpz_mul(t.get(), power.get(), F[i].get());
    fmpz_poly_set_coeff_fmpz(B, static_cast<slong>(i), t.get());
    fmpz_mul(power.get(), power.get(), a.get());
  }
  fmpz_poly_mullow(C, A, B, static_cast<slong>(m));
  Int factorial(1), square;
  fmpz_mul(square.get(), F[0].get(), F[0].get());
  for (std::size_t j = 0; j < m; j++) {
    if (j > 0) fmpz_mul_ui(factorial.get(), factorial.get(), j);
    fmpz_poly_get_coeff_fmpz(t.get(), C, static_cast<slong>(j));
    fmpz_mul(t.get(), t.get(), factorial.get());
    fmpz_divexact((*v)[j].get(), t.get(), square.get());
  }
}

// Where the sums are taken: about the least y, where every W (Y - y0) is
// at least 0, and about 0 in x where 0 is in or near the points' range,
// the points below it summed apart in |x| (see power_sums_of); elsewhere
// about the least x. Sums about an origin other than 0 are moved back
// exactly after (shift_origin), a product of polynomials of the sums'
// digits that costs more than all the points at a high degree. Only where
// the x then fit in 32 bits, for the vectors: elsewhere about 0, the terms
// FLINT's integers, signed as they come, as the move back would cost
// powers of x0 of (2K) times its digits. One origin for all the points,
// so that the sums of every thread's share are moved back once, as one.
struct sum_origin {
  Int x0, y0;
  // bits enough for every |X - x0|, W and W (Y - y0): the digits the
  // vectors' accumulators are made for
  flint_bitcnt_t x_bits = 0, w_bits = 0, wy_bits = 0;
};

// The least and the most x and y, and the bits of the largest weight, of
// some points.
struct extent {
  Int x_lo, x_hi, y_lo, y_hi;
  flint_bitcnt_t w_bits = 0;
  bool any = false;
};

extent extent_of(const std::vector<Int> &X, const std::vector<Int> &Y, const std::vector<Int> &W, std::size_t lo,
                 std::size_t hi) {
  extent e;
  if (lo == hi) return e;
  e.any = true;
  e.x_lo = e.x_hi = X[lo];
  e.y_lo = e.y_hi = Y[lo];
  for (std::size_t k = lo; k < hi; k++) {
    if (fmpz_cmp(X[k].get(), e.x_lo.get()) < 0) e.x_lo = X[k];
    if (fmpz_cmp(X[k].get(), e.x_hi.get()) > 0) e.x_hi = X[k];
    if (fmpz_cmp(Y[k].get(), e.y_lo.get()) < 0) e.y_lo = Y[k];
    if (fmpz_cmp(Y[k].get(), e.y_hi.get()) > 0) e.y_hi = Y[k];
    e.w_bits = std::max(e.w_bits, fmpz_bits(W[k].get()));
  }
  return e;
}

void take(extent *a, const extent &b) {
  if (!b.any) return;
  if (!a->any) {
    *a = b;
    return;
  }
  if (fmpz_cmp(b.x_lo.get(), a->x_lo.get()) < 0) a->x_lo = b.x_lo;
  if (fmpz_cmp(b.x_hi.get(), a->x_hi.get()) > 0) a->x_hi = b.x_hi;
  if (fmpz_cmp(b.y_lo.get(), a->y_lo.get()) < 0) a->y_lo = b.y_lo;
  if (fmpz_cmp(b.y_hi.get(), a->y_hi.get()) > 0) a->y_hi = b.y_hi;
  a->w_bits = std::max(a->w_bits, b.w_bits);
}

// The bits of the larger of |lo - at| and |hi - at|.
flint_bitcnt_t bits_about(const Int &lo, const Int &hi, const Int &at) {
  Int d;
  fmpz_sub(d.get(), lo.get(), at.get());
  const flint_bitcnt_t below = fmpz_bits(d.get());
  fmpz_sub(d.get(), hi.get(), at.get());
  return std::max(below, fmpz_bits(d.get()));
}

sum_origin origin_of(const extent &e) {
  sum_origin o;
  if (!e.any) return o;
  Int span;
  fmpz_sub(span.get(), e.x_hi.get(), e.x_lo.get());
  if (fmpz_bits(span.get()) <= 32) {
    o.y0 = e.y_lo;
    // about 0 where no |x| has more than a bit beyond the span's
    const flint_bitcnt_t most = std::max(fmpz_bits(e.x_lo.get()), fmpz_bits(e.x_hi.get()));
    if (most > 32 || most > fmpz_bits(span.get()) + 1) o.x0 = e.x_lo;
  }
  o.x_bits = bits_about(e.x_lo, e.x_hi, o.x0);
  o.w_bits = e.w_bits;
  o.wy_bits = e.w_bits + bits_about(e.y_lo, e.y_hi, o.y0);
  return o;
}

// Sums about an origin moved back to 0: sum W X^e, and sum W X^j Y = sum W
// X^j (Y - y0) + y0 sum W X^j.
void moved_back(const sum_origin &o, std::vector<Int> *S, std::vector<Int> *T) {
  shift_origin(S, o.x0);
  shift_origin(T, o.x0);
  for (std::size_t j = 0; j < T->size(); j++) fmpz_addmul((*T)[j].get(), o.y0.get(), (*S)[j].get());
}

// The words the vectors of power_sums_of work in, for n unknowns: the
// sums of S and of T, for the points at or above the origin and below it.
std::size_t sum_room(long n, const sum_origin &o) {
  if (o.x_bits > 32) return 0;
  return 2 * (lane_sums::room_words(2 * n - 1, o.w_bits, o.x_bits) + lane_sums::room_words(n, o.wy_bits, o.x_bits));
}

// The sums S_e = sum W_k X'_k^e (e < 2n - 1), T_i = sum W_k Y'_k X'_k^i
// (i < n) about the origin (X' = X - x0, Y' = Y - y0), and sum W_k Y_k^2.
// Each point's powers grow by a factor X'_k a step; where every |X'_k|
// fits in 32 bits, they are carried in 32-bit digits that no step has to
// allocate (see lane_sums); otherwise in FLINT's integers.
//
// Of the points in the spans next(&lo, &hi) gives until it gives false,
// told() at each point; the vectors work in the sum_room(n, origin) words
// at room.
void power_sums_of(const std::vector<Int> &X, const std::vector<Int> &Y, const std::vector<Int> &W,
                   const std::function<bool(std::size_t *, std::size_t *)> &next, long n, const sum_origin &origin,
                   std::vector<Int> *S, std::vector<Int> *T, Int *wyy, const std::function<void()> &told,
                   const LaneKernel &kernel, std::uint64_t *room) {
  const long exps = 2 * n - 1;
  const Int &x0 = origin.x0, &y0 = origin.y0;
  std::vector<Int> s(static_cast<std::size_t>(exps)), t(static_cast<std::size_t>(n));
  Int dx, dy, wy;
  // W (Y - y0) into wy, X - x0 into dx, and W Y^2 into wyy
  const auto point = [&](std::size_t k) {
    told();
    fmpz_mul(wy.get(), W[k].get(), Y[k].get());
    fmpz_addmul(wyy->get(), wy.get(), Y[k].get());
    fmpz_sub(dy.get(), Y[k].get(), y0.get());
    fmpz_mul(wy.get(), W[k].get(), dy.get());
    fmpz_sub(dx.get(), X[k].get(), x0.get());
  };
  std::size_t lo = 0, hi = 0;
  if (origin.x_bits > 32) {
    Int p, q;
    while (next(&lo, &hi))
      for (std::size_t k = lo; k < hi; k++) {
        point(k);
        fmpz_set(p.get(), W[k].get());
        fmpz_set(q.get(), wy.get());
        for (long e = 0; e < exps; e++) {
          fmpz_add(s[static_cast<std::size_t>(e)].get(), s[static_cast<std::size_t>(e)].get(), p.get());
          if (e < n) fmpz_add(t[static_cast<std::size_t>(e)].get(), t[static_cast<std::size_t>(e)].get(), q.get());
          fmpz_mul(p.get(), p.get(), dx.get());
          if (e < n) fmpz_mul(q.get(), q.get(), dx.get());
        }
      }
  } else {
    // The points of x below the origin apart, in |x|: sum c x^e = sum c
    // |x|^e over the others + (-1)^e the same over them.
    struct side {
      side(long exps, long n, const sum_origin &o, const LaneKernel &kernel, std::uint64_t *room)
          : s(exps, o.w_bits, o.x_bits, kernel, room),
            t(n, o.wy_bits, o.x_bits, kernel, room + lane_sums::room_words(exps, o.w_bits, o.x_bits)) {}
      lane_sums s, t;
      const fmpz *w[LANES];
      Int wy[LANES];
      std::uint32_t x[LANES] = {};
      std::size_t lanes = 0;
      void add() {
        const fmpz *c[LANES];
        for (std::size_t l = 0; l < lanes; l++) c[l] = wy[l].get();
        s.add(w, x, lanes);
        t.add(c, x, lanes);
        lanes = 0;
      }
    };
    std::optional<side> sides[2];  // at or above the origin, below it
    const std::size_t words = sum_room(n, origin) / 2;
    while (next(&lo, &hi))
      for (std::size_t k = lo; k < hi; k++) {
        point(k);
        const slong v = *dx.get();  // a small fmpz is its own value
        const std::size_t below = v < 0 ? 1 : 0;
        if (!sides[below]) sides[below].emplace(exps, n, origin, kernel, room + below * words);
        side &d = *sides[below];
        d.w[d.lanes] = W[k].get();
        fmpz_swap(d.wy[d.lanes].get(), wy.get());
        d.x[d.lanes] = static_cast<std::uint32_t>(v < 0 ? -v : v);
        if (++d.lanes == LANES) d.add();
      }
    for (int below = 0; below < 2; below++) {
      if (!sides[below]) continue;
      side &d = *sides[below];
      if (d.lanes > 0) d.add();
      d.s.flush();
      d.t.flush();
      for (auto [from, to] : {std::pair{&d.s.totals(), &s}, std::pair{&d.t.totals(), &t}})
        for (std::size_t e = 0; e < to->size(); e++) {
          fmpz *out = (*to)[e].get();
          const fmpz *part = (*from)[e].get();
          if (below && e % 2 == 1) fmpz_sub(out, out, part);
          else fmpz_add(out, out, part);
        }
    }
  }
  *S = std::move(s);
  *T = std::move(t);
}

// A thread's own caches of FLINT's integers freed as it ends: what it
// hands back must not be in them. Not on the thread `home` (the caller's,
// where run_parts runs a part that found no thread of its own), whose
// integers live on.
class caches_freed {
 public:
  explicit caches_freed(std::thread::id home = std::thread::id()) : own_(std::this_thread::get_id() != home) {}
  ~caches_freed() {
    if (own_) flint_cleanup();
  }
  caches_freed(const caches_freed &) = delete;
  caches_freed &operator=(const caches_freed &) = delete;

 private:
  bool own_;
};

// An integer of GMP's own, which FLINT's caches of a thread do not hold:
// what a worker thread hands back outlives the caches it frees.
class Mpz {
 public:
  Mpz() { mpz_init(v_); }
  ~Mpz() { mpz_clear(v_); }
  Mpz(const Mpz &) = delete;
  Mpz &operator=(const Mpz &) = delete;
  mpz_ptr get() { return v_; }

 private:
  mpz_t v_;
};

// GMP's integers, n of them, 0 to begin with, each with room for `bits`.
class mpz_vector {
 public:
  explicit mpz_vector(std::size_t n, mp_bitcnt_t bits = 0) : v_(n) {
    for (__mpz_struct &x : v_) mpz_init2(&x, bits);
  }
  ~mpz_vector() {
    for (__mpz_struct &x : v_) mpz_clear(&x);
  }
  mpz_vector(const mpz_vector &) = delete;
  mpz_vector &operator=(const mpz_vector &) = delete;
  mpz_ptr operator[](std::size_t i) { return &v_[i]; }

 private:
  std::vector<__mpz_struct> v_;
};

// The threads the sums of N points are split among for n unknowns: as
// many as the process may use (or as asked), each with the work of 16,384
// points at n = 21 at least (a point's work grows as n^2 past there, and
// is its reading's below), for which a thread's start is cheap, and 256
// points, for which its accumulators' memory is.
unsigned sum_threads(std::size_t points, unsigned asked, long n) {
  const unsigned most = threads_or_cores(asked);
  const auto work = std::max<std::size_t>(441, static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  const std::size_t by_size = std::min(points * work / (16384 * 441), points / 256);
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>({most, by_size, 64})));
}

// The sums of all the points (see power_sums_of), split among threads:
// exact integers, merged exactly, so that the sums are the same whatever
// the count. The threads are watched from this one, which alone tells of
// their progress and so alone may be stopped by it.
void power_sums(const std::vector<Int> &X, const std::vector<Int> &Y, const std::vector<Int> &W, long n,
                std::vector<Int> *S, std::vector<Int> *T, Int *wyy, const Progress &progress, unsigned threads,
                const LaneKernel &kernel) {
  const std::size_t N = X.size();
  const unsigned count = sum_threads(N, threads, n);
  // the points' extent on the threads the sums will take, for their origin
  std::vector<extent> extents(count);
  std::atomic<bool> unused{false};
  const std::thread::id home = std::this_thread::get_id();
  run_parts(count, unused, [&](unsigned t) {
    const caches_freed at_end(home);
    extents[t] = extent_of(X, Y, W, N * t / count, N * (t + 1) / count);
  });
  for (unsigned t = 1; t < count; t++) take(&extents[0], extents[t]);
  const sum_origin origin = origin_of(extents[0]);
  const auto alone = [&] {
    bool given = false;
    std::size_t k = 0;
    const std::unique_ptr<std::uint64_t[]> room(new std::uint64_t[sum_room(n, origin)]);
    power_sums_of(X, Y, W, [&](std::size_t *lo, std::size_t *hi) {
      *lo = 0;
      *hi = N;
      return !std::exchange(given, true);
    }, n, origin, S, T, wyy, [&] {
      if (progress && k % 4096 == 0) progress("summing powers", static_cast<double>(k) / static_cast<double>(N));
      k++;
    }, kernel, room.get());
    moved_back(origin, S, T);
  };
  if (count <= 1) {
    alone();
    return;
  }
  // The threads' sums added up as each ends, in GMP's integers (FLINT's
  // small ones live in memory of the thread that made them): S, T, then
  // sum W Y^2.
  std::vector<std::unique_ptr<Mpz>> totals(S->size() + T->size() + 1);
  for (auto &total : totals) total = std::make_unique<Mpz>();
  std::mutex adding;
  std::atomic<std::size_t> done{0};
  struct stopped {};
  // The points in spans taken as the threads come free, so that a thread
  // that runs slow holds no one up: any split gives the same exact sums.
  std::atomic<std::size_t> taken{0};
  const std::size_t span = std::clamp<std::size_t>(N / (16 * count), 64, 4096);
  // Each thread's room made here, before they start (and first written by
  // the thread): made and freed on each of them at once, megabytes at a
  // high degree, it had them wait on each other in the kernel for half
  // their time.
  std::vector<std::unique_ptr<std::uint64_t[]>> rooms(count);
  for (auto &room : rooms) room.reset(new std::uint64_t[sum_room(n, origin)]);
  const auto job = [&](unsigned t, const std::atomic<bool> &stop) {
    const caches_freed at_end;
    try {
      std::vector<Int> s(S->size()), u(T->size());
      Int w;
      std::size_t mine = 0;
      power_sums_of(X, Y, W, [&](std::size_t *lo, std::size_t *hi) {
        *lo = std::min(N, taken.fetch_add(span));
        *hi = std::min(N, *lo + span);
        return *lo < *hi;
      }, n, origin, &s, &u, &w, [&] {
        if (++mine % 4096 == 0) {
          done += 4096;
          if (stop) throw stopped();
        }
      }, kernel, rooms[t].get());
      Mpz part;
      const auto add = [&](std::size_t i, const Int &x) {
        fmpz_get_mpz(part.get(), x.get());
        mpz_add(totals[i]->get(), totals[i]->get(), part.get());
      };
      const std::lock_guard<std::mutex> hold(adding);
      std::size_t i = 0;
      for (const std::vector<Int> *v : {&s, &u})
        for (const Int &x : *v) add(i++, x);
      add(i, w);
    } catch (const stopped &) {
    }
  };
  const auto watch = [&] {
    if (progress) progress("summing powers", static_cast<double>(done) / static_cast<double>(N));
  };
  if (!run_crew(count, job, watch)) {
    alone();
    return;
  }
  std::size_t i = 0;
  for (std::vector<Int> *out : {S, T})
    for (Int &x : *out) fmpz_set_mpz(x.get(), totals[i++]->get());
  fmpz_set_mpz(wyy->get(), totals[i]->get());
  moved_back(origin, S, T);
}

// The regularized incomplete beta function I_z(a, b), a = twice_a / 2 and
// b = twice_b / 2 (the upper tails of Student's t and of F), enclosed.
//
// At no more precision than z's own bits (and a margin) can use, and far
// less than the balls': a fit that loses a thousand bits to its condition
// needs balls of thousands of bits for a p-value that shows 17 digits, and
// Arb's integration at such a precision costs much. Where a sixteenth of
// it leaves the digits undecided, the rising precision raises it too.
void incomplete_beta_ball(arb_ptr q, long twice_a, long twice_b, const arb_t z, long p) {
  // (an exact z has "all" bits, the largest slong)
  const long good = static_cast<long>(std::min<slong>(arb_rel_accuracy_bits(z), p));
  p = std::min<long>({p, std::max<long>(128, good + 64), std::max<long>(192, p / 16)});
  Arb a, b;
  arb_set_si(a, twice_a);
  arb_mul_2exp_si(a, a, -1);
  arb_set_si(b, twice_b);
  arb_mul_2exp_si(b, b, -1);
  arb_hypgeom_beta_lower(q, a, b, z, 1, p);
}

// Whether I_z(a, b) has the closed form below: where a or b is whole, and
// the sum and the powers it takes stay small.
bool closed_tail(long twice_a, long twice_b) {
  constexpr long MOST = 128;
  return twice_a <= MOST && twice_b <= MOST && (twice_a % 2 == 0 || twice_b % 2 == 0);
}

// I_z(a, b) exactly where closed_tail: for whole b, z^a sum_(j < b)
// (a)_j / j! (1 - z)^j, rational for whole a and the root of a rational
// for half a; for whole a (and half b) 1 - (1 - z)^b sum_(j < a) (b)_j / j!
// z^j, by I_z(a, b) = 1 - I_(1-z)(b, a).
Quantity incomplete_beta_exact(const Rat &z, long twice_a, long twice_b) {
  const bool whole_b = twice_b % 2 == 0;
  const long terms = whole_b ? twice_b / 2 : twice_a / 2;
  const long twice_c = whole_b ? twice_a : twice_b;  // the Pochhammer's start, doubled
  Rat u, one, sum, term, factor;  // u: the sum's variable
  fmpq_one(one.get());
  if (whole_b) fmpq_sub(u.get(), one.get(), z.get());
  else u = z;
  fmpq_one(term.get());
  for (long j = 0; j < terms; j++) {
    fmpq_add(sum.get(), sum.get(), term.get());
    fmpq_set_si(factor.get(), twice_c + 2 * j, 2 * (j + 1));  // (c + j) / (j + 1)
    fmpq_mul(term.get(), term.get(), factor.get());
    fmpq_mul(term.get(), term.get(), u.get());
  }
  Rat base;  // z for whole b, 1 - z for whole a
  if (whole_b) base = z;
  else fmpq_sub(base.get(), one.get(), z.get());
  Rat power;
  if (twice_c % 2 == 0) {  // a whole power: rational
    fmpq_pow_si(power.get(), base.get(), twice_c / 2);
    fmpq_mul(power.get(), power.get(), sum.get());
    if (whole_b) return rational(power);
    fmpq_sub(power.get(), one.get(), power.get());
    return rational(power);
  }
  // base^(c) sum = sqrt(base^(2c) sum^2), sum > 0
  fmpq_pow_si(power.get(), base.get(), twice_c);
  fmpq_mul(power.get(), power.get(), sum.get());
  fmpq_mul(power.get(), power.get(), sum.get());
  return whole_b ? root_of(power) : shifted_root(one, -1, power);
}

// What every reported quantity is made of: H = [S_(i+j)], T, sum W Y^2 and
// the scales; the quantities are enclosed in balls (Arb) at the precision
// their digits need, from one enclosure of H^-1 per precision, and known
// exactly (FLINT's rational solve, and H^-1 for the standard errors) only
// where no ball decides a digit: a value on a rounding boundary, or a
// residual of exactly 0.
//
// The balls work on G = D H D, D_i = 2^-e_i with e_i about half the bits of
// H_ii: a unit diagonal, so that they need the precision of the problem's
// own condition, not of the powers of ten that made H whole; the scale is
// a power of two, and exact.
// The points fitted (weight not 0), as the integers of the system: x, y
// and w.
struct system_points {
  std::vector<Int> X, Y, W;
};

// The leave-one-out terms of every degree from 0 to top, all from one pass
// over the points at a precision. With pi_k the monic polynomials in X - c
// (c about the points' mean) orthogonal over the points, nu_k = sum W pi_k^2
// and tau_k = sum W Y pi_k, the fit of degree d is sum_(k <= d) (tau_k /
// nu_k) pi_k and a point's leverage W sum_(k <= d) pi_k(X)^2 / nu_k: each
// degree's fitted value and leverage are the one below's and a term, and
// the terms come from the recurrence pi_(k+1) = (X - c - alpha_k) pi_k -
// beta_k pi_(k-1). So a point costs O(top) for every degree at once, where
// each degree's inverse costs O(d^2) a point. The recurrence comes from the
// exact power sums about c by Chebyshev's algorithm, O(top^2): the same
// from the same sums wherever the points lie, so that a block of them has
// its terms of the fit of all. The figures are those of the inverses; only
// the balls that enclose them differ.
class loo_basis {
 public:
  // S and T the power sums of all the points (2 top + 1 and top + 1 of
  // them).
  loo_basis(std::vector<Int> S, std::vector<Int> T, long top) : S_(std::move(S)), T_(std::move(T)), top_(top) {
    // about the weighted mean of X, rounded: its moments then have no
    // cancellation of the scale of X's distance from 0 to lose bits to
    if (top_ > 0) fmpz_fdiv_q(c_.get(), S_[1].get(), S_[0].get());
    fmpz_neg(c_.get(), c_.get());
    shift_origin(&S_, c_);
    shift_origin(&T_, c_);
    fmpz_neg(c_.get(), c_.get());
  }

  long top() const { return top_; }

  // The recurrence at precision p, for the degrees below `good` (those
  // whose nu the balls know to be positive). A point's pass takes the
  // polynomials orthonormal, q_k = pi_k / sqrt(nu_k): the leverage is then
  // W sum q_k^2 and the fit sum (tau_k / sqrt(nu_k)) q_k, by q_k = ((t -
  // alpha_(k-1)) q_(k-1) - sqrt(beta_(k-1)) q_(k-2)) / sqrt(beta_k), which
  // saves a multiplication a degree.
  struct recurrence {
    explicit recurrence(long n)
        : alpha(n), beta(n), inv_nu(n), root_beta(n), inv_root_beta(n), unit_coef(n), first(1) {}
    ArbVec alpha, beta, inv_nu;
    ArbVec root_beta, inv_root_beta, unit_coef, first;  // first: q_0 = 1 / sqrt(nu_0)
    long good = 0;
  };

  // Chebyshev's algorithm: sigma_k(l) = sum W pi_k X^l and rho_k(l) = sum W
  // Y pi_k X^l (X about c) from the moments, by pi_k's recurrence.
  void coefficients(long p, recurrence *out) const {
    const long n = top_ + 1, m = 2 * n - 1;
    recurrence &r = *out;
    ArbVec sigma(m), sigma1(m), sigma2(m), rho(n), rho1(n), rho2(n), nu1(1), t(1);
    for (long l = 0; l < m; l++) arb_set_fmpz(sigma1[l], S_[static_cast<std::size_t>(l)].get());
    for (long l = 0; l < n; l++) arb_set_fmpz(rho1[l], T_[static_cast<std::size_t>(l)].get());
    for (long k = 0; k <= top_; k++) {
      if (k > 0) {
        for (long l = k; l < m - k; l++) {
          arb_mul(t[0], r.alpha[k - 1], sigma1[l], p);
          arb_sub(sigma[l], sigma1[l + 1], t[0], p);
          if (k > 1) arb_submul(sigma[l], r.beta[k - 1], sigma2[l], p);
        }
        for (long l = 0; l < n - k; l++) {
          arb_mul(t[0], r.alpha[k - 1], rho1[l], p);
          arb_sub(rho[l], rho1[l + 1], t[0], p);
          if (k > 1) arb_submul(rho[l], r.beta[k - 1], rho2[l], p);
        }
        sigma2.swap(sigma1);
        sigma1.swap(sigma);
        rho2.swap(rho1);
        rho1.swap(rho);
      }
      // sigma1 and rho1 are now pi_k's
      arb_srcptr nu = sigma1[k];
      if (!arb_is_positive(nu)) break;
      arb_inv(r.inv_nu[k], nu, p);
      Arb root;
      arb_sqrt(root, nu, p);
      arb_div(r.unit_coef[k], rho1[0], root, p);
      if (k == 0) arb_inv(r.first[0], root, p);
      if (k > 0) {
        arb_mul(r.beta[k], nu, r.inv_nu[k - 1], p);
        arb_sqrt(r.root_beta[k], r.beta[k], p);
        arb_inv(r.inv_root_beta[k], r.root_beta[k], p);
      }
      if (k < top_) {
        arb_mul(r.alpha[k], sigma1[k + 1], r.inv_nu[k], p);
        if (k > 0) arb_submul(r.alpha[k], sigma2[k], r.inv_nu[k - 1], p);
      }
      r.good = k + 1;
    }
  }

  // The sums of e_i and e_i^2 (e_i = W (R_i / (1 - h_ii))^2, R = Y - the
  // fit) of the points [lo, hi), every degree's, and which degrees have a
  // point whose 1 - h_ii is not known to be positive. done is told of every
  // 1,024 points; the pass ends early once stop is set.
  void pass(const recurrence &r, const system_points &pts, std::size_t lo, std::size_t hi, long p, ArbVec *sum,
            ArbVec *squares, std::vector<char> *bad, std::atomic<std::size_t> *done,
            const std::atomic<bool> *stop) const {
    const long good = r.good;
    Int centred;
    Arb x, y, w, q, before, t, f, e, one_minus_h;
    for (std::size_t i = lo; i < hi; i++) {
      if ((i - lo) % 1024 == 1023) {
        *done += 1024;
        if (stop != nullptr && *stop) return;
      }
      fmpz_sub(centred.get(), pts.X[i].get(), c_.get());
      arb_set_fmpz(x, centred.get());
      arb_set_fmpz(y, pts.Y[i].get());
      // most points have a weight of 1, which nothing need be multiplied by
      const bool unit = fmpz_is_one(pts.W[i].get());
      if (!unit) arb_set_fmpz(w, pts.W[i].get());
      arb_set(q, r.first[0]);
      arb_zero(before);
      arb_one(one_minus_h);
      arb_zero(f);
      for (long d = 0; d < good; d++) {
        if (d > 0) {
          arb_sub(t, x, r.alpha[d - 1], p);
          arb_mul(t, t, q, p);
          if (d > 1) arb_submul(t, r.root_beta[d - 1], before, p);
          arb_mul(t, t, r.inv_root_beta[d], p);
          arb_swap(before, q);
          arb_swap(q, t);
        }
        arb_addmul(f, r.unit_coef[d], q, p);
        // 1 - h_ii, less W q_d^2 a degree
        if (unit) {
          arb_submul(one_minus_h, q, q, p);
        } else {
          arb_mul(t, q, q, p);
          arb_submul(one_minus_h, t, w, p);
        }
        const auto k = static_cast<std::size_t>(d);
        if ((*bad)[k]) continue;
        if (!arb_is_positive(one_minus_h)) {
          (*bad)[k] = 1;
          continue;
        }
        arb_sub(e, y, f, p);
        arb_div(e, e, one_minus_h, p);
        arb_mul(e, e, e, p);
        if (!unit) arb_mul(e, e, w, p);
        arb_add((*sum)[d], (*sum)[d], e, p);
        arb_addmul((*squares)[d], e, e, p);
      }
    }
  }

  // The recurrence as word balls, for word_pass; false where a figure of
  // it is past what they hold.
  bool words(const recurrence &r, WordRecurrence *out) const {
    // (word_pass takes c only below 2^52, where the double is exact)
    if (!fmpz_fits_si(c_.get())) return false;
    out->c = static_cast<double>(fmpz_get_si(c_.get()));
    out->good = r.good;
    const auto n = static_cast<std::size_t>(r.good);
    for (std::vector<WordBall> *v : {&out->alpha, &out->root_beta, &out->inv_root_beta, &out->unit_coef})
      v->assign(n, WordBall{});
    if (r.good > 0 && !word_of(r.first[0], &out->first)) return false;
    for (long d = 0; d < r.good; d++) {
      const auto k = static_cast<std::size_t>(d);
      if (!word_of(r.unit_coef[d], &out->unit_coef[k])) return false;
      if (d + 1 < r.good && !word_of(r.alpha[d], &out->alpha[k])) return false;
      if (d > 0 && (!word_of(r.root_beta[d], &out->root_beta[k]) || !word_of(r.inv_root_beta[d], &out->inv_root_beta[k])))
        return false;
    }
    return true;
  }

 private:
  std::vector<Int> S_, T_;  // about c
  Int c_;
  long top_;
};

// A dyadic rational (a ball's end or radius as LooTerms keeps it) as the
// float it is, exactly.
void set_dyadic(arf_t out, const Rat &q) {
  const fmpz *den = fmpq_denref(q.get());
  arf_set_fmpz_2exp(out, fmpq_numref(q.get()), Int(-static_cast<long>(fmpz_val2(den))).get());
}

// A ball into LooTerms' exact form; false where it is not finite.
bool ball_to_rationals(arb_srcptr b, Rat *mid, Rat *rad) {
  if (!arb_is_finite(b)) return false;
  arf_get_fmpq(mid->get(), arb_midref(b));
  Arf r;
  arf_set_mag(r, arb_radref(b));
  arf_get_fmpq(rad->get(), r);
  return true;
}

// And back: the same ball where it came from one, a ball about the sum
// where it came from a merge.
void ball_from_rationals(const Rat &mid, const Rat &rad, arb_ptr b) {
  set_dyadic(arb_midref(b), mid);
  Arf r;
  set_dyadic(r, rad);
  arf_get_mag(arb_radref(b), r);
}

// The parts [N t / count, N (t + 1) / count) of N points run by
// pass(t, lo, hi, stop) on `count` threads, count from threads (0: as many
// as the process may use) and N, into parts made by make(); or, where
// threads cannot be had, the whole in one part here, in pieces between
// progress reports. Returns the parts that ran.
template <typename Part, typename Make, typename Pass>
std::vector<std::unique_ptr<Part>> split_pass(std::size_t N, unsigned threads, const Progress &progress,
                                              std::atomic<std::size_t> *done, const Make &make, const Pass &pass) {
  // a point costs some hundred balls' arithmetic: far less than the
  // power sums' points make a thread worth its start
  const unsigned most = threads_or_cores(threads);
  const auto count = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>({most, N / 1024, 64})));
  std::vector<std::unique_ptr<Part>> parts;
  if (count > 1) {
    for (unsigned t = 0; t < count; t++) parts.push_back(make());
    const auto job = [&](unsigned t, const std::atomic<bool> &stop) {
      const caches_freed at_end;
      pass(*parts[t], N * t / count, N * (t + 1) / count, &stop);
    };
    const auto watch = [&] {
      if (progress) progress("cross-validating", static_cast<double>(*done) / static_cast<double>(N));
    };
    if (run_crew(count, job, watch)) return parts;
    parts.clear();
  }
  parts.push_back(make());
  for (std::size_t lo = 0; lo < N; lo += 65536) {
    pass(*parts[0], lo, std::min(N, lo + 65536), nullptr);
    if (progress) progress("cross-validating", static_cast<double>(lo) / static_cast<double>(N));
  }
  return parts;
}

// The pass in word balls, into sum, squares and bad; false where it cannot
// be had (a CPU without the fused multiply-add, figures past the doubles'
// range), having changed nothing. Its recurrence is taken at twice the
// words' precision, so that its own error is far below theirs.
bool word_terms(const loo_basis &basis, const system_points &pts, long p, int width, unsigned threads,
                const Progress &progress, ArbVec *sum, ArbVec *squares, std::vector<char> *bad) {
  const std::vector<int> &widths = word_widths();
  if (width == 0 && !widths.empty()) width = widths[0];
  if (std::find(widths.begin(), widths.end(), width) == widths.end()) return false;
  const long n = basis.top() + 1;
  loo_basis::recurrence r(n);
  basis.coefficients(256, &r);
  WordRecurrence words;
  if (!basis.words(r, &words)) return false;
  struct part {
    std::vector<WordBall> sum, squares;
    std::vector<char> bad;
    bool held = true;
  };
  const auto size = static_cast<std::size_t>(n);
  std::vector<char> start(size, 0);
  for (long d = r.good; d < n; d++) start[static_cast<std::size_t>(d)] = 1;
  const auto make = [&] {
    auto out = std::make_unique<part>();
    out->sum.assign(size, WordBall{});
    out->squares.assign(size, WordBall{});
    out->bad = start;
    return out;
  };
  std::atomic<std::size_t> done{0};
  const auto pass = [&](part &mine, std::size_t lo, std::size_t hi, const std::atomic<bool> *stop) {
    mine.held = mine.held && word_pass(width, words, pts.X.data(), pts.Y.data(), pts.W.data(), lo, hi, mine.sum.data(),
                                       mine.squares.data(), mine.bad.data(), &done, stop);
  };
  const auto parts = split_pass<part>(pts.X.size(), threads, progress, &done, make, pass);
  for (const auto &part : parts)
    if (!part->held) return false;
  std::vector<char> bad_words = start;
  ArbVec sum_words(n), squares_words(n);
  Arb t;
  for (const auto &part : parts) {
    for (long d = 0; d < n; d++) {
      const auto k = static_cast<std::size_t>(d);
      arb_of(part->sum[k], t);
      arb_add(sum_words[d], sum_words[d], t, p);
      arb_of(part->squares[k], t);
      arb_add(squares_words[d], squares_words[d], t, p);
      bad_words[k] = bad_words[k] || part->bad[k];
    }
  }
  // Words that lost more than half their bits (a high degree's recurrence
  // of the ends of wide data) would send the figures to 256 bits where
  // Arb's 128 may do: that pass is then taken instead.
  for (long d = 0; d < n; d++)
    if (!bad_words[static_cast<std::size_t>(d)] &&
        (arb_rel_accuracy_bits(sum_words[d]) < 60 || arb_rel_accuracy_bits(squares_words[d]) < 60))
      return false;
  sum->swap(sum_words);
  squares->swap(squares_words);
  *bad = std::move(bad_words);
  return true;
}

// The terms of pts under basis at precision p, on at most `threads`
// threads (0: as many as the process may use). Up to 128 bits the pass is
// in word balls where they can be had: some 100 bits, at a tenth of Arb's
// cost. Where they decide less than Arb's 128 bits would, the figures'
// next ask takes 256 bits, in Arb: the digits printed are the same.
LooTerms ball_terms(const loo_basis &basis, const system_points &pts, long p, int width, unsigned threads,
                    const Progress &progress) {
  if (progress) progress("cross-validating at " + std::to_string(p) + " bits", -1);
  const long n = basis.top() + 1;
  ArbVec sum(n), squares(n);
  std::vector<char> bad;
  if (p > 128 || !word_terms(basis, pts, p, width, threads, progress, &sum, &squares, &bad)) {
    loo_basis::recurrence r(n);
    basis.coefficients(p, &r);
    bad.assign(static_cast<std::size_t>(n), 0);
    for (long d = r.good; d < n; d++) bad[static_cast<std::size_t>(d)] = 1;
    struct part {
      explicit part(long n) : sum(n), squares(n) {}
      ArbVec sum, squares;
      std::vector<char> bad;
    };
    std::atomic<std::size_t> done{0};
    const auto make = [&] {
      auto out = std::make_unique<part>(n);
      out->bad = bad;
      return out;
    };
    const auto pass = [&](part &mine, std::size_t lo, std::size_t hi, const std::atomic<bool> *stop) {
      basis.pass(r, pts, lo, hi, p, &mine.sum, &mine.squares, &mine.bad, &done, stop);
    };
    for (const auto &part : split_pass<part>(pts.X.size(), threads, progress, &done, make, pass)) {
      for (long d = 0; d < n; d++) {
        arb_add(sum[d], sum[d], part->sum[d], p);
        arb_add(squares[d], squares[d], part->squares[d], p);
        const auto k = static_cast<std::size_t>(d);
        bad[k] = bad[k] || part->bad[k];
      }
    }
  }
  LooTerms out;
  out.top = basis.top();
  out.bits = p;
  out.points = static_cast<long>(pts.X.size());
  const auto size = static_cast<std::size_t>(n);
  out.sum.resize(size);
  out.sum_rad.resize(size);
  out.squares.resize(size);
  out.squares_rad.resize(size);
  out.bad = bad;
  for (long d = 0; d < n; d++) {
    const auto k = static_cast<std::size_t>(d);
    out.degrees.push_back(d);
    if (!ball_to_rationals(sum[d], &out.sum[k], &out.sum_rad[k]) ||
        !ball_to_rationals(squares[d], &out.squares[k], &out.squares_rad[k])) {
      out.bad[k] = 1;
      out.sum[k] = out.sum_rad[k] = out.squares[k] = out.squares_rad[k] = Rat();
    }
  }
  return out;
}

// An integer matrix, freed on every way out (a thrown interrupt's too).
struct int_matrix {
  int_matrix(long rows, long columns) { fmpz_mat_init(m, rows, columns); }
  ~int_matrix() { fmpz_mat_clear(m); }
  int_matrix(const int_matrix &) = delete;
  int_matrix &operator=(const int_matrix &) = delete;
  fmpz_mat_t m;
};

// The terms of pts in rationals, for the plan's exact degrees: in the
// integers, R_i = Y_i - sum v_j X_i^j and h_ii = W_i psi^T H^-1 psi with
// psi_j = X_i^j, from the degree's exact solve and inverse. Only where no
// ball decides a digit: a score on a rounding boundary.
LooTerms exact_terms(const LooPlan &plan, const system_points &pts, const Progress &progress) {
  LooTerms out;
  out.top = plan.top;
  out.bits = 0;
  out.points = static_cast<long>(pts.X.size());
  const std::size_t N = pts.X.size();
  for (const long d : plan.exact) {
    const long n = d + 1;
    int_matrix H_(n, n), rhs_(n, 1), v_(n, 1), inv_(n, n);
    fmpz_mat_struct *H = H_.m, *rhs = rhs_.m, *v = v_.m, *inv = inv_.m;
    for (long i = 0; i < n; i++) {
      for (long j = 0; j < n; j++) fmpz_set(fmpz_mat_entry(H, i, j), plan.S[static_cast<std::size_t>(i + j)].get());
      fmpz_set(fmpz_mat_entry(rhs, i, 0), plan.T[static_cast<std::size_t>(i)].get());
    }
    // H is positive definite where the degree is scored: neither can fail.
    Int den, inv_den;
    fmpz_mat_solve(v, den.get(), H, rhs);
    fmpz_mat_inv(inv, inv_den.get(), H);
    // psi^T H^-1 psi = sum_m X^m A_m, A_m the sum of H^-1's m-th antidiagonal
    std::vector<Int> A(static_cast<std::size_t>(2 * n - 1));
    for (long i = 0; i < n; i++)
      for (long k = 0; k < n; k++)
        fmpz_add(A[static_cast<std::size_t>(i + k)].get(), A[static_cast<std::size_t>(i + k)].get(),
                 fmpz_mat_entry(inv, i, k));
    Rat sum, squares, r, h, e, one;
    fmpq_one(one.get());
    Int P, Q;
    bool bad = false;
    for (std::size_t i = 0; i < N && !bad; i++) {
      if (progress && i % 4096 == 0) progress("cross-validating exactly", static_cast<double>(i) / static_cast<double>(N));
      const fmpz *X = pts.X[i].get();
      fmpz_zero(P.get());
      for (long j = n - 1; j >= 0; j--) {
        fmpz_mul(P.get(), P.get(), X);
        fmpz_add(P.get(), P.get(), fmpz_mat_entry(v, j, 0));
      }
      fmpz_zero(Q.get());
      for (long m = 2 * n - 2; m >= 0; m--) {
        fmpz_mul(Q.get(), Q.get(), X);
        fmpz_add(Q.get(), Q.get(), A[static_cast<std::size_t>(m)].get());
      }
      // R = (Y den - P) / den, 1 - h = 1 - W Q / inv_den
      fmpz_neg(P.get(), P.get());
      fmpz_addmul(P.get(), pts.Y[i].get(), den.get());
      fmpq_set_fmpz_frac(r.get(), P.get(), den.get());
      fmpz_mul(Q.get(), Q.get(), pts.W[i].get());
      fmpq_set_fmpz_frac(h.get(), Q.get(), inv_den.get());
      fmpq_sub(h.get(), one.get(), h.get());
      if (fmpq_sgn(h.get()) <= 0) {
        bad = true;
        break;
      }
      fmpq_div(r.get(), r.get(), h.get());
      fmpq_mul(e.get(), r.get(), r.get());
      fmpq_mul_fmpz(e.get(), e.get(), pts.W[i].get());
      fmpq_add(sum.get(), sum.get(), e.get());
      fmpq_addmul(squares.get(), e.get(), e.get());
    }
    out.degrees.push_back(d);
    out.sum.push_back(bad ? Rat() : sum);
    out.squares.push_back(bad ? Rat() : squares);
    out.sum_rad.emplace_back();
    out.squares_rad.emplace_back();
    out.bad.push_back(bad ? 1 : 0);
  }
  return out;
}

// A pass two the store needs and cannot run itself: thrown to
// ChoiceFinish::next, which gives it to the caller.
struct loo_needed {
  LooPlan plan;
};

// Every degree's leave-one-out score and its standard error, from the
// merged terms of the passes had: made by a pass of its own where it has
// one to run (all the points are here), asked for where not (they lie in
// blocks), or, once the asking is over, taken from the most precise had.
class loo_store {
 public:
  using runner = std::function<LooTerms(const LooPlan &)>;
  // base: the plan's sums and scales; points the count of all the points,
  // the score in units of 10^-ten (see solution).
  loo_store(LooPlan base, long points, long long ten) : base_(std::move(base)), points_(points), ten_(ten) {}

  void run_with(runner run) { run_ = std::move(run); }
  void settle() { settled_ = true; }
  long points() const { return points_; }

  void add(const LooTerms &t) {
    const auto n = static_cast<std::size_t>(base_.top + 1);
    if (t.top != base_.top || t.bits < 0 || t.degrees.size() != t.sum.size() || t.bad.size() != t.sum.size())
      throw std::invalid_argument("terms of another plan");
    if (t.points != points_)
      throw std::invalid_argument("the terms of " + std::to_string(t.points) + " points, not of all " +
                                  std::to_string(points_));
    if (t.bits == 0) {
      for (std::size_t k = 0; k < t.degrees.size(); k++) {
        exact_entry &e = exact_[t.degrees[k]];
        e.sum = t.sum[k];
        e.squares = t.squares[k];
        e.bad = t.bad[k] != 0;
      }
      return;
    }
    if (t.degrees.size() != n) throw std::invalid_argument("terms of another plan");
    made_[t.bits] = make(t);
  }

  // The score of degree d and its standard error at precision p (or a
  // higher one already had), into q and se: indeterminate where some
  // point's 1 - h_ii is not known to be positive.
  void scores(long d, long p, arb_ptr q, arb_ptr se) {
    auto at = made_.lower_bound(p);
    if (at == made_.end()) {
      if (run_) {
        add(run_(plan(p, {})));
        at = made_.lower_bound(p);
      } else if (!settled_) {
        throw loo_needed{plan(p, {})};
      } else if (!made_.empty()) {
        at = std::prev(made_.end());
      } else {
        arb_indeterminate(q);
        arb_indeterminate(se);
        return;
      }
    }
    const auto k = static_cast<std::size_t>(d);
    arb_set(q, at->second->q[d]);
    arb_set(se, at->second->se[d]);
    if (at->second->bad[k]) {
      arb_indeterminate(q);
      arb_indeterminate(se);
    }
  }

  // Whether the exact sums of degree d can be had: run, asked for, or had
  // already.
  bool exact_at_hand(long d) const { return run_ || !settled_ || exact_.count(d) != 0; }

  // The exact sums of e_i and e_i^2 of degree d (in the integers: see
  // LooTerms); false where some point cannot be left out.
  bool exact(long d, Rat *sum, Rat *squares) {
    auto at = exact_.find(d);
    if (at == exact_.end()) {
      if (run_) add(run_(plan(0, {d})));
      else if (!settled_) throw loo_needed{plan(0, {d})};
      at = exact_.find(d);
      if (at == exact_.end()) throw std::logic_error("the exact scores of a degree asked for and not had");
    }
    *sum = at->second.sum;
    *squares = at->second.squares;
    return !at->second.bad;
  }

 private:
  struct made {
    explicit made(long n) : q(n), se(n), bad(static_cast<std::size_t>(n), 0) {}
    ArbVec q, se;
    std::vector<char> bad;
  };
  struct exact_entry {
    Rat sum, squares;
    bool bad = false;
  };

  LooPlan plan(long bits, std::vector<long> exact) const {
    LooPlan p = base_;
    p.bits = bits;
    p.exact = std::move(exact);
    return p;
  }

  // se^2 = (sum e^2 - N mean^2) / (N (N - 1))
  std::unique_ptr<made> make(const LooTerms &terms) const {
    const long n = base_.top + 1, p = terms.bits;
    const auto N = static_cast<ulong>(points_);
    auto out = std::make_unique<made>(n);
    out->bad = terms.bad;
    Arb scale, t, sum, squares;
    arb_set_fmpq(scale, power_of_ten(-ten_).get(), p);
    for (long d = 0; d < n; d++) {
      const auto k = static_cast<std::size_t>(d);
      ball_from_rationals(terms.sum[k], terms.sum_rad[k], sum);
      ball_from_rationals(terms.squares[k], terms.squares_rad[k], squares);
      arb_ptr q = out->q[d], se = out->se[d];
      arb_mul(q, sum, scale, p);
      arb_mul(squares, squares, scale, p);
      arb_mul(squares, squares, scale, p);
      arb_div_ui(q, q, N, p);
      arb_mul(t, q, q, p);
      arb_mul_ui(t, t, N, p);
      arb_sub(se, squares, t, p);
      arb_div_ui(se, se, N * (N - 1), p);
      arb_sqrtpos(se, se, p);
    }
    return out;
  }

  LooPlan base_;
  long points_;
  long long ten_;
  runner run_;
  bool settled_ = false;
  std::map<long, std::unique_ptr<made>> made_;
  std::map<long, exact_entry> exact_;
};

class solution {
 public:
  // weights: the product of the points' weights, prod w = product /
  // 10^scale (see PointSums), for the likelihood.
  struct weight_product {
    Int product{1};
    long long scale = 0;
  };
  solution(const std::vector<Int> &S, const std::vector<Int> &T, const Int &wyy, long n,
           long long dx, long long dy, long long dw, long degree, long dof, weight_product weights,
           Progress progress)
      : n_(n), dx_(dx), dy_(dy), dw_(dw), degree_(degree), dof_(dof), S_(S.begin(), S.begin() + (2 * n - 1)), T_(T),
        wyy_(wyy), weights_(std::move(weights)), progress_(std::move(progress)) {
    // TSS, in units of 10^-(dw + 2 dy): sum W Y^2 - T_0^2 / S_0; exact and cheap.
    fmpq_set_fmpz_frac(tss_.get(), T[0].get(), S[0].get());
    fmpq_mul_fmpz(tss_.get(), tss_.get(), T[0].get());
    Rat all;
    fmpq_set_fmpz_frac(all.get(), wyy.get(), Int(1).get());
    fmpq_sub(tss_.get(), all.get(), tss_.get());
    fmpq_mul(tss_.get(), tss_.get(), power_of_ten(-(dw + 2 * dy)).get());
  }
  ~solution() {
    if (t_started_) {
      arf_clear(&t_lo_);
      arf_clear(&t_hi_);
    }
    if (hankel_made_) fmpz_mat_clear(H_);
    if (inverted_) fmpz_mat_clear(inv_);
    for (auto &b : balls_)
      if (b.second) {
        if (!b.second->whole) {
          arb_mat_clear(b.second->Q);
          arb_mat_clear(b.second->R);
        }
        arb_mat_clear(b.second->inv);
        _arb_vec_clear(b.second->v, n_);
        arb_clear(&b.second->rss);
      }
  }
  solution(const solution &) = delete;
  solution &operator=(const solution &) = delete;

  const Rat &tss() const { return tss_; }
  bool t_rational() const { return t_rational_; }
  // The precision no enclosure of its quantities is taken past.
  long most_bits() const { return most_bits_; }
  void bound_precision(long bits) { most_bits_ = bits; }
  // The most threads the balls are made with (0: the cores).
  void use_threads(unsigned threads) { threads_ = threads; }

  // The moments begun on a thread of their own, while the figures are
  // made and before their balls ask for them: a fifth of a fit's time at
  // a high degree. Not where they cost little, or where a thread cannot be
  // had or is not to be used (use_threads).
  void moments_ahead() {
    if (moments_ || ahead_.valid() || n_ < 24 || threads_or_cores(threads_) < 2) return;
    try {
      ahead_ = std::async(std::launch::async, [this] {
        // (what it hands back is GMP's)
        const caches_freed at_end;
        handed_moments h;
        const chebyshev_moments cm = moments_of(S_, T_, n_, threads_);
        fmpz_get_mpz(h.c->get(), cm.c.get());
        h.e = cm.e;
        for (auto [from, to] : {std::pair{&cm.m, &h.m}, std::pair{&cm.r, &h.r}})
          for (const Int &v : *from) {
            to->push_back(std::make_unique<Mpz>());
            fmpz_get_mpz(to->back()->get(), v.get());
          }
        return h;
      });
    } catch (const std::system_error &) {
      // made when asked for
    }
  }

  // p(x) at each x, each to about 2^-40 of itself (or within 2^-1000):
  // enough to draw, not to print. The x are cut among threads, 128 at
  // least to each, once the balls of a precision are had: each
  // value is made in the same operations on any count of them.
  std::vector<double> values_at(const std::vector<double> &xs) {
    constexpr std::size_t VALUES_A_THREAD = 128;
    const std::size_t n = xs.size();
    std::vector<double> out(n, std::nan(""));
    std::vector<char> done(n, 0);
    for (std::size_t k = 0; k < n; k++) done[k] = !std::isfinite(xs[k]);  // no value to draw
    const auto parts = static_cast<unsigned>(
        std::max<std::size_t>(1, std::min<std::size_t>(threads_or_cores(threads_), n / VALUES_A_THREAD)));
    const std::thread::id home = std::this_thread::get_id();
    Arb t, to_y;
    for (long p = 128; p <= (1L << 16); p *= 2) {
      const ballset *b = balls(p);
      if (b == nullptr) continue;
      set_rational(t, power_of_ten(dx_), p);
      set_rational(to_y, to_y_, p);
      std::atomic<bool> all{true}, unused{false};
      run_parts(parts, unused, [&](unsigned w) {
        const caches_freed at_end(home);
        Arb x0, q;
        bool mine = true;
        for (std::size_t k = n * w / parts; k < n * (w + 1) / parts; k++) {
          if (done[k]) continue;
          arb_set_d(x0, xs[k]);
          arb_mul(x0, x0, t, p);
          value_ball(*b, x0, p, q);
          arb_mul(q, q, to_y, p);
          out[k] = arf_get_d(arb_midref(q.get()), ARF_RND_NEAR);
          done[k] = arb_rel_accuracy_bits(q) >= 40 || mag_cmp_2exp_si(arb_radref(q.get()), -1000) < 0;
          mine = mine && done[k];
        }
        if (!mine) all = false;
      });
      if (all) break;
    }
    return out;
  }


  // The quantities, by what they are.
  enum class What {
    Coefficient, StandardError, ResidualSD, RSquared, AdjustedRSquared, RegressionSS, ResidualSS, F,
    // F's two degrees of freedom (K and dof) and its upper tail there;
    // R's log-likelihood and the two information criteria
    FNumeratorDF, FDenominatorDF, FPValue, LogLikelihood, AIC, BIC,
    // at the j-th point of prediction: the fitted value, its standard
    // error and the two ends of the prediction interval
    Fitted, FittedSE, Lower, Upper,
    // for the choice of degree: the leave-one-out score and its standard
    // error
    CrossValidation, CrossValidationSE,
    // at the j-th point of prediction: the two ends of the confidence
    // interval of the mean there
    ConfidenceLower, ConfidenceUpper,
    // of the j-th coefficient: a_j / se_j, its two-sided tail, and the ends
    // of its confidence interval a_j -+ t se_j
    TValue, PValue, CoefficientLower, CoefficientUpper,
    // the (i, k) entry of the coefficients' covariance s^2 (X^T W X)^-1,
    // j = i n + k, and of their correlation
    Covariance, Correlation,
    // at the j-th point of the diagnostics: p there, y - p, the leverage
    // h_jj, the standardized and the externally studentized residual, and
    // Cook's distance
    PointFitted, PointResidual, Leverage, RStandard, RStudent, CooksDistance,
  };

  // Every degree's scores, for the leave-one-out score.
  using points = system_points;
  void cross_validate(std::shared_ptr<loo_store> scores) { loo_ = std::move(scores); }

  // The points of the diagnostics, as the rationals X = x 10^dx, Y = y
  // 10^dy, W = w 10^dw (whole for the points fitted; a point of weight 0
  // may have finer digits than the fit's scales).
  struct diagnosed {
    Rat X, Y, W;
  };
  void diagnose(std::vector<diagnosed> pts) {
    diagnosed_ = std::make_shared<const std::vector<diagnosed>>(std::move(pts));
  }

  // A solution of the same fit, of its own: it shares nothing that changes
  // (the balls, the exact solve, what is kept of the last point) with this
  // one, and so may be used on another thread. It has the points of the
  // diagnostics, and tells of no progress.
  std::shared_ptr<solution> twin() const {
    auto other = std::make_shared<solution>(S_, T_, wyy_, n_, dx_, dy_, dw_, degree_, dof_, weights_, Progress());
    other->bound_precision(most_bits_);
    other->set_level(tail_);
    other->diagnosed_ = diagnosed_;
    return other;
  }
  static bool point_figure(What what) { return what >= What::PointFitted; }
  // F's degrees of freedom, as they are.
  Quantity exact_count(What what) const {
    Rat r;
    fmpq_set_si(r.get(), what == What::FNumeratorDF ? degree_ : dof_, 1);
    return rational(r);
  }
  bool zero_weight(long j) const { return fmpq_is_zero(point_at(j).W.get()); }
  const diagnosed &point_at(long j) const { return (*diagnosed_)[static_cast<std::size_t>(j)]; }
  long dof() const { return dof_; }
  // The power of ten of x (0), y (1) or w (2) in the integer system.
  long long scale(int column) const { return column == 0 ? dx_ : column == 1 ? dy_ : dw_; }

  // True when the residual is exactly 0, found out once the balls at p
  // cannot exclude it: then no ball of a quantity made from it decides,
  // and its exact value is at hand.
  //
  // Only a ball already narrow beside the sum of squares it is taken from
  // (to 2^-64 of sum w y^2) counts: a wide one about 0 is a residual whose
  // cancellation the precision has not yet resolved, and the exact solve
  // costs far more than climbing.
  bool residual_vanishes(long p) {
    // asked before every figure's bounds: the answer at p is kept
    const auto known = vanishes_.find(p);
    if (known != vanishes_.end()) return known->second;
    const ballset *b = balls(p);
    bool vanishes = false;
    if (b != nullptr && narrow_about_zero(&b->rss, p)) {
      solve_exactly();
      vanishes = fmpq_is_zero(rss_.get());
    }
    vanishes_.emplace(p, vanishes);
    return vanishes;
  }

  // Likewise for the regression's sum of squares, TSS - RSS (an F of 0).
  bool regression_vanishes(long p) {
    const ballset *b = balls(p);
    if (b == nullptr) return false;
    Arb q;
    regression_ss_ball(*b, 0, p, q, nullptr);
    if (!narrow_about_zero(q, p)) return false;
    solve_exactly();
    return fmpq_equal(rss_.get(), tss_.get());
  }

  // And for the j-th coefficient (a t of 0), which has no scale of its
  // own to be narrow beside: a ball about 0 from balls that are otherwise
  // precise (see resolved).
  bool coefficient_vanishes(long j, long p) {
    const ballset *b = balls(p);
    if (b == nullptr || !arb_contains_zero(b->v + j) || !b->resolved) return false;
    solve_exactly();
    return fmpq_is_zero(v_[static_cast<std::size_t>(j)].get());
  }

  // The points of prediction.
  void predict_at(const std::vector<Decimal> &xs) {
    for (const Decimal &x : xs) {
      Rat r = decimal_value(x);
      fmpq_mul(r.get(), r.get(), power_of_ten(dx_).get());
      eval_.push_back(r);  // x 10^dx, the x of the integer system
    }
  }

  // The two-sided tail outside every interval (1 - its level).
  void set_level(const Rat &tail) {
    tail_ = tail;
    // t^2 where it is rational: with 2 degrees of freedom P(|T| <= t) =
    // t / sqrt(2 + t^2), so t^2 = 2 L^2 / (1 - L^2) at the level L; with 1,
    // t = tan(pi L / 2), rational squared at the decimal levels only for L
    // = 1/2, where t = 1.
    Rat level, one;
    fmpq_one(one.get());
    fmpq_sub(level.get(), one.get(), tail.get());
    if (dof_ == 2) {
      Rat square, rest;
      fmpq_mul(square.get(), level.get(), level.get());
      fmpq_sub(rest.get(), one.get(), square.get());
      fmpq_mul_2exp(square.get(), square.get(), 1);
      fmpq_div(t_squared_.get(), square.get(), rest.get());
      t_rational_ = true;
    } else if (dof_ == 1) {
      Rat half;
      fmpq_set_si(half.get(), 1, 2);
      if (fmpq_equal(level.get(), half.get())) {
        fmpq_one(t_squared_.get());
        t_rational_ = true;
      }
    }
  }

  // Bounds of one quantity at precision p; false where p gives none.
  bool bounds(What what, long j, long p, Rat *lo, Rat *hi) {
    const ballset *b = balls(p);
    if (b == nullptr) return false;
    Arb q, t;
    if (what == What::PValue && tails_ahead(*b, p)) arb_set(q, (*tails_)[j]);
    else ball(*b, what, j, p, q, t);
    const bool ok = arb_is_finite(q);
    if (ok) ball_ends(q, p, lo, hi);
    return ok;
  }

  Quantity exact(What what, long j) {
    solve_exactly();
    return (this->*rule_of(what).exact)(j);
  }

  // Whether a quantity made from the residual is, at precision p, found to
  // be one no ball decides: the residual is exactly 0, or (for the tails)
  // the figure they are taken at sits at an end of their range.
  bool settles(What what, long j, long p) {
    if (residual_vanishes(p)) return true;
    if (what == What::TValue || what == What::PValue) return coefficient_vanishes(j, p);
    if (what == What::FPValue) return regression_vanishes(p);
    if (point_figure(what)) return point_degenerate(j, p);
    return false;
  }

  // Whether the j-th point's residual is exactly 0 or its leverage exactly
  // 1, where no ball of its figures decides: looked at once the balls are
  // precise enough to have resolved most cancellation.
  bool point_degenerate(long j, long p) {
    // asked before each of a row's figures: the last row's answer is kept
    if (j == degenerate_point_ && p == degenerate_prec_) return degenerate_;
    degenerate_point_ = j;
    degenerate_prec_ = p;
    degenerate_ = false;
    const ballset *b = balls(p);
    if (b == nullptr || !b->resolved) return false;
    Arb r, h;
    point_balls(*b, j, p, r, h);
    arb_sub_ui(h, h, 1, p);
    if (!arb_contains_zero(r) && !arb_contains_zero(h)) return false;
    const exact_point e = exact_at(j);
    degenerate_ = fmpq_is_zero(e.R.get()) || fmpq_is_zero(e.one_minus_h.get());
    return degenerate_;
  }

  // Whether exact() gives the quantity itself.
  bool has_exact_form(What what) const {
    switch (rule_of(what).exact_form) {
      case Exact::Always: return true;
      case Exact::Scored: return loo_ && loo_->exact_at_hand(degree_);
      case Exact::WithT: return t_rational_;
      case Exact::Tail:
        return what == What::PValue ? closed_tail(dof_, 1) : closed_tail(dof_, degree_);
      case Exact::Never: return false;
    }
    return false;
  }

  // How each quantity is had: its ball at a precision (into q; t is
  // scratch), its exact value where no ball decides, and what it is made
  // of. One row per quantity, in the order of What (RULES, below the
  // class): a new quantity is a row and its two functions beside each
  // other.
 private:
  struct ballset;

 public:
  enum class Exact { Always, Scored, WithT, Tail, Never };
  struct rule {
    What what;
    void (solution::*ball)(const ballset &b, long j, long p, arb_ptr q, arb_ptr t);
    Quantity (solution::*exact)(long j);
    // Made from the residual: where it is exactly 0 no ball decides, and
    // the exact value is taken at once.
    bool from_residual;
    // Where exact gives the value itself (a rational, or the root of one):
    // always; where the scores' exact terms can be had; where t^2 is rational (an interval's end); where the tail
    // has a closed form (a p-value); never (a transcendental value, with
    // an exact form only where the residual settles it, and otherwise
    // decided by its bounds or not at all).
    Exact exact_form;
    // For a figure of the whole fit (a statistic): its name in every
    // report form, its label in the text form, and what the fit must have
    // for it to be available. Null for the others.
    const char *name = nullptr, *label = nullptr;
    unsigned needs = 0;
    bool count = false;  // a whole number, a count (a degree of freedom)
  };
  static constexpr unsigned DOF = 1;     // a degree of freedom
  static constexpr unsigned SLOPE = 2;   // a degree above 0
  static constexpr unsigned SPREAD = 4;  // y that vary about their mean
  static const rule RULES[];
  static const rule &rule_of(What what) {
    const rule &r = RULES[static_cast<int>(what)];
    if (r.what != what) std::abort();  // a row out of its place
    return r;
  }

 private:
  struct ballset {
    // G^-1. From the orthogonal polynomials only its diagonal is made at
    // first (the standard errors'); the rest, a product of two n x n
    // matrices, where some figure asks for it (see inverse_entry).
    mutable arb_mat_t inv;
    mutable bool whole = true;
    mutable arb_mat_t Q, R;  // while not whole: G^-1 = Q^T R
    long prec = 0;
    arb_ptr v;      // the solution v of H v = T
    arb_struct rss;  // sum w r^2
    bool resolved = false;  // see resolved()
  };

  // Whether balls are precise enough that a figure of them still about 0
  // is likely 0 itself: the inverse's diagonal, from which every
  // coefficient's and point's uncertainty comes, to 64 bits of itself.
  // (A precision alone says nothing: an ill-conditioned fit loses more
  // than a thousand bits, and its exact solve costs seconds.)
  bool resolved(const ballset &b) const {
    for (slong i = 0; i < n_; i++)
      if (arb_rel_accuracy_bits(arb_mat_entry(b.inv, i, i)) < 64) return false;
    return true;
  }

  // G^-1 whole, made at the first entry off the diagonal asked for.
  const arb_mat_struct *whole_inverse(const ballset &b) const {
    if (!b.whole) {
      arb_mat_t whole, Qt;
      arb_mat_init(whole, n_, n_);
      arb_mat_init(Qt, n_, n_);
      arb_mat_transpose(Qt, b.Q);
      arb_mat_mul(whole, Qt, b.R, b.prec);
      arb_mat_clear(Qt);
      // the diagonal as first made: the same balls, whichever is asked
      for (slong j = 0; j < n_; j++) arb_swap(arb_mat_entry(whole, j, j), arb_mat_entry(b.inv, j, j));
      arb_mat_swap(whole, b.inv);
      arb_mat_clear(whole);
      arb_mat_clear(b.Q);
      arb_mat_clear(b.R);
      b.whole = true;
    }
    return b.inv;
  }
  arb_srcptr inverse_entry(const ballset &b, slong i, slong k) const {
    return i == k ? arb_mat_entry(b.inv, i, i) : arb_mat_entry(whole_inverse(b), i, k);
  }

  // A ball of a sum of squares (in units of 1) about 0 and narrow beside
  // the sum of squares it is taken from (to 2^-64 of sum w y^2).
  bool narrow_about_zero(const arb_t q, long p) const {
    if (!arb_contains_zero(q)) return false;
    if (fmpz_is_zero(wyy_.get())) return true;
    Arb scale;
    set_rational(scale, to_squares_, p);
    arb_mul_fmpz(scale, scale, wyy_.get(), p);
    mag_t bound;
    mag_init(bound);
    arb_get_mag_lower(bound, scale);
    mag_mul_2exp_si(bound, bound, -64);
    const bool narrow = mag_cmp(arb_radref(q), bound) <= 0;
    mag_clear(bound);
    return narrow;
  }

  slong half_bits(slong i) const {
    return static_cast<slong>(fmpz_bits(S_[static_cast<std::size_t>(2 * i)].get()) / 2);
  }

  void set_rational(arb_t x, const Rat &q, long p) const { arb_set_fmpq(x, q.get(), p); }

  // ---- the solution by the polynomials orthogonal over the points
  //
  // The inverse of the Hankel matrix H loses to its condition, which grows
  // as about 2^(2.5 K) for points spread evenly and far faster in a ball's
  // Cholesky factors: thousands of bits at degree 100. The same solution
  // from the monic polynomials pi_k orthogonal over the points loses far
  // less. In t = (X - c) / 2^e (c about the points' mean, 2^e about their
  // spread), with nu_k = sum W pi_k(t)^2 and tau_k = sum W Y pi_k(t):
  //   the fit sum_k (tau_k / nu_k) pi_k(t), H^-1 = Q^T diag(1 / nu) Q where
  //   row k of Q is pi_k's coefficients in X, and RSS = sum W Y^2 - sum_k
  //   tau_k^2 / nu_k.
  // The recurrence pi_(k+1) = (t - alpha_k) pi_k - beta_k pi_(k-1) comes
  // from the moments of the Chebyshev polynomials T_l(t) (Gautschi's
  // modified Chebyshev algorithm), which the power sums give exactly in
  // integers and which, unlike the power sums, determine the recurrence
  // well. What is lost is lost where the coefficients in X are formed, to
  // their own condition.

  // The exact moments: m_l = sum W T_l(t) and r_l = sum W Y T_l(t), as
  // integers over 2^(e l).
  struct chebyshev_moments {
    Int c;
    slong e = 0;
    std::vector<Int> m, r;  // 2K + 1 and K + 1 of them
  };
  // The same as GMP's integers, from another thread.
  struct handed_moments {
    std::unique_ptr<Mpz> c = std::make_unique<Mpz>();
    slong e = 0;
    std::vector<std::unique_ptr<Mpz>> m, r;
  };
  const chebyshev_moments &moments() {
    if (moments_) return *moments_;
    auto cm = std::make_unique<chebyshev_moments>();
    if (ahead_.valid()) {
      const handed_moments h = ahead_.get();
      fmpz_set_mpz(cm->c.get(), h.c->get());
      cm->e = h.e;
      for (auto [from, to] : {std::pair{&h.m, &cm->m}, std::pair{&h.r, &cm->r}}) {
        to->resize(from->size());
        for (std::size_t l = 0; l < from->size(); l++) fmpz_set_mpz((*to)[l].get(), (*from)[l]->get());
      }
    } else {
      *cm = moments_of(S_, T_, n_, threads_);
    }
    moments_ = std::move(cm);
    return *moments_;
  }

  // The moments from the sums S and T of n unknowns.
  static chebyshev_moments moments_of(const std::vector<Int> &S, const std::vector<Int> &T, long n, unsigned threads) {
    chebyshev_moments made;
    const long K = n - 1;
    std::vector<Int> M(static_cast<std::size_t>(2 * K + 1)), U(static_cast<std::size_t>(n));
    for (long i = 0; i <= 2 * K; i++)
      fmpz_set(M[static_cast<std::size_t>(i)].get(), S[static_cast<std::size_t>(i)].get());
    for (long i = 0; i < n; i++) fmpz_set(U[static_cast<std::size_t>(i)].get(), T[static_cast<std::size_t>(i)].get());
    // 2^e at least (M_2K / M_0)^(1 / 2K), which is no more than the
    // largest |X - c| and near it for large K
    const auto spread = [K](const std::vector<Int> &moment) {
      const auto top = static_cast<slong>(fmpz_bits(moment[static_cast<std::size_t>(2 * K)].get()));
      const auto bottom = static_cast<slong>(fmpz_bits(moment[0].get())) - 1;
      return std::max<slong>(0, (top - bottom + 2 * K - 1) / (2 * K));
    };
    if (K > 0) {
      fmpz_fdiv_q(made.c.get(), M[1].get(), M[0].get());
      made.e = spread(M);
      // A mean near 0 beside the spread is taken as 0: the coefficients in
      // X are then those in t but for powers of two, with no product by
      // the shift's matrix to form them.
      if (fmpz_bits(made.c.get()) + 6 <= static_cast<flint_bitcnt_t>(made.e)) {
        fmpz_zero(made.c.get());
      } else {
        Int minus;
        fmpz_neg(minus.get(), made.c.get());
        shift_origin(&M, minus);
        shift_origin(&U, minus);
        made.e = spread(M);
      }
    }
    levels({&M, &U}, made.e, threads, {&made.m, &made.r});
    return made;
  }

  // m_l = A^(l)_0 of A^(l)_j = 2^(e (l + j)) sum W T_l(t) t^j, from A^(0)
  // = a: A^(1)_j = A^(0)_(j+1), A^(l+1)_j = 2 A^(l)_(j+1) - 2^(2e)
  // A^(l-1)_j; for each a of `from`, into its `to`. Each level made over
  // the one before the last, which no other entry needs: no integer is
  // made anew a step.
  //
  // At a high degree the levels are made by a team of threads, each entry
  // of a level (of every a) by one of them, the level's entries being
  // independent; in GMP's integers, which the threads may each grow and
  // free (FLINT's belong to the thread that made them).
  static void levels(std::initializer_list<const std::vector<Int> *> from, slong e, unsigned threads,
                     std::initializer_list<std::vector<Int> *> to) {
    // Every entry given at once the room it grows to (about the largest
    // of a, times 2^l at level l): an integer that grew had its memory
    // moved by a thread other than the one that made it, and the threads
    // waited on each other for the allocator.
    struct series {
      series(const std::vector<Int> &a, flint_bitcnt_t room)
          : count(a.size()), level{mpz_vector(count, room), mpz_vector(count, room)}, tops(count) {
        for (std::size_t j = 0; j < count; j++) fmpz_get_mpz(level[0][j], a[j].get());
        for (std::size_t j = 0; j + 1 < count; j++) mpz_set(level[1][j], level[0][j + 1]);
        if (count > 0) mpz_set(tops[0], level[0][0]);
      }
      std::size_t count;
      mpz_vector level[2], tops;
    };
    std::vector<std::unique_ptr<series>> all;
    std::size_t most = 0;
    for (const std::vector<Int> *a : from) {
      flint_bitcnt_t room = 0;
      for (const Int &v : *a) room = std::max(room, fmpz_bits(v.get()));
      all.push_back(std::make_unique<series>(*a, room + a->size() + 64));
      most = std::max(most, a->size());
    }
    const auto shift = static_cast<mp_bitcnt_t>(2 * e);
    const unsigned parts = most >= 128 ? std::min(4U, threads_or_cores(threads)) : 1;
    run_team(parts, [&](unsigned w, Team &team) {
      const long size = team.size();
      Mpz twice;
      for (std::size_t l = 1; l < most; l++) {
        for (const auto &one : all) {
          if (l >= one->count) continue;
          mpz_vector &here = one->level[l % 2], &next = one->level[(l + 1) % 2];
          if (w == 0) mpz_set(one->tops[l], here[0]);
          const auto entries = static_cast<long>(one->count - l - 1);
          const long lo = entries * static_cast<long>(w) / size, hi = entries * static_cast<long>(w + 1) / size;
          for (long j = lo; j < hi; j++) {
            mpz_ptr v = next[static_cast<std::size_t>(j)];
            mpz_mul_2exp(v, v, shift);
            mpz_mul_2exp(twice.get(), here[static_cast<std::size_t>(j) + 1], 1);
            mpz_sub(v, twice.get(), v);
          }
        }
        if (l + 1 < most && !team.step()) return;
      }
    });
    auto out = to.begin();
    for (const auto &one : all) {
      (*out)->resize(one->count);
      for (std::size_t l = 0; l < one->count; l++) fmpz_set_mpz((**out)[l].get(), one->tops[l]);
      ++out;
    }
  }

  // What split shares out among its threads: a lower triangle's rows (row
  // k has k + 1 entries), its columns (column i has n - i), or rows of one
  // size.
  enum class Shape { Rows, Columns, Even };
  // part(lo, hi) for spans of [0, n) split among `parts` threads (this one
  // the first), each span with as many entries of `shape` as the others.
  // Each entry is made by one of them in the same steps as on one thread,
  // so that the balls are the same on any count.
  template <typename Part>
  void split(unsigned parts, Shape shape, const Part &part) {
    if (parts <= 1) {
      part(0, n_);
      return;
    }
    // the first row or column of part w: where the entries before it are
    // w / parts of all
    const auto first = [this, parts, shape](unsigned w) {
      if (w == parts) return n_;
      if (shape == Shape::Even) return n_ * static_cast<long>(w) / parts;
      const double total = static_cast<double>(n_) * static_cast<double>(n_ + 1) / 2;
      const double before = total * w / parts;
      long i = 0;
      for (double seen = 0; i < n_; i++) {
        const double entries = shape == Shape::Rows ? static_cast<double>(i + 1) : static_cast<double>(n_ - i);
        if (seen + entries / 2 > before) break;
        seen += entries;
      }
      return i;
    };
    const std::thread::id home = std::this_thread::get_id();
    std::atomic<bool> unused{false};
    run_parts(parts, unused, [&](unsigned w) {
      const caches_freed at_end(home);
      part(first(w), first(w + 1));
    });
  }

  // inv, v and rss of b at precision p by the orthogonal polynomials; false
  // where the balls cannot tell some nu_k from 0, the first such k in
  // *reached, and the bits spent by then (p) in *spent; or where the bits
  // spent by step k (in *spent, k in *reached) are so many, growing as the
  // steps at least, that p would not last to the last.
  bool orthogonal_balls(long p, ballset *b, long *reached, long *spent) {
    const chebyshev_moments &cm = moments();
    const long K = n_ - 1, L = 2 * K + 1;
    // the moments of the monic Chebyshev polynomials: p_0 = 1, p_l = 2^(1-l)
    // T_l, with p_(l+1) = t p_l - b_l p_(l-1), b_1 = 1/2, b_l = 1/4 beyond;
    // step k's of pi_k in sigma[k % 3] and rho[k % 3]
    ArbVec sigma0(L), sigma1(L), sigma2(L), rho0(n_), rho1(n_), rho2(n_);
    ArbVec *const sigma[3] = {&sigma0, &sigma1, &sigma2}, *const rho[3] = {&rho0, &rho1, &rho2};
    const auto monic = [&cm, p](const Int &num, long l, arb_ptr out) {
      arb_set_round_fmpz(out, num.get(), p);
      arb_mul_2exp_si(out, out, -cm.e * l + (l > 0 ? 1 - l : 0));
    };
    for (long l = 0; l < L; l++) monic(cm.m[static_cast<std::size_t>(l)], l, sigma0[l]);
    for (long l = 0; l < n_; l++) monic(cm.r[static_cast<std::size_t>(l)], l, rho0[l]);
    const auto b_of = [](long l) { return l == 1 ? -1 : -2; };  // log2 b_l
    ArbVec alpha(n_), beta(n_), nu(n_), tau(n_);
    Arb t;
    // P: row k the coefficients of pi_k in t
    arb_mat_t P, Q, R;
    arb_mat_init(P, n_, n_);
    arb_mat_init(Q, 0, 0);  // made below, or P's own
    arb_mat_init(R, 0, 0);  // made once the steps are all taken
    arb_one(arb_mat_entry(P, 0, 0));
    const auto cleared = [&] {
      arb_mat_clear(P);
      arb_mat_clear(Q);
      arb_mat_clear(R);
    };
    // The steps taken together by a few threads at a high degree, each
    // making its share of a step's moments and of pi_k's coefficients, and
    // each finding the step's alpha_k and beta_k on its own, the same as the
    // others' (a step waits for the others once, not twice). Every ball is
    // made in the same steps as on one thread, so that the balls are the
    // same on any count.
    const unsigned parts = n_ >= 64 ? std::min(8U, threads_or_cores(threads_)) : 1;
    const std::thread::id home = std::this_thread::get_id();
    bool whole = false;
    *spent = p;
    // A try that will not last is given up early where a more precise one
    // will be had: the bits lost grow as the steps or faster, and half
    // again as many as p by the last step's reckoning is a try lost (at
    // 3,000 points and degree 200, 128 bits are given up at step 16, not
    // spent to step 53).
    const bool may_stop = n_ > 32 && p < most_bits_;
    run_team(parts, [&](unsigned w, Team &team) {
      const caches_freed at_end(home);
      const long size = team.size();
      const auto share = [w, size](long from, long to, long *lo, long *hi) {
        *lo = from + (to - from) * static_cast<long>(w) / size;
        *hi = from + (to - from) * static_cast<long>(w + 1) / size;
      };
      Arb ak, bk, u;  // alpha_k and beta_k (in a step, of the step before), and a term
      for (long k = 0; k <= K; k++) {
        if (k > 0) {
          const auto step = [&](ArbVec &out, const ArbVec &one, const ArbVec &two, long from, long to) {
            long lo = 0, hi = 0;
            share(from, to, &lo, &hi);
            for (long l = lo; l < hi; l++) {
              arb_mul(u, ak, one[l], p);
              arb_sub(out[l], one[l + 1], u, p);
              if (k > 1) arb_submul(out[l], bk, two[l], p);
              if (l > 0) {
                arb_mul_2exp_si(u, one[l - 1], b_of(l));
                arb_add(out[l], out[l], u, p);
              }
            }
          };
          step(*sigma[k % 3], *sigma[(k - 1) % 3], *sigma[(k + 1) % 3], k, L - k);
          step(*rho[k % 3], *rho[(k - 1) % 3], *rho[(k + 1) % 3], 0, n_ - k);
          long lo = 0, hi = 0;
          share(0, k + 1, &lo, &hi);
          for (long j = lo; j < hi; j++) {
            arb_ptr out = arb_mat_entry(P, k, j);
            if (j > 0) arb_set(out, arb_mat_entry(P, k - 1, j - 1));
            if (j <= k - 1) arb_submul(out, ak, arb_mat_entry(P, k - 1, j), p);
            if (k > 1 && j < k - 1) arb_submul(out, bk, arb_mat_entry(P, k - 2, j), p);
          }
          if (!team.step()) return;
        }
        const ArbVec &now = *sigma[k % 3], &before = *sigma[(k + 2) % 3];
        if (w == 0) {
          arb_set(nu[k], now[k]);
          arb_set(tau[k], (*rho[k % 3])[0]);
          *reached = k;
        }
        if (!arb_is_positive(now[k])) return;
        if (may_stop && k >= 16 && k % 4 == 0) {
          const long lost = p - static_cast<long>(std::min<slong>(arb_rel_accuracy_bits(now[k]), p));
          if (2 * lost * K > 3 * p * k) {
            if (w == 0) *spent = lost;
            return;
          }
        }
        if (k > 0) arb_div(bk, now[k], before[k - 1], p);
        if (k < K) {
          arb_div(ak, now[k + 1], now[k], p);
          if (k > 0) {
            arb_div(u, before[k], before[k - 1], p);
            arb_sub(ak, ak, u, p);
          }
        }
        if (w == 0) {
          arb_set(beta[k], bk);
          arb_set(alpha[k], ak);
        }
      }
      if (w == 0) whole = true;
    });
    if (!whole) {
      cleared();
      return false;
    }
    arb_mat_clear(R);
    arb_mat_init(R, n_, n_);
    // What follows is made a row or a column at a time, split among as
    // many threads. Q and P are lower triangles.
    // Q = P S^T, S_ij = 2^(-e j) C(j, i) (-c)^(j - i): pi_k's coefficients
    // in X. About c = 0 only the powers of two, P's own entries scaled.
    if (fmpz_is_zero(cm.c.get())) {
      split(parts, Shape::Rows, [&](long lo, long hi) {
        for (long k = lo; k < hi; k++)
          for (long j = 0; j <= k; j++) arb_mul_2exp_si(arb_mat_entry(P, k, j), arb_mat_entry(P, k, j), -cm.e * j);
      });
      arb_mat_swap(P, Q);
    } else {
      arb_mat_t S;
      arb_mat_init(S, n_, n_);
      arb_mat_clear(Q);
      arb_mat_init(Q, n_, n_);
      Int binomial, power, entry, minus;
      fmpz_neg(minus.get(), cm.c.get());
      for (long j = 0; j < n_; j++) {
        fmpz_one(power.get());  // (-c)^(j - i), i from j down
        for (long i = j; i >= 0; i--) {
          fmpz_bin_uiui(binomial.get(), static_cast<ulong>(j), static_cast<ulong>(i));
          fmpz_mul(entry.get(), binomial.get(), power.get());
          arb_set_round_fmpz(arb_mat_entry(S, j, i), entry.get(), p);  // S^T
          arb_mul_2exp_si(arb_mat_entry(S, j, i), arb_mat_entry(S, j, i), -cm.e * j);
          fmpz_mul(power.get(), power.get(), minus.get());
        }
      }
      arb_mat_mul(Q, P, S, p);
      arb_mat_clear(S);
    }
    // v = sum_k (tau_k / nu_k) Q_k; R = diag(1 / nu) Q; H^-1 = Q^T R; and
    // G^-1 = D H^-1 D. Then the diagonal, sum_k Q_ki R_ki; the rest when
    // asked for, from the scaled factors (D Q^T) (R D). Each a column i at
    // a time.
    ArbVec ratio(n_);
    for (long k = 0; k < n_; k++) arb_div(ratio[k], tau[k], nu[k], p);
    const bool centred = fmpz_is_zero(cm.c.get());
    split(parts, Shape::Columns, [&](long lo, long hi) {
      for (long i = lo; i < hi; i++) {
        for (long k = 0; k < n_; k++) {
          arb_addmul(b->v + i, ratio[k], arb_mat_entry(Q, k, i), p);
          arb_div(arb_mat_entry(R, k, i), arb_mat_entry(Q, k, i), nu[k], p);
        }
        arb_ptr d = arb_mat_entry(b->inv, i, i);
        for (long k = i; k < n_; k++) arb_addmul(d, arb_mat_entry(Q, k, i), arb_mat_entry(R, k, i), p);
        if (!centred)
          for (long k = 0; k < i; k++) arb_addmul(d, arb_mat_entry(Q, k, i), arb_mat_entry(R, k, i), p);
        arb_mul_2exp_si(d, d, 2 * half_bits(i));
        // the column's entries scaled where they are, Q and R then the
        // factors themselves: no other column needs them
        for (long k = 0; k < n_; k++) {
          arb_mul_2exp_si(arb_mat_entry(Q, k, i), arb_mat_entry(Q, k, i), half_bits(i));
          arb_mul_2exp_si(arb_mat_entry(R, k, i), arb_mat_entry(R, k, i), half_bits(i));
        }
      }
    });
    arb_mat_init(b->Q, 0, 0);
    arb_mat_init(b->R, 0, 0);
    arb_mat_swap(b->Q, Q);
    arb_mat_swap(b->R, R);
    b->whole = false;
    b->prec = p;
    // RSS = sum W Y^2 - sum tau_k^2 / nu_k, in units of 10^-(dw + 2 dy)
    arb_set_fmpz(&b->rss, wyy_.get());
    for (long k = 0; k < n_; k++) {
      arb_mul(t, tau[k], tau[k], p);
      arb_div(t, t, nu[k], p);
      arb_sub(&b->rss, &b->rss, t, p);
    }
    set_rational(t, to_squares_, p);
    arb_mul(&b->rss, &b->rss, t, p);
    cleared();
    return true;
  }

  // The balls at precision p, or at a higher one already made: an inverse
  // costs far more than reading bounds off a more precise one.
  const ballset *balls(long p) {
    // Any precision at p or above serves; where one there gave none, p
    // will not either.
    bool failed = false;
    for (auto at = balls_.lower_bound(p); at != balls_.end(); ++at) {
      if (at->second) return at->second.get();
      failed = true;
    }
    if (failed) return nullptr;
    if (progress_) progress_("enclosing the solution at " + std::to_string(p) + " bits", -1);
    std::unique_ptr<ballset> b(new ballset);
    arb_mat_init(b->inv, n_, n_);
    b->v = _arb_vec_init(n_);
    arb_init(&b->rss);
    long reached = 0, spent = 0;
    if (orthogonal_balls(p, b.get(), &reached, &spent)) {
      b->resolved = resolved(*b);
      return balls_.emplace(p, std::move(b)).first->second.get();
    }
    // Where the orthogonal polynomials' balls cannot part some nu_k from 0,
    // the inverse's, which lose more, cannot either, but for few
    // coefficients they cost little to try. Where no balls serve, the
    // figures are had exactly.
    if (n_ > 32) {
      balls_.emplace(p, nullptr);
      arb_mat_clear(b->inv);
      _arb_vec_clear(b->v, n_);
      arb_clear(&b->rss);
      // The bits lost grow faster than the steps (about k^1.5 here): from
      // those spent by step `reached` of K, the precision that lasts to K
      // is taken at once (at least twice p, at most eight times), not
      // reached by doubling through tries that each fail further on. Any
      // balls more precise than p serve where p was asked for.
      if (p < most_bits_ && reached > 0) {
        const double steps = static_cast<double>(n_ - 1) / static_cast<double>(reached);
        const auto lasting = static_cast<long>(std::ceil(static_cast<double>(spent) * std::pow(steps, 1.5))) + 64;
        const long q = std::min({std::max(2 * p, (lasting + 63) / 64 * 64), 8 * p, most_bits_});
        return balls(q);
      }
      return nullptr;
    }
    arb_mat_t G;
    arb_mat_init(G, n_, n_);
    arb_mat_set_fmpz_mat(G, hankel());
    for (slong i = 0; i < n_; i++)
      for (slong k = 0; k < n_; k++)
        arb_mul_2exp_si(arb_mat_entry(G, i, k), arb_mat_entry(G, i, k), -(half_bits(i) + half_bits(k)));
    const bool ok = arb_mat_spd_inv(b->inv, G, p) != 0;
    arb_mat_clear(G);
    if (ok) {
      // v = D G^-1 D T, and RSS = (sum W Y^2 - sum v_j T_j) 10^-(dw + 2 dy).
      arb_t t, d;
      arb_init(t);
      arb_init(d);
      for (slong i = 0; i < n_; i++) {
        arb_zero(b->v + i);
        for (slong k = 0; k < n_; k++) {
          arb_set_fmpz(d, T_[static_cast<std::size_t>(k)].get());
          arb_mul_2exp_si(d, d, -half_bits(k));
          arb_addmul(b->v + i, arb_mat_entry(b->inv, i, k), d, p);
        }
        arb_mul_2exp_si(b->v + i, b->v + i, -half_bits(i));
      }
      arb_set_fmpz(&b->rss, wyy_.get());
      for (slong j = 0; j < n_; j++) {
        arb_set_fmpz(d, T_[static_cast<std::size_t>(j)].get());
        arb_mul(t, b->v + j, d, p);
        arb_sub(&b->rss, &b->rss, t, p);
      }
      set_rational(t, to_squares_, p);
      arb_mul(&b->rss, &b->rss, t, p);
      arb_clear(t);
      arb_clear(d);
      b->resolved = resolved(*b);
    } else {
      arb_mat_clear(b->inv);
      _arb_vec_clear(b->v, n_);
      arb_clear(&b->rss);
      b.reset();
    }
    return balls_.emplace(p, std::move(b)).first->second.get();
  }

  // Whether the coefficients' p-values at precision p of b are in tails_:
  // made at once for all of them, split among threads, where the first is
  // asked for at a high degree. Each is its own incomplete beta function,
  // the most costly figure of a report (a tenth of it at degree 200),
  // and made as it is alone, so that the balls are the same. Only the
  // first precision asked is made so: one figure that asks for more does
  // not make them all again.
  bool tails_ahead(const ballset &b, long p) {
    if (tails_ && tails_of_ == &b && tails_prec_ == p) return true;
    if (tails_tried_ || n_ < 32) return false;
    tails_tried_ = true;
    const unsigned parts = std::min(8U, threads_or_cores(threads_));
    if (parts < 2) return false;
    auto made = std::make_unique<ArbVec>(n_);
    split(parts, Shape::Even, [&](long lo, long hi) {
      Arb t;
      for (long j = lo; j < hi; j++) p_value_ball(b, j, p, (*made)[j], t);
    });
    tails_ = std::move(made);
    tails_of_ = &b;
    tails_prec_ = p;
    return true;
  }

  void ball(const ballset &b, What what, long j, long p, arb_ptr q, arb_ptr t) {
    (this->*rule_of(what).ball)(b, j, p, q, t);
  }

  // ---- the quantities, each its ball and its exact value (in the units
  // of the integer system: see the head of this file)

  void coefficient_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr t) {
    set_rational(t, power_of_ten(dx_ * j - dy_), p);
    arb_mul(q, b.v + j, t, p);
  }
  Quantity coefficient_exact(long j) {
    Rat r;
    fmpq_mul(r.get(), v_[static_cast<std::size_t>(j)].get(), power_of_ten(dx_ * j - dy_).get());
    return rational(r);
  }

  // The (i, k) entry of the covariance, 10^(dw + dx (i + k)) [H^-1]_ik RSS
  // / dof, H^-1 = D G^-1 D.
  void covariance_entry_ball(const ballset &b, long i, long k, long p, arb_ptr q, arb_ptr t) {
    set_rational(t, power_of_ten(dw_ + dx_ * (i + k)), p);
    arb_mul_2exp_si(t, t, -(half_bits(i) + half_bits(k)));
    arb_mul(q, inverse_entry(b, i, k), t, p);
    arb_mul(q, q, &b.rss, p);
    arb_div_ui(q, q, static_cast<ulong>(dof_), p);
  }
  Rat exact_covariance(long i, long k) {
    invert_exactly();
    Rat r;
    fmpq_set_fmpz_frac(r.get(), fmpz_mat_entry(inv_, i, k), inv_den_.get());
    fmpq_mul(r.get(), r.get(), power_of_ten(dw_ + dx_ * (i + k)).get());
    fmpq_mul(r.get(), r.get(), rss_.get());
    fmpq_div_fmpz(r.get(), r.get(), Int(dof_).get());
    return r;
  }
  void covariance_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr t) {
    covariance_entry_ball(b, j / n_, j % n_, p, q, t);
  }
  Quantity covariance_exact(long j) { return rational(exact_covariance(j / n_, j % n_)); }

  // [G^-1]_ik / sqrt([G^-1]_ii [G^-1]_kk): the scales and RSS / dof cancel
  void correlation_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr t) {
    const long i = j / n_, k = j % n_;
    if (i == k) {
      arb_one(q);
      return;
    }
    arb_mul(t, arb_mat_entry(b.inv, i, i), arb_mat_entry(b.inv, k, k), p);
    arb_rsqrt(t, t, p);
    arb_mul(q, inverse_entry(b, i, k), t, p);
  }
  Quantity correlation_exact(long j) {
    invert_exactly();
    const long i = j / n_, k = j % n_;
    Rat r, d;
    const fmpz *ik = fmpz_mat_entry(inv_, i, k);
    fmpz_mul(fmpq_numref(r.get()), ik, ik);
    fmpz_mul(fmpq_denref(r.get()), fmpz_mat_entry(inv_, i, i), fmpz_mat_entry(inv_, k, k));
    fmpq_canonicalise(r.get());
    return shifted_root(d, fmpz_sgn(ik) < 0 ? -1 : 1, r);
  }

  // sqrt(10^(dw + 2 dx j) [H^-1]_jj RSS / dof)
  void standard_error_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr t) {
    covariance_entry_ball(b, j, j, p, q, t);
    arb_sqrtpos(q, q, p);
  }
  Quantity standard_error_exact(long j) { return root_of(exact_covariance(j, j)); }

  // a_j / se_j; no bounds while RSS may be 0
  void t_value_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr t) {
    if (arb_contains_zero(&b.rss)) {
      arb_indeterminate(q);
      return;
    }
    standard_error_ball(b, j, p, q, t);
    Arb a;
    coefficient_ball(b, j, p, a, t);
    arb_div(q, a, q, p);
  }
  // t^2 = a_j^2 / se_j^2, exactly
  Rat exact_t_squared(long j) {
    Rat a = coefficient_exact(j).value, r = exact_covariance(j, j);
    fmpq_mul(a.get(), a.get(), a.get());
    fmpq_div(r.get(), a.get(), r.get());
    return r;
  }
  Quantity t_value_exact(long j) {
    const int sign = fmpq_sgn(v_[static_cast<std::size_t>(j)].get());
    if (fmpq_is_zero(rss_.get())) return sign == 0 ? unavailable() : sign > 0 ? infinity() : minus_infinity();
    return shifted_root(Rat(), sign < 0 ? -1 : 1, exact_t_squared(j));
  }

  // P(|T| > |t|) = I_x(dof / 2, 1 / 2), x = dof / (dof + t^2)
  void p_value_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr t) {
    t_value_ball(b, j, p, q, t);
    if (!arb_is_finite(q)) return;
    arb_mul(q, q, q, p);
    arb_add_ui(q, q, static_cast<ulong>(dof_), p);
    arb_ui_div(t, static_cast<ulong>(dof_), q, p);
    incomplete_beta_ball(q, dof_, 1, t, p);
  }
  Quantity p_value_exact(long j) {
    const int sign = fmpq_sgn(v_[static_cast<std::size_t>(j)].get());
    Rat r;
    if (fmpq_is_zero(rss_.get())) return sign == 0 ? unavailable() : rational(r);
    if (sign == 0) {
      fmpq_one(r.get());
      return rational(r);
    }
    if (!closed_tail(dof_, 1)) return unavailable();
    Rat d;
    fmpq_set_si(d.get(), dof_, 1);
    fmpq_add(r.get(), d.get(), exact_t_squared(j).get());
    fmpq_div(r.get(), d.get(), r.get());
    return incomplete_beta_exact(r, dof_, 1);
  }

  // a_j -+ t se_j, as interval_end_ball takes an interval's end
  void coefficient_end_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr t, bool lower) {
    if (arb_contains_zero(&b.rss)) {
      arb_indeterminate(q);
      return;
    }
    covariance_entry_ball(b, j, j, p, q, t);
    times_t(q, t, p);
    if (lower) arb_neg(q, q);
    coefficient_ball(b, j, p, t, t);
    arb_add(q, q, t, p);
  }
  void coefficient_lower_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr t) {
    coefficient_end_ball(b, j, p, q, t, true);
  }
  void coefficient_upper_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr t) {
    coefficient_end_ball(b, j, p, q, t, false);
  }
  Quantity coefficient_end_exact(long j, int sign) {
    const Quantity a = coefficient_exact(j);
    if (fmpq_is_zero(rss_.get())) return a;
    if (!t_rational_) return unavailable();
    Rat r = exact_covariance(j, j);
    fmpq_mul(r.get(), r.get(), t_squared_.get());
    return shifted_root(a.value, sign, r);
  }
  Quantity coefficient_lower_exact(long j) { return coefficient_end_exact(j, -1); }
  Quantity coefficient_upper_exact(long j) { return coefficient_end_exact(j, 1); }

  // sqrt(q) t, for q the square of a standard error: with t^2 rational as
  // sqrt(t^2 q), with no quantile to enclose.
  void times_t(arb_ptr q, arb_ptr t, long p) {
    if (t_rational_) {
      set_rational(t, t_squared_, p);
      arb_mul(q, q, t, p);
      arb_sqrtpos(q, q, p);
    } else {
      arb_sqrtpos(q, q, p);
      // t's own error enters the ends in proportion to them, and needs far
      // fewer bits than a badly conditioned matrix does.
      t_quantile(std::min(p, std::max(256L, p / 4)), t);
      arb_mul(q, q, t, p);
    }
  }

  void residual_sd_ball(const ballset &b, long, long p, arb_ptr q, arb_ptr) {
    arb_div_ui(q, &b.rss, static_cast<ulong>(dof_), p);
    arb_sqrtpos(q, q, p);
  }
  Quantity residual_sd_exact(long) {
    Rat r;
    fmpq_div_fmpz(r.get(), rss_.get(), Int(dof_).get());
    return root_of(r);
  }

  // 1 - RSS / TSS
  void r_squared_ball(const ballset &b, long, long p, arb_ptr q, arb_ptr t) {
    set_rational(t, tss_, p);
    arb_div(q, &b.rss, t, p);
    arb_sub_ui(q, q, 1, p);
    arb_neg(q, q);
  }
  Quantity r_squared_exact(long) {
    Rat r, t;
    fmpq_div(r.get(), rss_.get(), tss_.get());
    fmpq_one(t.get());
    fmpq_sub(r.get(), t.get(), r.get());
    return rational(r);
  }

  // 1 - (RSS / dof) / (TSS / (N - 1)), N the points: R's adj.r.squared,
  // weighted or not
  void adjusted_r_squared_ball(const ballset &b, long, long p, arb_ptr q, arb_ptr t) {
    set_rational(t, tss_, p);
    arb_mul_ui(t, t, static_cast<ulong>(dof_), p);
    arb_mul_ui(q, &b.rss, static_cast<ulong>(dof_ + n_ - 1), p);
    arb_div(q, q, t, p);
    arb_sub_ui(q, q, 1, p);
    arb_neg(q, q);
  }
  Quantity adjusted_r_squared_exact(long) {
    Rat r, t;
    fmpq_mul_fmpz(r.get(), rss_.get(), Int(dof_ + n_ - 1).get());
    fmpq_mul_fmpz(t.get(), tss_.get(), Int(dof_).get());
    fmpq_div(r.get(), r.get(), t.get());
    fmpq_one(t.get());
    fmpq_sub(r.get(), t.get(), r.get());
    return rational(r);
  }

  // TSS - RSS
  void regression_ss_ball(const ballset &b, long, long p, arb_ptr q, arb_ptr) {
    set_rational(q, tss_, p);
    arb_sub(q, q, &b.rss, p);
  }
  Quantity regression_ss_exact(long) {
    Rat r;
    fmpq_sub(r.get(), tss_.get(), rss_.get());
    return rational(r);
  }

  void residual_ss_ball(const ballset &b, long, long, arb_ptr q, arb_ptr) { arb_set(q, &b.rss); }
  Quantity residual_ss_exact(long) { return rational(rss_); }

  // (TSS - RSS) / K / (RSS / dof); no bounds while RSS may be 0, and
  // infinite where it is 0 and TSS is not
  void f_ball(const ballset &b, long, long p, arb_ptr q, arb_ptr) {
    set_rational(q, tss_, p);
    arb_sub(q, q, &b.rss, p);
    arb_div(q, q, &b.rss, p);
    arb_mul_ui(q, q, static_cast<ulong>(dof_), p);
    arb_div_ui(q, q, static_cast<ulong>(degree_), p);
  }
  Quantity f_exact(long) {
    Rat r;
    fmpq_sub(r.get(), tss_.get(), rss_.get());
    if (fmpq_is_zero(rss_.get())) return fmpq_is_zero(r.get()) ? unavailable() : infinity();
    fmpq_div_fmpz(r.get(), r.get(), Int(degree_).get());
    fmpq_div(r.get(), r.get(), rss_.get());
    fmpq_mul_fmpz(r.get(), r.get(), Int(dof_).get());
    return rational(r);
  }

  void f_numerator_df_ball(const ballset &, long, long, arb_ptr q, arb_ptr) { arb_set_si(q, degree_); }
  Quantity f_numerator_df_exact(long) { return whole(degree_); }
  void f_denominator_df_ball(const ballset &, long, long, arb_ptr q, arb_ptr) { arb_set_si(q, dof_); }
  Quantity f_denominator_df_exact(long) { return whole(dof_); }
  static Quantity whole(long v) {
    Rat r;
    fmpq_set_si(r.get(), v, 1);
    return rational(r);
  }

  // P(F_(K, dof) > F) = I_z(dof / 2, K / 2) at z = dof / (dof + K F) = RSS
  // / TSS; no bounds while RSS may be 0
  void f_p_value_ball(const ballset &b, long, long p, arb_ptr q, arb_ptr t) {
    if (arb_contains_zero(&b.rss)) {
      arb_indeterminate(q);
      return;
    }
    set_rational(t, tss_, p);
    arb_div(t, &b.rss, t, p);
    incomplete_beta_ball(q, dof_, degree_, t, p);
  }
  // 0 for an exact fit that varies, 1 for a fit no better than the mean
  Quantity f_p_value_exact(long) {
    Rat z;
    if (fmpq_is_zero(rss_.get())) return fmpq_is_zero(tss_.get()) ? unavailable() : rational(z);
    fmpq_div(z.get(), rss_.get(), tss_.get());
    if (fmpq_is_one(z.get())) return rational(z);
    if (!closed_tail(dof_, degree_)) return unavailable();
    return incomplete_beta_exact(z, dof_, degree_);
  }

  void fitted_value_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr) { fitted_ball(b, j, p, q); }
  Quantity fitted_exact(long j) { return rational(exact_fitted(j)); }

  // sqrt(10^dw psi^T H^-1 psi RSS / dof)
  void fitted_se_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr) {
    leverage_ball(b, j, p, q);
    arb_mul(q, q, &b.rss, p);
    arb_div_ui(q, q, static_cast<ulong>(dof_), p);
    arb_sqrtpos(q, q, p);
  }
  Quantity fitted_se_exact(long j) {
    Rat r = exact_quadratic(eval_[static_cast<std::size_t>(j)]);
    fmpq_mul(r.get(), r.get(), power_of_ten(dw_).get());
    fmpq_mul(r.get(), r.get(), rss_.get());
    fmpq_div_fmpz(r.get(), r.get(), Int(dof_).get());
    return root_of(r);
  }

  // fitted -+ t sqrt(s^2 (1 + leverage)): a new observation of weight 1.
  // While the residual may be 0 no bounds are given: the exact value
  // settles that, and t is not worked out at precisions that cannot help.
  // mean: the confidence interval of the mean p(x) -+ t se, the leverage
  // without the new observation's 1.
  void interval_end_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr t, bool lower, bool mean = false) {
    if (arb_contains_zero(&b.rss)) {
      arb_indeterminate(q);
      return;
    }
    leverage_ball(b, j, p, q);
    if (!mean) arb_add_ui(q, q, 1, p);
    arb_mul(q, q, &b.rss, p);
    arb_div_ui(q, q, static_cast<ulong>(dof_), p);
    times_t(q, t, p);
    if (lower) arb_neg(q, q);
    fitted_ball(b, j, p, t);
    arb_add(q, q, t, p);
  }
  void lower_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr t) { interval_end_ball(b, j, p, q, t, true); }
  void upper_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr t) { interval_end_ball(b, j, p, q, t, false); }
  void confidence_lower_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr t) {
    interval_end_ball(b, j, p, q, t, true, true);
  }
  void confidence_upper_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr t) {
    interval_end_ball(b, j, p, q, t, false, true);
  }
  // With no residual at all the interval is the fitted value alone. Where
  // t^2 is rational an end is p -+ sqrt(t^2 s^2 (1 + leverage)), all
  // rational but the root, and decided exactly, on a rounding boundary or
  // at 0 too. Otherwise it holds t, a transcendental number, and has no
  // exact form here: its bounds decide it or leave it undecided.
  Quantity interval_end_exact(long j, What what) {
    if (fmpq_is_zero(rss_.get())) return rational(exact_fitted(j));
    if (!t_rational_) return unavailable();
    Rat r = exact_quadratic(eval_[static_cast<std::size_t>(j)]);
    fmpq_mul(r.get(), r.get(), power_of_ten(dw_).get());
    const bool mean = what == What::ConfidenceLower || what == What::ConfidenceUpper;
    if (!mean) fmpq_add_si(r.get(), r.get(), 1);
    fmpq_mul(r.get(), r.get(), rss_.get());
    fmpq_div_fmpz(r.get(), r.get(), Int(dof_).get());
    fmpq_mul(r.get(), r.get(), t_squared_.get());
    return shifted_root(exact_fitted(j), what == What::Lower || what == What::ConfidenceLower ? -1 : 1, r);
  }
  Quantity lower_exact(long j) { return interval_end_exact(j, What::Lower); }
  Quantity upper_exact(long j) { return interval_end_exact(j, What::Upper); }
  Quantity confidence_lower_exact(long j) { return interval_end_exact(j, What::ConfidenceLower); }
  Quantity confidence_upper_exact(long j) { return interval_end_exact(j, What::ConfidenceUpper); }

  // The score and its standard error: one pass over the points gives
  // every degree's, kept for every later ask.
  void cross_validation_pair(long p, arb_ptr q, bool se) {
    Arb other;
    if (se)
      loo_->scores(degree_, p, other, q);
    else
      loo_->scores(degree_, p, q, other);
  }
  void cross_validation_ball(const ballset &, long, long p, arb_ptr q, arb_ptr) { cross_validation_pair(p, q, false); }
  void cross_validation_se_ball(const ballset &, long, long p, arb_ptr q, arb_ptr) { cross_validation_pair(p, q, true); }
  Quantity cross_validation_exact(long) { return exact_cross_validation(What::CrossValidation); }
  Quantity cross_validation_se_exact(long) { return exact_cross_validation(What::CrossValidationSE); }

  // R's, for a weighted fit: -2 log L = N (log 2 pi + 1 - log N + log RSS)
  // - sum log w, over the N points of non-zero weight.
  void minus_two_log_likelihood(const ballset &b, long p, arb_ptr q, arb_ptr t) {
    const long N = dof_ + n_;
    arb_const_pi(q, p);
    arb_mul_2exp_si(q, q, 1);
    arb_log(q, q, p);
    arb_add_ui(q, q, 1, p);
    arb_log_ui(t, static_cast<ulong>(N), p);
    arb_sub(q, q, t, p);
    arb_log(t, &b.rss, p);
    arb_add(q, q, t, p);
    arb_mul_si(q, q, N, p);
    log_weights(p, t);
    arb_sub(q, q, t, p);
  }
  void log_likelihood_ball(const ballset &b, long, long p, arb_ptr q, arb_ptr t) {
    minus_two_log_likelihood(b, p, q, t);
    arb_mul_2exp_si(q, q, -1);
    arb_neg(q, q);
  }
  // and -2 log L + (K + 2) c, c = 2 or log N
  void information_ball(const ballset &b, long p, arb_ptr q, arb_ptr t, bool bayes) {
    minus_two_log_likelihood(b, p, q, t);
    if (bayes) arb_log_ui(t, static_cast<ulong>(dof_ + n_), p);
    else arb_set_ui(t, 2);
    arb_mul_si(t, t, degree_ + 2, p);
    arb_add(q, q, t, p);
  }
  void aic_ball(const ballset &b, long, long p, arb_ptr q, arb_ptr t) { information_ball(b, p, q, t, false); }
  void bic_ball(const ballset &b, long, long p, arb_ptr q, arb_ptr t) { information_ball(b, p, q, t, true); }
  // An exact fit's likelihood is unbounded; otherwise a logarithm has no
  // exact form here (see interval_end_exact).
  Quantity log_likelihood_exact(long) { return fmpq_is_zero(rss_.get()) ? infinity() : unavailable(); }
  Quantity aic_exact(long) { return fmpq_is_zero(rss_.get()) ? minus_infinity() : unavailable(); }
  Quantity bic_exact(long) { return fmpq_is_zero(rss_.get()) ? minus_infinity() : unavailable(); }

  // ---- each point's diagnostics: r = y - p(x) and h = w phi^T (X^T W X)^-1
  // phi; in the integers R = Y - sum v_i X^i (r = 10^-dy R) and h = W psi^T
  // H^-1 psi, free of every scale; w r^2 = 10^-(dw + 2 dy) W R^2.

  // A row's figures are asked for one after another, each from the same
  // two balls: the last row's are kept.
  void point_balls(const ballset &b, long j, long p, arb_ptr r, arb_ptr h) {
    if (j != last_point_ || p != last_point_prec_) {
      const diagnosed &d = point_at(j);
      Arb X, t;
      arb_set_fmpq(X, d.X.get(), p);
      value_ball(b, X, p, last_r_);
      arb_set_fmpq(t, d.Y.get(), p);
      arb_sub(last_r_, t, last_r_, p);
      quadratic_ball(b, X, p, last_h_);
      arb_set_fmpq(t, d.W.get(), p);
      arb_mul(last_h_, last_h_, t, p);
      last_point_ = j;
      last_point_prec_ = p;
    }
    arb_set(r, last_r_);
    arb_set(h, last_h_);
  }
  struct exact_point {
    Rat R, h, one_minus_h;
    Rat e;  // w r^2
  };
  exact_point exact_at(long j) {
    const diagnosed &d = point_at(j);
    exact_point e;
    fmpq_sub(e.R.get(), d.Y.get(), exact_value(d.X).get());
    e.h = exact_quadratic(d.X);
    fmpq_mul(e.h.get(), e.h.get(), d.W.get());
    fmpq_one(e.one_minus_h.get());
    fmpq_sub(e.one_minus_h.get(), e.one_minus_h.get(), e.h.get());
    fmpq_mul(e.e.get(), e.R.get(), e.R.get());
    fmpq_mul(e.e.get(), e.e.get(), d.W.get());
    fmpq_mul(e.e.get(), e.e.get(), to_squares_.get());
    return e;
  }

  void point_fitted_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr t) {
    arb_set_fmpq(t, point_at(j).X.get(), p);
    value_ball(b, t, p, q);
    set_rational(t, to_y_, p);
    arb_mul(q, q, t, p);
  }
  Quantity point_fitted_exact(long j) {
    Rat y = exact_value(point_at(j).X);
    fmpq_mul(y.get(), y.get(), to_y_.get());
    return rational(y);
  }
  void point_residual_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr t) {
    Arb h;
    point_balls(b, j, p, q, h);
    set_rational(t, to_y_, p);
    arb_mul(q, q, t, p);
  }
  Quantity point_residual_exact(long j) {
    Rat r = exact_at(j).R;
    fmpq_mul(r.get(), r.get(), to_y_.get());
    return rational(r);
  }
  void leverage_point_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr t) { point_balls(b, j, p, t, q); }
  Quantity leverage_point_exact(long j) { return rational(exact_at(j).h); }

  // R sqrt(W 10^-(dw + 2 dy) / (v (1 - h))), v = s^2 or, left out, s_(j)^2 =
  // (RSS - w r^2 / (1 - h)) / (dof - 1); no bounds while RSS may be 0 or 1 -
  // h may be 0
  void scaled_residual_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr t, bool left_out) {
    Arb h, v;
    point_balls(b, j, p, q, h);
    arb_sub_ui(h, h, 1, p);
    arb_neg(h, h);
    if (arb_contains_zero(&b.rss) || !arb_is_positive(h)) {
      arb_indeterminate(q);
      return;
    }
    arb_set(v, &b.rss);
    if (left_out) {
      arb_mul(t, q, q, p);
      arb_set_fmpq(v, point_at(j).W.get(), p);
      arb_mul(t, t, v, p);
      set_rational(v, to_squares_, p);
      arb_mul(t, t, v, p);
      arb_div(t, t, h, p);
      arb_sub(v, &b.rss, t, p);
      arb_div_ui(v, v, static_cast<ulong>(dof_ - 1), p);
    } else {
      arb_div_ui(v, v, static_cast<ulong>(dof_), p);
    }
    arb_mul(v, v, h, p);
    arb_set_fmpq(t, point_at(j).W.get(), p);
    arb_div(t, t, v, p);
    set_rational(v, to_squares_, p);
    arb_mul(t, t, v, p);
    if (!arb_is_positive(t)) {
      arb_indeterminate(q);
      return;
    }
    arb_sqrt(t, t, p);
    arb_mul(q, q, t, p);
  }
  Quantity scaled_residual_exact(long j, bool left_out) {
    if (fmpq_is_zero(rss_.get())) return unavailable();
    const exact_point e = exact_at(j);
    if (fmpq_sgn(e.one_minus_h.get()) <= 0) return unavailable();
    const int sign = fmpq_sgn(e.R.get());
    Rat v;
    if (left_out) {
      fmpq_div(v.get(), e.e.get(), e.one_minus_h.get());
      fmpq_sub(v.get(), rss_.get(), v.get());
      fmpq_div_fmpz(v.get(), v.get(), Int(dof_ - 1).get());
      if (fmpq_is_zero(v.get())) return sign == 0 ? unavailable() : sign > 0 ? infinity() : minus_infinity();
    } else {
      fmpq_div_fmpz(v.get(), rss_.get(), Int(dof_).get());
    }
    fmpq_mul(v.get(), v.get(), e.one_minus_h.get());
    Rat q;
    fmpq_div(q.get(), e.e.get(), v.get());
    return shifted_root(Rat(), sign < 0 ? -1 : 1, q);
  }
  void rstandard_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr t) {
    scaled_residual_ball(b, j, p, q, t, false);
  }
  Quantity rstandard_exact(long j) { return scaled_residual_exact(j, false); }
  void rstudent_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr t) { scaled_residual_ball(b, j, p, q, t, true); }
  Quantity rstudent_exact(long j) { return scaled_residual_exact(j, true); }

  // rstandard^2 h / ((1 - h) n)
  void cooks_distance_ball(const ballset &b, long j, long p, arb_ptr q, arb_ptr t) {
    scaled_residual_ball(b, j, p, q, t, false);
    if (!arb_is_finite(q)) return;
    Arb r, h;
    point_balls(b, j, p, r, h);
    arb_mul(q, q, q, p);
    arb_mul(q, q, h, p);
    arb_sub_ui(h, h, 1, p);
    arb_neg(h, h);
    arb_div(q, q, h, p);
    arb_div_ui(q, q, static_cast<ulong>(n_), p);
  }
  Quantity cooks_distance_exact(long j) {
    if (fmpq_is_zero(rss_.get())) return unavailable();
    const exact_point e = exact_at(j);
    if (fmpq_sgn(e.one_minus_h.get()) <= 0) return unavailable();
    Rat q;
    fmpq_div_fmpz(q.get(), rss_.get(), Int(dof_).get());
    fmpq_div(q.get(), e.e.get(), q.get());
    fmpq_mul(q.get(), q.get(), e.h.get());
    fmpq_div(q.get(), q.get(), e.one_minus_h.get());
    fmpq_div(q.get(), q.get(), e.one_minus_h.get());
    fmpq_div_fmpz(q.get(), q.get(), Int(n_).get());
    return rational(q);
  }

  // sum v_i X^i, p at the x whose integer is X (in units of 10^-dy).
  void value_ball(const ballset &b, const arb_t X, long p, arb_t q) const {
    arb_zero(q);
    for (slong i = n_ - 1; i >= 0; i--) {
      arb_mul(q, q, X, p);
      arb_add(q, q, b.v + i, p);
    }
  }

  // psi^T H^-1 psi, psi_i = X^i, with H^-1 = D G^-1 D: the leverage at the
  // x whose integer is X, but for its weight (and 10^-dw).
  void quadratic_ball(const ballset &b, const arb_t X, long p, arb_t q) const {
    const arb_mat_struct *inv = whole_inverse(b);
    arb_ptr psi = _arb_vec_init(n_);
    arb_t t;
    arb_init(t);
    arb_one(psi);
    for (slong i = 1; i < n_; i++) arb_mul(psi + i, psi + i - 1, X, p);
    for (slong i = 0; i < n_; i++) arb_mul_2exp_si(psi + i, psi + i, -half_bits(i));
    arb_zero(q);
    for (slong i = 0; i < n_; i++) {
      arb_dot(t, nullptr, 0, arb_mat_entry(inv, i, 0), 1, psi, 1, n_, p);
      arb_addmul(q, t, psi + i, p);
    }
    _arb_vec_clear(psi, n_);
    arb_clear(t);
  }

  // 10^ten f(X0) at the j-th point of prediction X0, f one of the two balls
  // above.
  using ball_at = void (solution::*)(const ballset &, const arb_t, long, arb_t) const;
  void prediction_ball(ball_at f, long long ten, const ballset &b, long j, long p,
                       arb_t q) const {
    arb_t x0;
    arb_init(x0);
    set_rational(x0, eval_[static_cast<std::size_t>(j)], p);
    (this->*f)(b, x0, p, q);
    set_rational(x0, power_of_ten(ten), p);
    arb_mul(q, q, x0, p);
    arb_clear(x0);
  }

  // The fitted value at the j-th point of prediction: 10^-dy sum v_i X0^i.
  void fitted_ball(const ballset &b, long j, long p, arb_t q) const {
    prediction_ball(&solution::value_ball, -dy_, b, j, p, q);
  }

  // phi^T (X^T W X)^-1 phi at the j-th point, phi = (1, x0, .., x0^K):
  // 10^dw psi^T H^-1 psi.
  void leverage_ball(const ballset &b, long j, long p, arb_t q) const {
    prediction_ball(&solution::quadratic_ball, dw_, b, j, p, q);
  }

  // sum log w_i = log product - scale log 10 (see weight_product), into q.
  void log_weights(long p, arb_ptr q) const {
    if (fmpz_is_one(weights_.product.get()) && weights_.scale == 0) {
      arb_zero(q);
      return;
    }
    Arb t;
    arb_log_fmpz(q, weights_.product.get(), p);
    arb_log_ui(t, 10, p);
    arb_mul_si(t, t, weights_.scale, p);
    arb_sub(q, q, t, p);
  }

  // The t quantile of the prediction interval, enclosed at precision p.
  void t_quantile(long p, arb_t out) {
    if (!t_started_) {
      arf_init(&t_lo_);
      arf_init(&t_hi_);
      t_started_ = true;
    }
    arb_t tail;
    arb_init(tail);
    set_rational(tail, tail_, p);
    t_quantile_bracket(dof_, tail, p, &t_lo_, &t_hi_);
    arb_clear(tail);
    if (arf_is_inf(&t_hi_)) {
      arb_indeterminate(out);
      return;
    }
    arb_set_interval_arf(out, &t_lo_, &t_hi_, p);
  }

  // The score and its standard error, exactly, from the exact terms (see
  // exact_terms), e_i there in units of 10^-(dw + 2 dy). A residual of
  // exactly 0 makes every e_i 0 with no pass: at a degree scored no point's
  // leverage is 1 (see choose_degree).
  Quantity exact_cross_validation(What what) {
    if (fmpq_is_zero(rss_.get())) return what == What::CrossValidation ? rational(Rat()) : root_of(Rat());
    Rat sum, squares, t;
    if (!loo_->exact(degree_, &sum, &squares)) return unavailable();
    const long N = loo_->points();
    fmpq_mul(sum.get(), sum.get(), to_squares_.get());
    fmpq_mul(squares.get(), squares.get(), to_squares_.get());
    fmpq_mul(squares.get(), squares.get(), to_squares_.get());
    fmpq_div_fmpz(sum.get(), sum.get(), Int(N).get());
    if (what == What::CrossValidation) return rational(sum);
    fmpq_mul(t.get(), sum.get(), sum.get());
    fmpq_mul_fmpz(t.get(), t.get(), Int(N).get());
    fmpq_sub(squares.get(), squares.get(), t.get());
    fmpq_div_fmpz(squares.get(), squares.get(), Int(N * (N - 1)).get());
    return root_of(squares);
  }

  void invert_exactly() {
    if (inverted_) return;
    if (progress_) progress_("inverting the normal matrix exactly", -1);
    fmpz_mat_init(inv_, n_, n_);
    fmpz_mat_inv(inv_, inv_den_.get(), hankel());
    inverted_ = true;
  }

  // sum v_i X^i exactly (see value_ball).
  Rat exact_value(const Rat &X) {
    solve_exactly();
    Rat y;
    for (long i = n_ - 1; i >= 0; i--) {
      fmpq_mul(y.get(), y.get(), X.get());
      fmpq_add(y.get(), y.get(), v_[static_cast<std::size_t>(i)].get());
    }
    return y;
  }

  // psi^T H^-1 psi exactly (see quadratic_ball).
  Rat exact_quadratic(const Rat &X) {
    invert_exactly();
    std::vector<Rat> psi(static_cast<std::size_t>(n_));
    fmpq_one(psi[0].get());
    for (long i = 1; i < n_; i++)
      fmpq_mul(psi[static_cast<std::size_t>(i)].get(), psi[static_cast<std::size_t>(i - 1)].get(), X.get());
    Rat q, t;
    for (long i = 0; i < n_; i++)
      for (long k = 0; k < n_; k++) {
        fmpq_mul_fmpz(t.get(), psi[static_cast<std::size_t>(i)].get(), fmpz_mat_entry(inv_, i, k));
        fmpq_mul(t.get(), t.get(), psi[static_cast<std::size_t>(k)].get());
        fmpq_add(q.get(), q.get(), t.get());
      }
    fmpq_div_fmpz(q.get(), q.get(), inv_den_.get());
    return q;
  }

  // The fitted value at the j-th point of prediction, exactly.
  Rat exact_fitted(long j) {
    Rat y = exact_value(eval_[static_cast<std::size_t>(j)]);
    fmpq_mul(y.get(), y.get(), to_y_.get());
    return y;
  }

  void solve_exactly() {
    if (solved_) return;
    if (progress_) progress_("solving exactly", -1);
    fmpz_mat_t rhs, v;
    fmpz_mat_init(rhs, n_, 1);
    fmpz_mat_init(v, n_, 1);
    for (long i = 0; i < n_; i++) fmpz_set(fmpz_mat_entry(rhs, i, 0), T_[static_cast<std::size_t>(i)].get());
    Int den;
    // H is positive definite when there are at least n distinct x: the
    // solve cannot fail.
    fmpz_mat_solve(v, den.get(), hankel(), rhs);
    v_.assign(static_cast<std::size_t>(n_), Rat());
    fmpq_set_fmpz_frac(rss_.get(), wyy_.get(), Int(1).get());
    Rat t;
    for (long j = 0; j < n_; j++) {
      fmpq_set_fmpz_frac(v_[static_cast<std::size_t>(j)].get(), fmpz_mat_entry(v, j, 0), den.get());
      fmpq_mul_fmpz(t.get(), v_[static_cast<std::size_t>(j)].get(), T_[static_cast<std::size_t>(j)].get());
      fmpq_sub(rss_.get(), rss_.get(), t.get());
    }
    fmpq_mul(rss_.get(), rss_.get(), to_squares_.get());
    fmpz_mat_clear(rhs);
    fmpz_mat_clear(v);
    solved_ = true;
  }

  long n_;
  long long dx_, dy_, dw_;
  long degree_, dof_;
  // H = [S_(i+j)], made where an exact solve or a small inverse asks for it:
  // n^2 copies of the largest integers, 40 MB at degree 200, that the balls
  // do not need
  std::vector<Int> S_;
  fmpz_mat_t H_;
  bool hankel_made_ = false;
  const fmpz_mat_struct *hankel() {
    if (!hankel_made_) {
      fmpz_mat_init(H_, n_, n_);
      for (long i = 0; i < n_; i++)
        for (long j = 0; j < n_; j++) fmpz_set(fmpz_mat_entry(H_, i, j), S_[static_cast<std::size_t>(i + j)].get());
      hankel_made_ = true;
    }
    return H_;
  }
  std::vector<Int> T_;
  Int wyy_;
  weight_product weights_;
  Rat tss_;
  std::map<long, std::unique_ptr<ballset>> balls_;
  bool solved_ = false;
  std::vector<Rat> v_;
  Rat rss_;
  bool inverted_ = false;
  fmpz_mat_t inv_;
  Int inv_den_;
  Progress progress_;
  std::vector<Rat> eval_;
  std::shared_ptr<loo_store> loo_;
  // 10^-dy and 10^-(dw + 2 dy), which every point's figures scale by
  Rat to_y_ = power_of_ten(-dy_), to_squares_ = power_of_ten(-(dw_ + 2 * dy_));
  std::map<long, bool> vanishes_;  // residual_vanishes at a precision
  std::unique_ptr<chebyshev_moments> moments_;
  // the coefficients' p-values made ahead (see tails_ahead)
  std::unique_ptr<ArbVec> tails_;
  const ballset *tails_of_ = nullptr;
  long tails_prec_ = 0;
  bool tails_tried_ = false;
  long degenerate_point_ = -1, degenerate_prec_ = 0;  // point_degenerate's last
  bool degenerate_ = false;
  std::shared_ptr<const std::vector<diagnosed>> diagnosed_;
  long last_point_ = -1, last_point_prec_ = 0;
  Arb last_r_, last_h_;
  Rat tail_;
  long most_bits_ = 1L << 16;
  bool t_rational_ = false;  // t^2 is known exactly: t_squared_
  Rat t_squared_;
  arf_struct t_lo_ = {}, t_hi_ = {};  // the t quantile's bracket so far
  bool t_started_ = false;
  unsigned threads_ = 1;
  // (last: its thread, which reads S_ and T_, is waited for before they go)
  std::future<handed_moments> ahead_;
};


const solution::rule solution::RULES[] = {
    {What::Coefficient, &solution::coefficient_ball, &solution::coefficient_exact, false, Exact::Always},
    {What::StandardError, &solution::standard_error_ball, &solution::standard_error_exact, true, Exact::Always},
    {What::ResidualSD, &solution::residual_sd_ball, &solution::residual_sd_exact, true, Exact::Always,
     "residual_sd", "residual SD", DOF},
    {What::RSquared, &solution::r_squared_ball, &solution::r_squared_exact, false, Exact::Always,
     "r_squared", "R-squared", SPREAD},
    {What::AdjustedRSquared, &solution::adjusted_r_squared_ball, &solution::adjusted_r_squared_exact, false,
     Exact::Always, "adjusted_r_squared", "adjusted R-squared", DOF | SPREAD},
    {What::RegressionSS, &solution::regression_ss_ball, &solution::regression_ss_exact, false, Exact::Always,
     "regression_ss", "regression SS", 0},
    {What::ResidualSS, &solution::residual_ss_ball, &solution::residual_ss_exact, true, Exact::Always,
     "residual_ss", "residual SS", 0},
    {What::F, &solution::f_ball, &solution::f_exact, true, Exact::Always, "f_statistic", "F", DOF | SLOPE},
    {What::FNumeratorDF, &solution::f_numerator_df_ball, &solution::f_numerator_df_exact, false, Exact::Always,
     "f_numerator_df", "F numerator DF", DOF | SLOPE, true},
    {What::FDenominatorDF, &solution::f_denominator_df_ball, &solution::f_denominator_df_exact, false,
     Exact::Always, "f_denominator_df", "F denominator DF", DOF | SLOPE, true},
    {What::FPValue, &solution::f_p_value_ball, &solution::f_p_value_exact, true, Exact::Tail, "f_p_value",
     "F p-value", DOF | SLOPE},
    {What::LogLikelihood, &solution::log_likelihood_ball, &solution::log_likelihood_exact, true, Exact::Never,
     "log_likelihood", "log-likelihood", 0},
    {What::AIC, &solution::aic_ball, &solution::aic_exact, true, Exact::Never, "aic", "AIC", 0},
    {What::BIC, &solution::bic_ball, &solution::bic_exact, true, Exact::Never, "bic", "BIC", 0},
    {What::Fitted, &solution::fitted_value_ball, &solution::fitted_exact, false, Exact::Always},
    {What::FittedSE, &solution::fitted_se_ball, &solution::fitted_se_exact, true, Exact::Always},
    {What::Lower, &solution::lower_ball, &solution::lower_exact, true, Exact::WithT},
    {What::Upper, &solution::upper_ball, &solution::upper_exact, true, Exact::WithT},
    {What::CrossValidation, &solution::cross_validation_ball, &solution::cross_validation_exact, true, Exact::Scored},
    {What::CrossValidationSE, &solution::cross_validation_se_ball, &solution::cross_validation_se_exact, true,
     Exact::Scored},
    {What::ConfidenceLower, &solution::confidence_lower_ball, &solution::confidence_lower_exact, true, Exact::WithT},
    {What::ConfidenceUpper, &solution::confidence_upper_ball, &solution::confidence_upper_exact, true, Exact::WithT},
    {What::TValue, &solution::t_value_ball, &solution::t_value_exact, true, Exact::Always},
    {What::PValue, &solution::p_value_ball, &solution::p_value_exact, true, Exact::Tail},
    {What::CoefficientLower, &solution::coefficient_lower_ball, &solution::coefficient_lower_exact, true,
     Exact::WithT},
    {What::CoefficientUpper, &solution::coefficient_upper_ball, &solution::coefficient_upper_exact, true,
     Exact::WithT},
    {What::Covariance, &solution::covariance_ball, &solution::covariance_exact, true, Exact::Always},
    {What::Correlation, &solution::correlation_ball, &solution::correlation_exact, false, Exact::Always},
    {What::PointFitted, &solution::point_fitted_ball, &solution::point_fitted_exact, false, Exact::Always},
    {What::PointResidual, &solution::point_residual_ball, &solution::point_residual_exact, true, Exact::Always},
    {What::Leverage, &solution::leverage_point_ball, &solution::leverage_point_exact, true, Exact::Always},
    {What::RStandard, &solution::rstandard_ball, &solution::rstandard_exact, true, Exact::Always},
    {What::RStudent, &solution::rstudent_ball, &solution::rstudent_exact, true, Exact::Always},
    {What::CooksDistance, &solution::cooks_distance_ball, &solution::cooks_distance_exact, true, Exact::Always},
};

// A quantity of a solution, decided on its balls; those made from the
// residual are taken exactly at once where the residual is exactly 0.
class figure_of final : public Enclosure {
 public:
  figure_of(std::shared_ptr<solution> sol, solution::What what, long j) : sol_(std::move(sol)), what_(what), j_(j) {
    can_settle = solution::rule_of(what).from_residual;
    exact_is_exact = sol_->has_exact_form(what);
    most_bits = sol_->most_bits();
  }
  bool bounds(long prec, Rat *lo, Rat *hi) const override { return sol_->bounds(what_, j_, prec, lo, hi); }
  Quantity exact() const override { return sol_->exact(what_, j_); }
  bool settled(long prec) const override { return sol_->settles(what_, j_, prec); }

 private:
  std::shared_ptr<solution> sol_;
  solution::What what_;
  long j_;
};

Quantity quantity_of(const std::shared_ptr<solution> &sol, solution::What what, long j) {
  return enclosed(std::make_shared<const figure_of>(sol, what, j));
}

// The used points as the integers of the system, with their scales.
struct scaled_points {
  std::vector<char> used;
  long points = 0;
  long long dx = 0, dy = 0, dw = 0;
  std::vector<Int> X, Y, W;
};

scaled_points scale_points(const FitData &data) {
  scaled_points s;
  s.used.assign(data.x().size(), 1);
  if (!data.w().empty())
    for (std::size_t k = 0; k < s.used.size(); k++) s.used[k] = !data.w()[k].zero();
  s.points = static_cast<long>(std::count(s.used.begin(), s.used.end(), 1));
  const bool weighted = !data.w().empty();
  std::vector<const std::vector<Decimal> *> columns = {&data.x(), &data.y()};
  if (weighted) columns.push_back(&data.w());
  const std::vector<long long> p = places(columns, s.used, data.threads);
  s.dx = p[0];
  s.dy = p[1];
  s.dw = weighted ? p[2] : 0;
  if (!weighted) columns.push_back(nullptr);  // weights of 1
  std::vector<std::vector<Int>> v = integers(columns, {s.dx, s.dy, s.dw}, s.used, data.progress, data.threads);
  s.X = std::move(v[0]);
  s.Y = std::move(v[1]);
  s.W = std::move(v[2]);
  return s;
}

// The product of W[lo, hi), in halves: each multiplication of numbers of
// like size, as fast multiplication wants.
void product_of(const std::vector<Int> &W, std::size_t lo, std::size_t hi, Int *out) {
  if (hi - lo <= 8) {
    fmpz_one(out->get());
    for (std::size_t k = lo; k < hi; k++) fmpz_mul(out->get(), out->get(), W[k].get());
    return;
  }
  Int right;
  const std::size_t mid = lo + (hi - lo) / 2;
  product_of(W, lo, mid, out);
  product_of(W, mid, hi, &right);
  fmpz_mul(out->get(), out->get(), right.get());
}

// product / 10^scale in lowest terms.
void lowest_terms(Int *product, long long *scale) {
  if (*scale == 0 || fmpz_is_zero(product->get())) return;
  Int ten(10), rest;
  const slong twos = static_cast<slong>(fmpz_val2(product->get()));
  if (twos == 0) return;  // odd: no factor 10
  const slong tens = fmpz_remove(rest.get(), product->get(), ten.get());
  const long long drop = std::min<long long>(tens, *scale);
  fmpz_set(product->get(), rest.get());
  if (tens > drop) {
    Int back;
    fmpz_pow_ui(back.get(), ten.get(), static_cast<ulong>(tens - drop));
    fmpz_mul(product->get(), product->get(), back.get());
  }
  *scale -= drop;
}

// The weights' product of scaled points, as PointSums keeps it.
solution::weight_product weights_of(const scaled_points &s) {
  solution::weight_product w;
  if (s.dw == 0 && std::all_of(s.W.begin(), s.W.end(), [](const Int &v) { return fmpz_is_one(v.get()); })) return w;
  product_of(s.W, 0, s.W.size(), &w.product);
  w.scale = s.dw * s.points;
  lowest_terms(&w.product, &w.scale);
  return w;
}

// Bounds of a quantity at a precision, exact ones where it is known
// exactly; false where the precision gives none or it is not available.
bool bounds_at(const Quantity &q, long prec, Rat *lo, Rat *hi) {
  if (!q.available || q.infinite) return false;
  if (q.enclosure) {
    if (!q.enclosure->can_settle || !q.enclosure->settled(prec)) return q.enclosure->bounds(prec, lo, hi);
    return bounds_at(q.enclosure->exact(), prec, lo, hi);
  }
  if (!q.root) {
    *lo = *hi = q.value;
    return true;
  }
  Arb r, offset;
  arb_set_fmpq(r, q.value.get(), prec);
  arb_sqrtpos(r, r, prec);
  if (q.sign != 0) {
    if (q.sign < 0) arb_neg(r, r);
    arb_set_fmpq(offset, q.offset.get(), prec);
    arb_add(r, r, offset, prec);
  }
  ball_ends(r, prec, lo, hi);
  return true;
}

// Whether a <= b + c (c not available: 0), on bounds at rising precision.
// Values the balls cannot part even at the highest count as a <= b + c:
// they are then equal, or nearer than any printed digit could show.
bool at_most(const Quantity &a, const Quantity &b, const Quantity &c) {
  for (long prec = 128; prec <= (1L << 16); prec *= 2) {
    Rat alo, ahi, blo, bhi, clo, chi;
    if (!bounds_at(a, prec, &alo, &ahi) || !bounds_at(b, prec, &blo, &bhi)) continue;
    if (c.available && !bounds_at(c, prec, &clo, &chi)) continue;
    fmpq_add(blo.get(), blo.get(), clo.get());
    fmpq_add(bhi.get(), bhi.get(), chi.get());
    if (fmpq_cmp(ahi.get(), blo.get()) <= 0) return true;
    if (fmpq_cmp(alo.get(), bhi.get()) > 0) return false;
  }
  return true;
}

// The quantities of a fit of `degree` from its solution (fit->points and
// fit->dof set), with the predictions data asks for.
void fill_fit(const std::shared_ptr<solution> &sol, const FitData &data, long degree, ExactFit *fit) {
  sol->use_threads(data.threads);
  sol->moments_ahead();
  const long n = degree + 1;
  auto quantity = [&sol](solution::What what, long j) { return quantity_of(sol, what, j); };
  using What = solution::What;
  fit->coefficients.reserve(static_cast<std::size_t>(n));
  for (long j = 0; j < n; j++) fit->coefficients.push_back(quantity(What::Coefficient, j));
  const bool has[] = {fit->dof > 0, degree > 0, !fmpq_is_zero(sol->tss().get())};
  for (const solution::rule &rule : solution::RULES) {
    if (rule.name == nullptr) continue;
    bool available = true;
    for (unsigned k = 0; k < 3; k++) available = available && (!(rule.needs & (1u << k)) || has[k]);
    // A count is known as it is: no enclosure, and no exact solve to ask it.
    const Quantity value = !available ? unavailable() : rule.count ? sol->exact_count(rule.what) : quantity(rule.what, 0);
    fit->statistics.push_back({rule.name, rule.label, value, rule.count});
  }
  // outside every interval: 1 - level
  Rat tail = decimal_value(data.level);
  fmpq_neg(tail.get(), tail.get());
  fmpq_add_si(tail.get(), tail.get(), 1);
  sol->set_level(tail);
  const auto each = [&](What what, std::vector<Quantity> *out) {
    out->reserve(static_cast<std::size_t>(n));
    for (long j = 0; j < n; j++) out->push_back(fit->dof > 0 ? quantity(what, j) : unavailable());
  };
  each(What::StandardError, &fit->standard_errors);
  each(What::TValue, &fit->t_values);
  each(What::PValue, &fit->p_values);
  each(What::CoefficientLower, &fit->coefficient_lower);
  each(What::CoefficientUpper, &fit->coefficient_upper);
  // The upper triangles' figures, an enclosure each: tens of thousands at
  // a high degree, made in one block that each of them holds, where one
  // allocation each (and their freeing) took a tenth of the fit.
  const auto upper = static_cast<std::size_t>(n * (n + 1) / 2);
  fit->covariance.reserve(upper);
  fit->correlation.reserve(upper);
  if (fit->dof > 0) {
    auto block = std::make_shared<std::vector<figure_of>>();
    block->reserve(2 * upper);
    for (long i = 0; i < n; i++)
      for (long k = i; k < n; k++) {
        block->emplace_back(sol, What::Covariance, i * n + k);
        block->emplace_back(sol, What::Correlation, i * n + k);
      }
    for (std::size_t j = 0; j < upper; j++) {
      fit->covariance.push_back(enclosed(std::shared_ptr<const Enclosure>(block, &(*block)[2 * j])));
      fit->correlation.push_back(enclosed(std::shared_ptr<const Enclosure>(block, &(*block)[2 * j + 1])));
    }
  } else {
    fit->covariance.assign(upper, unavailable());
    fit->correlation.assign(upper, unavailable());
  }
  fit->values_at = [sol](const std::vector<double> &xs) { return sol->values_at(xs); };
  if (data.diagnose) {
    std::vector<solution::diagnosed> pts(data.x().size());
    const Rat tx = power_of_ten(sol->scale(0)), ty = power_of_ten(sol->scale(1)), tw = power_of_ten(sol->scale(2));
    Rat one;
    fmpq_one(one.get());
    for (std::size_t k = 0; k < pts.size(); k++) {
      fmpq_mul(pts[k].X.get(), decimal_value(data.x()[k]).get(), tx.get());
      fmpq_mul(pts[k].Y.get(), decimal_value(data.y()[k]).get(), ty.get());
      fmpq_mul(pts[k].W.get(), (data.w().empty() ? one : decimal_value(data.w()[k])).get(), tw.get());
    }
    sol->diagnose(std::move(pts));
    const bool has_dof = fit->dof > 0;
    const auto point = [has_dof](std::shared_ptr<solution> own) {
      return [sol = std::move(own), has_dof](std::size_t row) {
        const auto j = static_cast<long>(row);
        PointFigures f;
        f.fitted = quantity_of(sol, What::PointFitted, j);
        f.residual = quantity_of(sol, What::PointResidual, j);
        if (sol->zero_weight(j)) return f;
        f.leverage = quantity_of(sol, What::Leverage, j);
        if (!has_dof) return f;
        f.rstandard = quantity_of(sol, What::RStandard, j);
        f.cooks_distance = quantity_of(sol, What::CooksDistance, j);
        if (sol->dof() > 1) f.rstudent = quantity_of(sol, What::RStudent, j);
        return f;
      };
    };
    fit->point = point(sol);
    fit->another_point = [sol, point] { return std::function<PointFigures(std::size_t)>(point(sol->twin())); };
  }
  if (!data.eval.empty()) {
    sol->predict_at(data.eval);
    for (long j = 0; j < static_cast<long>(data.eval.size()); j++) {
      Prediction p;
      p.fitted = quantity(What::Fitted, j);
      if (fit->dof > 0) {
        p.standard_error = quantity(What::FittedSE, j);
        p.lower = quantity(What::Lower, j);
        p.upper = quantity(What::Upper, j);
        p.confidence_lower = quantity(What::ConfidenceLower, j);
        p.confidence_upper = quantity(What::ConfidenceUpper, j);
      }
      fit->predictions.push_back(p);
    }
  }
}

// The parts of a choice of degree: every degree's solution from the sums of
// all the points, each scored from one store.
struct choice_parts {
  long top = -1, points = 0, distinct = 0;
  bool lone_x = false;
  std::shared_ptr<loo_store> store;
  std::vector<std::shared_ptr<solution>> solutions;
};

// S and T the power sums up to degree top at least.
choice_parts parts_of(const std::vector<Int> &S, const std::vector<Int> &T, const Int &wyy, long points, long long dx,
                      long long dy, long long dw, const solution::weight_product &weights, long top, long distinct,
                      bool lone_x, const FitData &data, std::shared_ptr<loo_store> store) {
  choice_parts c;
  c.top = top;
  c.points = points;
  c.distinct = distinct;
  c.lone_x = lone_x;
  c.store = std::move(store);
  for (long d = 0; d <= top; d++) {
    auto sol = std::make_shared<solution>(S, T, wyy, d + 1, dx, dy, dw, d, points - d - 1, weights, data.progress);
    sol->bound_precision(data.max_bits);
    sol->cross_validate(c.store);
    c.solutions.push_back(std::move(sol));
  }
  return c;
}

// Every degree's row and the one chosen by the one-standard-error rule;
// with `fit`, the chosen degree's fit too.
DegreeChoice decide(const choice_parts &c, const FitData &data, bool fit) {
  DegreeChoice choice;
  using What = solution::What;
  for (long d = 0; d <= c.top; d++) {
    const std::shared_ptr<solution> &sol = c.solutions[static_cast<std::size_t>(d)];
    DegreeRow row;
    row.degree = static_cast<int>(d);
    row.residual_sd = quantity_of(sol, What::ResidualSD, 0);
    if (!fmpq_is_zero(sol->tss().get())) row.r_squared = quantity_of(sol, What::RSquared, 0);
    row.aic = quantity_of(sol, What::AIC, 0);
    row.bic = quantity_of(sol, What::BIC, 0);
    if (!(c.lone_x && d == c.top)) {
      row.cross_validation = quantity_of(sol, What::CrossValidation, 0);
      row.cross_validation_se = quantity_of(sol, What::CrossValidationSE, 0);
    }
    choice.rows.push_back(row);
  }
  // The one-standard-error rule: the degree of the least score, and then
  // the lowest degree whose score is within one standard error of it.
  const DegreeRow *least = nullptr;
  for (const DegreeRow &row : choice.rows) {
    if (!row.cross_validation.available) continue;
    bool lowest = true;
    for (const DegreeRow &other : choice.rows)
      if (&other != &row && other.cross_validation.available &&
          !at_most(row.cross_validation, other.cross_validation, {})) {
        lowest = false;
        break;
      }
    if (lowest) {
      least = &row;
      break;
    }
  }
  if (least != nullptr)
    for (const DegreeRow &row : choice.rows)
      if (row.cross_validation.available &&
          at_most(row.cross_validation, least->cross_validation, least->cross_validation_se)) {
        choice.chosen = row.degree;
        break;
      }
  if (fit && choice.chosen >= 0) {
    // the chosen degree's fit from its own solution: no second pass over
    // the points
    choice.fit.points = c.points;
    choice.fit.distinct = c.distinct;
    choice.fit.dof = c.points - choice.chosen - 1;
    fill_fit(c.solutions[static_cast<std::size_t>(choice.chosen)], data, choice.chosen, &choice.fit);
  }
  return choice;
}

// The highest degree scored: no degree past what the points determine,
// nor one that leaves no degree of freedom.
long top_degree(int most, long distinct, long points) { return std::min<long>({most, distinct - 1, points - 2}); }

}  // namespace

DegreeChoice choose_degree(const FitData &data, int most) {
  DegreeChoice choice;
  scaled_points s = scale_points(data);
  // counted one past the most wanted: enough to tell whether the highest
  // degree tried is the highest the points determine
  const long distinct = count_distinct(data.x(), s.used, most + 2);
  const long top = top_degree(most, distinct, s.points);
  if (top < 0) {
    choice.status = ExactFit::Status::Undetermined;
    return choice;
  }
  // At the highest degree the points can determine, a point whose x no
  // other has cannot be left out: its leverage is 1.
  bool lone_x = false;
  if (top == distinct - 1) {
    std::unordered_map<const Decimal *, long, value_hash, value_equal> count;
    for (std::size_t k = 0; k < data.x().size(); k++)
      if (s.used[k]) count[&data.x()[k]]++;
    for (const auto &c : count) lone_x = lone_x || c.second == 1;
  }
  const long n = top + 1;
  LooPlan plan;
  plan.top = top;
  plan.dx = s.dx;
  plan.dy = s.dy;
  plan.dw = s.dw;
  plan.S.resize(static_cast<std::size_t>(2 * n - 1));
  plan.T.resize(static_cast<std::size_t>(n));
  Int wyy;
  power_sums(s.X, s.Y, s.W, n, &plan.S, &plan.T, &wyy, data.progress, data.threads, data.kernel());
  const solution::weight_product weights = weights_of(s);
  auto pts = std::make_shared<system_points>();
  pts->X = std::move(s.X);
  pts->Y = std::move(s.Y);
  pts->W = std::move(s.W);
  // The points are all here: each pass two the choice needs is run on
  // them when it is asked for.
  auto basis = std::make_shared<const loo_basis>(plan.S, plan.T, top);
  auto store = std::make_shared<loo_store>(plan, s.points, s.dw + 2 * s.dy);
  store->run_with([pts, basis, width = data.word_width, threads = data.threads, progress = data.progress](const LooPlan &p) {
    return p.bits > 0 ? ball_terms(*basis, *pts, p.bits, width, threads, progress) : exact_terms(p, *pts, progress);
  });
  const choice_parts parts = parts_of(plan.S, plan.T, wyy, s.points, s.dx, s.dy, s.dw, weights, top, distinct, lone_x,
                                      data, store);
  return decide(parts, data, true);
}

ColumnSpan column_span(const std::vector<Decimal> &column, unsigned threads) {
  // A pass over a million values that waits on memory, split among threads
  // by rows; each part's first value that reaches its highest place (and
  // its lowest) is taken where it goes strictly past the parts before it,
  // so that the whole column's first is found whatever the count.
  struct part {
    long long top = 0, bottom = 0;  // the highest place, and the lowest below 0
    std::size_t widest = 0, finest = 0;
  };
  const std::size_t N = column.size();
  const unsigned count = column_threads(N, threads);
  std::vector<part> parts(count);
  std::atomic<bool> stop{false};
  run_parts(count, stop, [&](unsigned t) {
    part &p = parts[t];
    for (std::size_t k = N * t / count; k < N * (t + 1) / count; k++) {
      const Decimal &d = column[k];
      if (d.zero()) continue;
      const long long length = mantissa_digits(d);
      if (d.exp10 + length > p.top) {
        p.top = d.exp10 + length;
        p.widest = k;
      }
      if (d.exp10 < p.bottom) {
        p.bottom = d.exp10;
        p.finest = k;
      }
    }
  });
  ColumnSpan s;
  long long top = 0, bottom = 0;
  for (const part &p : parts) {
    if (p.top > top) {
      top = p.top;
      s.widest = p.widest;
    }
    if (p.bottom < bottom) {
      bottom = p.bottom;
      s.finest = p.finest;
    }
  }
  s.digits = top - bottom;
  return s;
}

long first_negative(const std::vector<Decimal> &w) {
  for (std::size_t k = 0; k < w.size(); k++)
    if (w[k].negative && !w[k].zero()) return static_cast<long>(k);
  return -1;
}

std::string canonical_text(const Decimal &d) {
  if (d.zero()) return "0";
  return std::string(d.negative ? "-" : "") + d.digits() + "e" + std::to_string(d.exp10);
}

namespace {

// The distinct x into canonical order, or only their having reached n.
void settle_distinct(PointSums *s) {
  if (s->determined || static_cast<long>(s->distinct.size()) >= s->n) {
    s->determined = true;
    s->distinct.clear();
    return;
  }
  std::sort(s->distinct.begin(), s->distinct.end(),
            [](const Decimal &a, const Decimal &b) { return canonical_text(a) < canonical_text(b); });
}

}  // namespace

PointSums point_sums(const FitData &data, long largest) {
  PointSums sums;
  sums.n = largest + 1;
  std::vector<char> used(data.x().size(), 1);
  if (!data.w().empty())
    for (std::size_t k = 0; k < used.size(); k++) used[k] = !data.w()[k].zero();
  std::unordered_set<const Decimal *, value_hash, value_equal> seen;
  for (std::size_t k = 0; k < data.x().size() && static_cast<long>(seen.size()) < sums.n; k++)
    if (used[k] && seen.insert(&data.x()[k]).second) sums.distinct.push_back(data.x()[k]);
  settle_distinct(&sums);
  const scaled_points s = scale_points(data);
  sums.points = s.points;
  sums.dx = s.dx;
  sums.dy = s.dy;
  sums.dw = s.dw;
  sums.S.resize(static_cast<std::size_t>(2 * sums.n - 1));
  sums.T.resize(static_cast<std::size_t>(sums.n));
  power_sums(s.X, s.Y, s.W, sums.n, &sums.S, &sums.T, &sums.wyy, data.progress, data.threads, data.kernel());
  solution::weight_product w = weights_of(s);
  sums.weight_product = std::move(w.product);
  sums.weight_scale = w.scale;
  return sums;
}

namespace {

// v 10^e, e >= 0.
void scale_up(Int *v, long long e) {
  if (e == 0) return;
  Int p;
  fmpz_set_ui(p.get(), 10);
  fmpz_pow_ui(p.get(), p.get(), static_cast<unsigned long>(e));
  fmpz_mul(v->get(), v->get(), p.get());
}

}  // namespace

PointSums merged(const PointSums &a, const PointSums &b) {
  PointSums m;
  m.n = a.n;
  m.points = a.points + b.points;
  // A side without points has no scales to keep.
  m.dx = std::max(a.points ? a.dx : 0, b.points ? b.dx : 0);
  m.dy = std::max(a.points ? a.dy : 0, b.points ? b.dy : 0);
  m.dw = std::max(a.points ? a.dw : 0, b.points ? b.dw : 0);
  m.S.resize(a.S.size());
  m.T.resize(a.T.size());
  for (const PointSums *side : {&a, &b}) {
    if (side->points == 0) continue;
    // S_k carries 10^(dw + k dx), T_j 10^(dw + j dx + dy), sum W Y^2 10^(dw + 2 dy).
    const long long ex = m.dx - side->dx, ey = m.dy - side->dy, ew = m.dw - side->dw;
    for (std::size_t k = 0; k < m.S.size(); k++) {
      Int v = side->S[k];
      scale_up(&v, ew + static_cast<long long>(k) * ex);
      fmpz_add(m.S[k].get(), m.S[k].get(), v.get());
    }
    for (std::size_t j = 0; j < m.T.size(); j++) {
      Int v = side->T[j];
      scale_up(&v, ew + static_cast<long long>(j) * ex + ey);
      fmpz_add(m.T[j].get(), m.T[j].get(), v.get());
    }
    Int v = side->wyy;
    scale_up(&v, ew + 2 * ey);
    fmpz_add(m.wyy.get(), m.wyy.get(), v.get());
    fmpz_mul(m.weight_product.get(), m.weight_product.get(), side->weight_product.get());
    m.weight_scale += side->weight_scale;
    m.determined = m.determined || side->determined;
    for (const Decimal &x : side->distinct) {
      if (m.determined || static_cast<long>(m.distinct.size()) >= m.n) break;
      bool known = false;
      for (const Decimal &y : m.distinct) known = known || same_value(x, y);
      if (!known) m.distinct.push_back(x);
    }
  }
  settle_distinct(&m);
  lowest_terms(&m.weight_product, &m.weight_scale);
  return m;
}

ExactFit exact_fit(const PointSums &sums, const FitData &data) {
  ExactFit fit;
  const long n = data.degree + 1;  // coefficients
  fit.points = sums.points;
  fit.distinct = sums.determined ? n : std::min<long>(static_cast<long>(sums.distinct.size()), n);
  if (fit.distinct < n) {
    fit.status = ExactFit::Status::Undetermined;
    return fit;
  }
  fit.dof = fit.points - n;
  // A lower degree's sums are the first of the largest's.
  const std::vector<Int> S(sums.S.begin(), sums.S.begin() + (2 * n - 1)), T(sums.T.begin(), sums.T.begin() + n);
  auto sol = std::make_shared<solution>(S, T, sums.wyy, n, sums.dx, sums.dy, sums.dw, data.degree, fit.dof,
                                        solution::weight_product{sums.weight_product, sums.weight_scale},
                                        data.progress);
  sol->bound_precision(data.max_bits);
  fill_fit(sol, data, data.degree, &fit);
  return fit;
}

std::vector<Statistic> statistics_unavailable() {
  std::vector<Statistic> out;
  for (const solution::rule &rule : solution::RULES)
    if (rule.name != nullptr) out.push_back({rule.name, rule.label, unavailable(), rule.count});
  return out;
}

const Quantity &ExactFit::statistic(std::string_view name) const {
  for (const Statistic &s : statistics)
    if (name == s.name) return s.value;
  std::abort();  // a name the table does not have
}

WorkExcess work_excess(const FitData &data, long degree, bool choose, long long max_digits, long max_degree) {
  WorkExcess e;
  const std::vector<Decimal> *columns[] = {&data.x(), &data.y(), &data.w()};
  for (int c = 0; c < 3; c++) {
    e.span = e.columns[static_cast<std::size_t>(c)] = column_span(*columns[c], data.threads);
    if (e.span.digits > max_digits) {
      e.what = WorkExcess::What::Column;
      e.column = c;
      return e;
    }
  }
  for (std::size_t k = 0; k < data.eval.size(); k++) {
    e.span = column_span({data.eval[k]});
    if (e.span.digits > max_digits) {
      e.what = WorkExcess::What::Prediction;
      e.index = k;
      return e;
    }
  }
  e.span = ColumnSpan();
  e.degree = choose ? std::min<long>(degree, static_cast<long>(data.x().size()) - 2) : degree;
  if (e.degree > max_degree) e.what = WorkExcess::What::Degree;
  return e;
}

ExactFit exact_fit(const FitData &data) {
  ExactFit fit;
  const long n = data.degree + 1;  // coefficients
  std::vector<char> used(data.x().size(), 1);
  if (!data.w().empty())
    for (std::size_t k = 0; k < used.size(); k++) used[k] = !data.w()[k].zero();
  fit.distinct = count_distinct(data.x(), used, n);
  if (fit.distinct < n) {
    fit.points = static_cast<long>(std::count(used.begin(), used.end(), 1));
    fit.status = ExactFit::Status::Undetermined;
    return fit;
  }
  return exact_fit(point_sums(data, data.degree), data);
}

// ---- The choice over blocks of points

namespace {

// The bytes of a piece of a choice, read line by line; any fault is
// std::invalid_argument naming what they were to be.
class byte_reader {
 public:
  byte_reader(std::string_view bytes, std::string_view mark, const char *what) : bytes_(bytes), what_(what) {
    if (bytes.substr(0, mark.size()) != mark) bad();
    at_ = mark.size();
  }

  [[noreturn]] void bad() const { throw std::invalid_argument(std::string("not the bytes of ") + what_); }

  // The next line's fields, one blank apart.
  std::vector<std::string> fields() {
    const std::size_t end = bytes_.find('\n', at_);
    if (end == std::string_view::npos) bad();
    const std::string_view l = bytes_.substr(at_, end - at_);
    at_ = end + 1;
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
      const std::size_t space = l.find(' ', from);
      out.emplace_back(l.substr(from, space == std::string_view::npos ? std::string_view::npos : space - from));
      if (space == std::string_view::npos) return out;
      from = space + 1;
    }
  }
  std::vector<std::string> fields(std::size_t count) {
    std::vector<std::string> f = fields();
    if (f.size() != count) bad();
    return f;
  }

  long long number(const std::string &t) const {
    if (t.empty() || t.size() > 18 || t.find_first_not_of("-0123456789") != std::string::npos) bad();
    std::size_t used = 0;
    const long long v = std::stoll(t, &used);
    if (used != t.size()) bad();
    return v;
  }
  void integer(const std::string &t, Int *v) const {
    if (t.empty() || fmpz_set_str(v->get(), t.c_str(), 16) != 0) bad();
  }
  // A rational in lowest terms; with `dyadic`, one whose denominator is a
  // power of two (a ball's midpoint or radius, as merges keep it).
  void rational(const std::string &t, Rat *q, bool dyadic) const {
    if (t.empty() || fmpq_set_str(q->get(), t.c_str(), 16) != 0 || !fmpq_is_canonical(q->get())) bad();
    const fmpz *den = fmpq_denref(q->get());
    if (dyadic && fmpz_bits(den) != fmpz_val2(den) + 1) bad();
  }

  void end() const {
    if (at_ != bytes_.size()) bad();
  }

 private:
  std::string_view bytes_;
  const char *what_;
  std::size_t at_ = 0;
};

std::string hex_of(const Int &v) {
  char *t = fmpz_get_str(nullptr, 16, v.get());
  std::string s(t);
  flint_free(t);
  return s;
}

std::string hex_of(const Rat &v) {
  char *t = fmpq_get_str(nullptr, 16, v.get());
  std::string s(t);
  flint_free(t);
  return s;
}

constexpr std::string_view XCOUNTS_MARK = "polyfit-xcounts 1\n", PLAN_MARK = "polyfit-looplan 1\n",
                           TERMS_MARK = "polyfit-looterms 1\n";

// A plan's shape, whoever made it: the degrees it scores, and sums for
// each.
bool plan_shape(const LooPlan &p) {
  if (p.top < -1 || p.top > (1L << 20) || p.bits < 0 || p.dx < 0 || p.dy < 0 || p.dw < 0) return false;
  const auto n = static_cast<std::size_t>(p.top + 1);
  if (p.top >= 0 && (p.S.size() != 2 * n - 1 || p.T.size() != n)) return false;
  if (p.bits > 0 && !p.exact.empty()) return false;
  for (const long d : p.exact)
    if (d < 0 || d > p.top) return false;
  return true;
}

}  // namespace

XCounts x_counts(const FitData &block, int most) {
  XCounts c;
  c.most = most;
  const long cap = static_cast<long>(most) + 2;
  if (cap <= 0) {
    c.many = true;
    return c;
  }
  const std::vector<Decimal> &x = block.x(), &w = block.w();
  std::unordered_map<const Decimal *, char, value_hash, value_equal> seen;
  for (std::size_t k = 0; k < x.size(); k++) {
    if (!w.empty() && w[k].zero()) continue;
    const auto [at, fresh] = seen.emplace(&x[k], 0);
    if (!fresh) {
      at->second = 1;
    } else if (static_cast<long>(seen.size()) >= cap) {
      c.many = true;
      return c;
    }
  }
  std::vector<std::pair<std::string, const Decimal *>> order;
  for (const auto &e : seen) order.emplace_back(canonical_text(*e.first), e.first);
  std::sort(order.begin(), order.end());
  for (const auto &e : order) {
    c.xs.push_back(*e.second);
    c.repeated.push_back(seen[e.second]);
  }
  return c;
}

XCounts merged(const XCounts &a, const XCounts &b) {
  if (a.most != b.most) throw std::invalid_argument("x counts for the largest degrees " + std::to_string(a.most) +
                                                    " and " + std::to_string(b.most) + " do not merge");
  XCounts m;
  m.most = a.most;
  m.many = a.many || b.many;
  if (m.many) return m;
  // both in canonical order: one pass, as a merge of sorted lists
  std::size_t i = 0, j = 0;
  while (i < a.xs.size() || j < b.xs.size()) {
    const int order = i == a.xs.size()   ? 1
                      : j == b.xs.size() ? -1
                                         : canonical_text(a.xs[i]).compare(canonical_text(b.xs[j]));
    if (order < 0) {
      m.xs.push_back(a.xs[i]);
      m.repeated.push_back(a.repeated[i++]);
    } else if (order > 0) {
      m.xs.push_back(b.xs[j]);
      m.repeated.push_back(b.repeated[j++]);
    } else {
      m.xs.push_back(a.xs[i]);
      m.repeated.push_back(1);
      i++;
      j++;
    }
  }
  if (static_cast<long>(m.xs.size()) >= static_cast<long>(m.most) + 2) {
    m.many = true;
    m.xs.clear();
    m.repeated.clear();
  }
  return m;
}

std::string to_bytes(const XCounts &c) {
  std::string out(XCOUNTS_MARK);
  out += std::to_string(c.most) + " " + (c.many ? "1" : "0") + " " + std::to_string(c.xs.size()) + "\n";
  for (std::size_t k = 0; k < c.xs.size(); k++) out += canonical_text(c.xs[k]) + (c.repeated[k] ? " 2\n" : " 1\n");
  return out;
}

XCounts x_counts_from_bytes(std::string_view bytes) {
  byte_reader in(bytes, XCOUNTS_MARK, "x counts");
  const std::vector<std::string> head = in.fields(3);
  XCounts c;
  const long long most = in.number(head[0]), many = in.number(head[1]), count = in.number(head[2]);
  if (most < -2 || most > (1 << 20) || (many != 0 && many != 1) || count < 0 || count >= most + 2 ||
      (many == 1 && count != 0))
    in.bad();
  c.most = static_cast<int>(most);
  c.many = many == 1;
  std::string last;
  for (long long k = 0; k < count; k++) {
    const std::vector<std::string> f = in.fields(2);
    Decimal x;
    if (!parse_decimal(f[0], &x) || canonical_text(x) != f[0] || (k > 0 && !(last < f[0])) ||
        (f[1] != "1" && f[1] != "2"))
      in.bad();
    last = f[0];
    c.xs.push_back(x);
    c.repeated.push_back(f[1] == "2" ? 1 : 0);
  }
  in.end();
  return c;
}

std::string to_bytes(const LooPlan &p) {
  std::string out(PLAN_MARK);
  out += std::to_string(p.top) + " " + std::to_string(p.dx) + " " + std::to_string(p.dy) + " " +
         std::to_string(p.dw) + " " + std::to_string(p.bits) + " " + std::to_string(p.exact.size()) + "\n";
  for (const Int &v : p.S) out += hex_of(v) + "\n";
  for (const Int &v : p.T) out += hex_of(v) + "\n";
  for (std::size_t k = 0; k < p.exact.size(); k++) out += (k > 0 ? " " : "") + std::to_string(p.exact[k]);
  return out + "\n";
}

LooPlan loo_plan_from_bytes(std::string_view bytes) {
  byte_reader in(bytes, PLAN_MARK, "a plan of leave-one-out terms");
  const std::vector<std::string> head = in.fields(6);
  LooPlan p;
  p.top = static_cast<long>(in.number(head[0]));
  p.dx = in.number(head[1]);
  p.dy = in.number(head[2]);
  p.dw = in.number(head[3]);
  p.bits = static_cast<long>(in.number(head[4]));
  const long long exact = in.number(head[5]);
  if (p.top < -1 || p.top > (1L << 20) || exact < 0 || exact > p.top + 1) in.bad();
  const auto n = static_cast<std::size_t>(p.top + 1);
  p.S.resize(p.top >= 0 ? 2 * n - 1 : 0);
  p.T.resize(n);
  for (Int &v : p.S) in.integer(in.fields(1)[0], &v);
  for (Int &v : p.T) in.integer(in.fields(1)[0], &v);
  const std::vector<std::string> f = in.fields();
  if (exact == 0 ? !(f.size() == 1 && f[0].empty()) : static_cast<long long>(f.size()) != exact) in.bad();
  for (long long k = 0; k < exact; k++) p.exact.push_back(static_cast<long>(in.number(f[static_cast<std::size_t>(k)])));
  in.end();
  if (!plan_shape(p)) in.bad();
  return p;
}

LooTerms loo_terms(const FitData &block, const LooPlan &plan) {
  if (!plan_shape(plan)) throw std::invalid_argument("not a plan of leave-one-out terms");
  LooTerms out;
  out.top = plan.top;
  out.bits = plan.bits;
  if (plan.top < 0) return out;
  std::vector<char> used(block.x().size(), 1);
  const bool weighted = !block.w().empty();
  if (weighted)
    for (std::size_t k = 0; k < used.size(); k++) used[k] = !block.w()[k].zero();
  std::vector<const std::vector<Decimal> *> columns = {&block.x(), &block.y()};
  if (weighted) columns.push_back(&block.w());
  // each value whole at the scales of all the points, which are at least
  // the block's own
  const std::vector<long long> own = places(columns, used, block.threads);
  const long long scales[] = {plan.dx, plan.dy, plan.dw};
  for (std::size_t c = 0; c < own.size(); c++)
    if (own[c] > scales[c]) throw std::invalid_argument("a block with finer digits than the plan's sums hold: not one of their points");
  if (!weighted) columns.push_back(nullptr);
  std::vector<std::vector<Int>> v = integers(columns, {plan.dx, plan.dy, plan.dw}, used, block.progress, block.threads);
  system_points pts;
  pts.X = std::move(v[0]);
  pts.Y = std::move(v[1]);
  pts.W = std::move(v[2]);
  if (!weighted && plan.dw != 0) {
    // weights of 1 at the others' scale
    Int ten(10), one;
    fmpz_pow_ui(one.get(), ten.get(), static_cast<ulong>(plan.dw));
    for (Int &w : pts.W) w = one;
  }
  if (plan.bits > 0)
    return ball_terms(loo_basis(plan.S, plan.T, plan.top), pts, plan.bits, block.word_width, block.threads,
                      block.progress);
  return exact_terms(plan, pts, block.progress);
}

LooTerms merged(const LooTerms &a, const LooTerms &b) {
  if (a.top != b.top || a.bits != b.bits || a.degrees != b.degrees || a.sum.size() != a.degrees.size() ||
      b.sum.size() != b.degrees.size())
    throw std::invalid_argument("leave-one-out terms of two plans do not merge");
  LooTerms m = a;
  m.points = a.points + b.points;
  for (std::size_t k = 0; k < m.degrees.size(); k++) {
    fmpq_add(m.sum[k].get(), m.sum[k].get(), b.sum[k].get());
    fmpq_add(m.sum_rad[k].get(), m.sum_rad[k].get(), b.sum_rad[k].get());
    fmpq_add(m.squares[k].get(), m.squares[k].get(), b.squares[k].get());
    fmpq_add(m.squares_rad[k].get(), m.squares_rad[k].get(), b.squares_rad[k].get());
    m.bad[k] = m.bad[k] || b.bad[k];
  }
  return m;
}

std::string to_bytes(const LooTerms &t) {
  std::string out(TERMS_MARK);
  out += std::to_string(t.top) + " " + std::to_string(t.bits) + " " + std::to_string(t.points) + " " +
         std::to_string(t.degrees.size()) + "\n";
  for (std::size_t k = 0; k < t.degrees.size(); k++)
    out += std::to_string(t.degrees[k]) + " " + (t.bad[k] ? "1" : "0") + " " + hex_of(t.sum[k]) + " " +
           hex_of(t.sum_rad[k]) + " " + hex_of(t.squares[k]) + " " + hex_of(t.squares_rad[k]) + "\n";
  return out;
}

LooTerms loo_terms_from_bytes(std::string_view bytes) {
  byte_reader in(bytes, TERMS_MARK, "leave-one-out terms");
  const std::vector<std::string> head = in.fields(4);
  LooTerms t;
  t.top = static_cast<long>(in.number(head[0]));
  t.bits = static_cast<long>(in.number(head[1]));
  t.points = static_cast<long>(in.number(head[2]));
  const long long count = in.number(head[3]);
  if (t.top < -1 || t.top > (1L << 20) || t.bits < 0 || t.points < 0 || count < 0 || count > t.top + 1) in.bad();
  for (long long k = 0; k < count; k++) {
    const std::vector<std::string> f = in.fields(6);
    const long long d = in.number(f[0]);
    if (d < 0 || d > t.top || (f[1] != "0" && f[1] != "1")) in.bad();
    t.degrees.push_back(static_cast<long>(d));
    t.bad.push_back(f[1] == "1" ? 1 : 0);
    // an exact pass's sums are any rationals, with no radius
    Rat q[4];
    for (int j = 0; j < 4; j++) in.rational(f[static_cast<std::size_t>(2 + j)], &q[j], t.bits > 0);
    if (fmpq_sgn(q[1].get()) < 0 || fmpq_sgn(q[3].get()) < 0 ||
        (t.bits == 0 && (!fmpq_is_zero(q[1].get()) || !fmpq_is_zero(q[3].get()))))
      in.bad();
    t.sum.push_back(q[0]);
    t.sum_rad.push_back(q[1]);
    t.squares.push_back(q[2]);
    t.squares_rad.push_back(q[3]);
  }
  in.end();
  return t;
}

struct ChoiceFinish::Impl {
  FitData data;  // the options alone
  int digits = 0;
  bool undetermined = false, done = false;
  choice_parts parts;
  std::optional<DegreeChoice> made;
};

ChoiceFinish::ChoiceFinish(const PointSums &sums, const XCounts &counts, const FitData &data, int digits)
    : impl_(std::make_unique<Impl>()) {
  Impl &f = *impl_;
  f.data = data;
  f.data.columns(nullptr, nullptr, nullptr);
  f.data.diagnose = false;
  f.digits = digits;
  const int most = counts.most;
  // as choose_degree counts them: one past the most wanted
  const long distinct = counts.many ? static_cast<long>(most) + 2 : static_cast<long>(counts.xs.size());
  const long top = top_degree(most, distinct, sums.points);
  if (top < 0) {
    f.undetermined = true;
    return;
  }
  if (sums.n < top + 1) throw std::invalid_argument("sums for degrees up to " + std::to_string(sums.n - 1) +
                                                    ", not the " + std::to_string(top) + " of the choice");
  bool lone_x = false;
  if (top == distinct - 1)
    for (const char r : counts.repeated) lone_x = lone_x || r == 0;
  const auto n = static_cast<std::size_t>(top + 1);
  LooPlan plan;
  plan.top = top;
  plan.dx = sums.dx;
  plan.dy = sums.dy;
  plan.dw = sums.dw;
  // a lower degree's sums are the first of the largest's
  plan.S.assign(sums.S.begin(), sums.S.begin() + static_cast<long>(2 * n - 1));
  plan.T.assign(sums.T.begin(), sums.T.begin() + static_cast<long>(n));
  auto store = std::make_shared<loo_store>(plan, sums.points, sums.dw + 2 * sums.dy);
  f.parts = parts_of(plan.S, plan.T, sums.wyy, sums.points, sums.dx, sums.dy, sums.dw,
                     solution::weight_product{sums.weight_product, sums.weight_scale}, top, distinct, lone_x, f.data,
                     std::move(store));
}

ChoiceFinish::~ChoiceFinish() = default;

std::optional<LooPlan> ChoiceFinish::next() {
  Impl &f = *impl_;
  if (f.undetermined || f.done || f.made) return std::nullopt;
  try {
    // Everything choose_degree would decide from the scores, decided
    // here: the rule's comparisons, and each text a report may print.
    const DegreeChoice c = decide(f.parts, f.data, false);
    for (const DegreeRow &row : c.rows)
      for (const Quantity *q : {&row.cross_validation, &row.cross_validation_se}) {
        if (!q->available) continue;
        shortest_text(*q);
        for (int d = 1; d <= f.digits; d++) digits_text(*q, d);
      }
  } catch (const loo_needed &needed) {
    return needed.plan;
  }
  f.done = true;
  return std::nullopt;
}

void ChoiceFinish::add(const LooTerms &terms) {
  if (impl_->undetermined) return;
  impl_->parts.store->add(terms);
}

DegreeChoice ChoiceFinish::choice(std::function<LooTerms(const LooPlan &)> more) {
  Impl &f = *impl_;
  if (f.made) return *f.made;
  if (f.undetermined) {
    DegreeChoice c;
    c.status = ExactFit::Status::Undetermined;
    return c;
  }
  if (more) f.parts.store->run_with(std::move(more));
  else if (!f.done) throw std::logic_error("the choice of degree still needs a pass of leave-one-out terms");
  else f.parts.store->settle();
  f.made = decide(f.parts, f.data, true);
  return *f.made;
}
