// The exact fit, in integers. Each column is scaled by a power of ten that
// makes all its values whole (x_k = X_k / 10^dx, and so for y and w). With
// S_n = sum W_k X_k^n and T_i = sum W_k X_k^i Y_k, the normal equations
// sum_j A_ij a_j = b_i, A_ij = 10^-(dw + dx(i+j)) S_(i+j), become the integer
// Hankel system sum_j S_(i+j) v_j = T_i for v_j = a_j 10^(dy - dx j), which
// FLINT solves exactly. The sums of squares follow from the same integers:
// in units of 10^-(dw + 2 dy), RSS = sum W Y^2 - sum_j v_j T_j and TSS =
// sum W Y^2 - T_0^2 / S_0.
#include "exact/fit.h"

#include <arb_mat.h>
#include <flint/fmpz_mat.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>

namespace {

// The integer digits * 10^(exp10 + scale) of a decimal whose exponent plus
// scale is not negative.
void scaled_integer(const Decimal &d, long long scale, Int *out) {
  if (d.digits.empty()) {
    fmpz_zero(out->get());
    return;
  }
  fmpz_set_str(out->get(), d.digits.c_str(), 10);
  const long long e = d.exp10 + scale;
  if (e > 0) {
    Int ten;
    fmpz_set_ui(ten.get(), 10);
    fmpz_pow_ui(ten.get(), ten.get(), static_cast<unsigned long>(e));
    fmpz_mul(out->get(), out->get(), ten.get());
  }
  if (d.negative) fmpz_neg(out->get(), out->get());
}

// The decimal places that make every value of a column whole.
long long places(const std::vector<Decimal> &column) {
  long long p = 0;
  for (const Decimal &d : column)
    if (!d.digits.empty()) p = std::max(p, -d.exp10);
  return p;
}

std::vector<Int> integers(const std::vector<Decimal> &column, long long scale) {
  std::vector<Int> v(column.size());
  for (std::size_t k = 0; k < column.size(); k++) scaled_integer(column[k], scale, &v[k]);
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

long count_distinct(const std::vector<Decimal> &x, const std::vector<bool> &used) {
  std::vector<const Decimal *> v;
  for (std::size_t k = 0; k < x.size(); k++)
    if (used[k]) v.push_back(&x[k]);
  auto less = [](const Decimal *a, const Decimal *b) {
    // zeros first, of either sign; then by sign, exponent and digits (an
    // order of texts, not of values: only equal values need be adjacent)
    if (a->digits.empty() || b->digits.empty()) return a->digits.empty() && !b->digits.empty();
    if (a->negative != b->negative) return a->negative;
    if (a->exp10 != b->exp10) return a->exp10 < b->exp10;
    return a->digits < b->digits;
  };
  std::sort(v.begin(), v.end(), less);
  long n = 0;
  for (std::size_t k = 0; k < v.size(); k++)
    if (k == 0 || !same_value(*v[k - 1], *v[k])) n++;
  return n;
}

// The standard errors: sqrt(s^2 10^(dw + 2 dx j) [H^-1]_jj). The exact
// inverse of H has entries of about n times the bits of H's and costs far
// more than the fit itself, so its diagonal is enclosed in balls (Arb) at the
// precision the digits need; only a value on a rounding boundary asks for
// the exact inverse.
struct inverse_diagonal {
  fmpz_mat_t H;
  Rat s2;
  long long dw = 0, dx = 0;
  // The enclosures of G^-1 had so far, by precision: every standard error
  // asks for the same ones in turn. A null entry: too few bits for any.
  std::map<long, std::unique_ptr<arb_mat_struct, void (*)(arb_mat_struct *)>> inverses;
  bool exact_done = false;
  fmpz_mat_t exact_inv;
  Int exact_den;

  inverse_diagonal(const fmpz_mat_t h, long n) {
    fmpz_mat_init_set(H, h);
    fmpz_mat_init(exact_inv, n, n);
  }
  ~inverse_diagonal() {
    fmpz_mat_clear(H);
    fmpz_mat_clear(exact_inv);
  }
  inverse_diagonal(const inverse_diagonal &) = delete;
  inverse_diagonal &operator=(const inverse_diagonal &) = delete;

  slong half_bits(slong i) const {
    return static_cast<slong>(fmpz_bits(fmpz_mat_entry(H, i, i)) / 2);
  }

  // s^2 10^(dw + 2 dx j), the factor of [H^-1]_jj in the variance.
  Rat factor(long j) const {
    Rat f;
    fmpq_mul(f.get(), s2.get(), power_of_ten(dw + 2 * dx * j).get());
    return f;
  }

  bool bounds(long j, long p, Rat *lo, Rat *hi) {
    auto found = inverses.find(p);
    if (found == inverses.end()) {
      // G = D H D with D_i = 2^-e_i, e_i about half the bits of H_ii: unit
      // diagonal, so that the balls need the precision of the problem's own
      // condition, not of the powers of ten that made H whole. Exact: the
      // scale is a power of two, and [H^-1]_jj = D_j^2 [G^-1]_jj.
      const slong rows = fmpz_mat_nrows(H);
      arb_mat_t G;
      arb_mat_init(G, rows, rows);
      arb_mat_set_fmpz_mat(G, H);
      for (slong i = 0; i < rows; i++)
        for (slong k = 0; k < rows; k++)
          arb_mul_2exp_si(arb_mat_entry(G, i, k), arb_mat_entry(G, i, k), -(half_bits(i) + half_bits(k)));
      std::unique_ptr<arb_mat_struct, void (*)(arb_mat_struct *)> inv(new arb_mat_struct, [](arb_mat_struct *m) {
        arb_mat_clear(m);
        delete m;
      });
      arb_mat_init(inv.get(), rows, rows);
      if (arb_mat_spd_inv(inv.get(), G, p) == 0) inv.reset();
      arb_mat_clear(G);
      found = inverses.emplace(p, std::move(inv)).first;
    }
    if (!found->second) return false;
    const arb_mat_struct *inv = found->second.get();
    arb_t v, f;
    arb_init(v);
    arb_init(f);
    arb_set_fmpq(f, factor(j).get(), p);
    arb_mul_2exp_si(f, f, -2 * half_bits(j));
    arb_mul(v, arb_mat_entry(inv, j, j), f, p);
    arb_sqrtpos(v, v, p);
    arf_t end;
    arf_init(end);
    arb_get_lbound_arf(end, v, p);
    arf_get_fmpq(lo->get(), end);
    arb_get_ubound_arf(end, v, p);
    arf_get_fmpq(hi->get(), end);
    const bool finite = arb_is_finite(v);
    arf_clear(end);
    arb_clear(v);
    arb_clear(f);
    return finite;
  }

  Quantity exact(long j) {
    if (!exact_done) {
      fmpz_mat_inv(exact_inv, exact_den.get(), H);
      exact_done = true;
    }
    Rat var;
    fmpq_set_fmpz_frac(var.get(), fmpz_mat_entry(exact_inv, j, j), exact_den.get());
    fmpq_mul(var.get(), var.get(), factor(j).get());
    return root_of(var);
  }
};

}  // namespace

ExactFit exact_fit(const FitData &data) {
  ExactFit fit;
  const long n = data.degree + 1;  // coefficients
  std::vector<bool> used(data.x.size(), true);
  std::vector<Decimal> w = data.w;
  if (w.empty()) {
    Decimal one;
    one.digits = "1";
    w.assign(data.x.size(), one);
  }
  for (std::size_t k = 0; k < w.size(); k++) used[k] = !w[k].digits.empty();
  fit.points = static_cast<long>(std::count(used.begin(), used.end(), true));
  fit.distinct = count_distinct(data.x, used);
  fit.dof = fit.points - n;
  if (fit.distinct < n) {
    fit.status = ExactFit::Status::Undetermined;
    return fit;
  }

  std::vector<Decimal> xs, ys, ws;
  for (std::size_t k = 0; k < used.size(); k++)
    if (used[k]) {
      xs.push_back(data.x[k]);
      ys.push_back(data.y[k]);
      ws.push_back(w[k]);
    }
  const long long dx = places(xs), dy = places(ys), dw = places(ws);
  const std::vector<Int> X = integers(xs, dx), Y = integers(ys, dy), W = integers(ws, dw);

  // The power sums S_0 .. S_2K, the right-hand sides T_0 .. T_K and sum W Y^2.
  std::vector<Int> S(static_cast<std::size_t>(2 * n - 1)), T(static_cast<std::size_t>(n));
  Int wyy, p, q;
  for (std::size_t k = 0; k < X.size(); k++) {
    fmpz_set(p.get(), W[k].get());
    fmpz_mul(q.get(), W[k].get(), Y[k].get());
    fmpz_addmul(wyy.get(), q.get(), Y[k].get());
    for (long e = 0; e < 2 * n - 1; e++) {
      fmpz_add(S[static_cast<std::size_t>(e)].get(), S[static_cast<std::size_t>(e)].get(), p.get());
      if (e < n) fmpz_add(T[static_cast<std::size_t>(e)].get(), T[static_cast<std::size_t>(e)].get(), q.get());
      fmpz_mul(p.get(), p.get(), X[k].get());
      if (e < n) fmpz_mul(q.get(), q.get(), X[k].get());
    }
  }

  fmpz_mat_t H, rhs, v;
  fmpz_mat_init(H, n, n);
  fmpz_mat_init(rhs, n, 1);
  fmpz_mat_init(v, n, 1);
  for (long i = 0; i < n; i++) {
    for (long j = 0; j < n; j++) fmpz_set(fmpz_mat_entry(H, i, j), S[static_cast<std::size_t>(i + j)].get());
    fmpz_set(fmpz_mat_entry(rhs, i, 0), T[static_cast<std::size_t>(i)].get());
  }
  Int den;
  // H is positive definite when distinct >= n: the solve cannot fail.
  fmpz_mat_solve(v, den.get(), H, rhs);

  // a_j = v_j 10^(dx j - dy)
  std::vector<Rat> vq(static_cast<std::size_t>(n));
  for (long j = 0; j < n; j++) {
    fmpq_set_fmpz_frac(vq[static_cast<std::size_t>(j)].get(), fmpz_mat_entry(v, j, 0), den.get());
    Rat a;
    fmpq_mul(a.get(), vq[static_cast<std::size_t>(j)].get(), power_of_ten(dx * j - dy).get());
    fit.coefficients.push_back(rational(a));
  }

  // In units of 10^-(dw + 2 dy): RSS = wyy - sum v_j T_j, TSS = wyy - T_0^2 / S_0.
  Rat rss, tss, t;
  fmpq_set_fmpz_frac(rss.get(), wyy.get(), Int(1).get());
  for (long j = 0; j < n; j++) {
    fmpq_mul_fmpz(t.get(), vq[static_cast<std::size_t>(j)].get(), T[static_cast<std::size_t>(j)].get());
    fmpq_sub(rss.get(), rss.get(), t.get());
  }
  fmpq_set_fmpz_frac(tss.get(), T[0].get(), S[0].get());
  fmpq_mul_fmpz(tss.get(), tss.get(), T[0].get());
  {
    Rat all;
    fmpq_set_fmpz_frac(all.get(), wyy.get(), Int(1).get());
    fmpq_sub(tss.get(), all.get(), tss.get());
  }
  const Rat unit = power_of_ten(-(dw + 2 * dy));
  fmpq_mul(rss.get(), rss.get(), unit.get());
  fmpq_mul(tss.get(), tss.get(), unit.get());
  Rat ssr;
  fmpq_sub(ssr.get(), tss.get(), rss.get());
  fit.residual_ss = rational(rss);
  fit.regression_ss = rational(ssr);
  if (!fmpq_is_zero(tss.get())) {
    Rat r2, one;
    fmpq_div(r2.get(), rss.get(), tss.get());
    fmpq_one(one.get());
    fmpq_sub(r2.get(), one.get(), r2.get());
    fit.r_squared = rational(r2);
  }

  if (fit.dof > 0) {
    Rat s2;
    fmpq_div_fmpz(s2.get(), rss.get(), Int(fit.dof).get());
    fit.residual_sd = root_of(s2);
    // [A^-1]_jj = 10^(dw + 2 dx j) [H^-1]_jj
    auto diagonal = std::make_shared<inverse_diagonal>(H, n);
    diagonal->s2 = s2;
    diagonal->dw = dw;
    diagonal->dx = dx;
    for (long j = 0; j < n; j++) {
      auto e = std::make_shared<Enclosure>();
      e->bounds = [diagonal, j](long prec, Rat *lo, Rat *hi) { return diagonal->bounds(j, prec, lo, hi); };
      e->exact = [diagonal, j]() { return diagonal->exact(j); };
      fit.standard_errors.push_back(enclosed(e));
    }
    if (data.degree > 0 && !fmpq_is_zero(rss.get())) {
      Rat f;
      fmpq_div_fmpz(f.get(), ssr.get(), Int(data.degree).get());
      fmpq_div(f.get(), f.get(), s2.get());
      fit.f_statistic = rational(f);
    } else if (data.degree > 0 && !fmpq_is_zero(ssr.get())) {
      fit.f_statistic = infinity();  // an exact fit of data that vary
    }
  } else {
    fit.standard_errors.assign(static_cast<std::size_t>(n), unavailable());
  }
  fmpz_mat_clear(H);
  fmpz_mat_clear(rhs);
  fmpz_mat_clear(v);
  return fit;
}
