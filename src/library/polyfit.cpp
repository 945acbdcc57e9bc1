// The library's public face over the column reader and the exact fit: its
// values in standard types, its errors as one exception type.
#include "polyfit/polyfit.h"

#include <cmath>
#include <cstdlib>

#include <flint/flint.h>
#include <flint/fmpz.h>

#include "datafile/datafile.h"
#include "exact/exact.h"
#include "exact/fit.h"

namespace polyfit {

Error::Error(ErrorCode code, const std::string &what, long line, int column)
    : std::runtime_error(what), code_(code), line_(line), column_(column) {}

struct Data::Impl {
  std::vector<Decimal> x, y, w;
  long rows_missing = 0;
};

struct Figure::Impl {
  Quantity q;
};

struct Sums::Impl {
  PointSums sums;
};

namespace {

// A double as the exact decimal of the binary value it holds: M 2^E is
// M 5^-E 10^E for E < 0.
Decimal exact_decimal(double v, const char *column, std::size_t row) {
  if (!std::isfinite(v))
    throw Error(ErrorCode::BadInput, std::string(column) + "[" + std::to_string(row) + "]: not a finite number");
  Decimal d;
  if (v == 0) {
    d.negative = std::signbit(v);
    return d;
  }
  int e = 0;
  const double m = std::frexp(std::fabs(v), &e);  // |v| = m 2^e, m in [1/2, 1)
  auto M = static_cast<unsigned long long>(std::ldexp(m, 53));
  long E = e - 53;
  while ((M & 1) == 0) {
    M >>= 1;
    E++;
  }
  Int n;
  fmpz_set_ui(n.get(), M);
  long exp10 = 0;
  if (E >= 0) {
    fmpz_mul_2exp(n.get(), n.get(), static_cast<ulong>(E));
  } else {
    Int five;
    fmpz_set_ui(five.get(), 5);
    fmpz_pow_ui(five.get(), five.get(), static_cast<ulong>(-E));
    fmpz_mul(n.get(), n.get(), five.get());
    exp10 = E;
  }
  char *digits = fmpz_get_str(nullptr, 10, n.get());
  const std::string text = std::string(v < 0 ? "-" : "") + digits + "e" + std::to_string(exp10);
  flint_free(digits);
  if (!parse_decimal(text, &d)) std::abort();  // a text made to be one
  return d;
}

std::vector<Decimal> decimals(const std::vector<std::string> &texts, const char *column) {
  std::vector<Decimal> out(texts.size());
  for (std::size_t k = 0; k < texts.size(); k++)
    if (!parse_decimal(texts[k], &out[k]))
      throw Error(ErrorCode::BadInput, std::string(column) + "[" + std::to_string(k) + "]: not a number: \"" +
                                           texts[k] + "\"");
  return out;
}

void same_lengths(std::size_t x, std::size_t y, std::size_t w) {
  if (x != y || (w != 0 && w != x))
    throw Error(ErrorCode::BadInput, "the columns differ in length: x " + std::to_string(x) + ", y " +
                                         std::to_string(y) + (w != 0 ? ", w " + std::to_string(w) : ""));
}

Figure figure(const Quantity &q) { return Figure(std::make_shared<const Figure::Impl>(Figure::Impl{q})); }

}  // namespace

Data Data::from_text(std::string_view text, const TextOptions &o) {
  ReadOptions r;
  r.separator = o.separator;
  r.decimal_comma = o.decimal_comma;
  r.header = o.header > 0 ? HeaderRule::Yes : o.header < 0 ? HeaderRule::No : HeaderRule::Guess;
  r.missing = o.missing;
  r.missing_is_error = o.missing_is_error;
  std::vector<ColumnRef> wanted = {column_ref(o.x), column_ref(o.y)};
  if (!o.w.empty()) wanted.push_back(column_ref(o.w));
  Table table;
  ReadError err;
  if (!read_table(text, wanted, r, &table, &err)) throw Error(ErrorCode::BadInput, err.what, err.line, err.column);
  auto impl = std::make_shared<Impl>();
  impl->x = std::move(table.columns[0]);
  impl->y = std::move(table.columns[1]);
  if (!o.w.empty()) impl->w = std::move(table.columns[2]);
  impl->rows_missing = table.rows_missing;
  if (const long k = first_negative(impl->w); k >= 0)
    throw Error(ErrorCode::BadInput, "a weight must not be negative", table.lines[static_cast<std::size_t>(k)]);
  Data d;
  d.impl_ = impl;
  return d;
}

Data Data::from_doubles(const std::vector<double> &x, const std::vector<double> &y, const std::vector<double> &w) {
  same_lengths(x.size(), y.size(), w.size());
  auto impl = std::make_shared<Impl>();
  for (std::size_t k = 0; k < x.size(); k++) {
    impl->x.push_back(exact_decimal(x[k], "x", k));
    impl->y.push_back(exact_decimal(y[k], "y", k));
    if (!w.empty()) {
      if (w[k] < 0) throw Error(ErrorCode::BadInput, "w[" + std::to_string(k) + "]: a weight must not be negative");
      impl->w.push_back(exact_decimal(w[k], "w", k));
    }
  }
  Data d;
  d.impl_ = impl;
  return d;
}

Data Data::from_strings(const std::vector<std::string> &x, const std::vector<std::string> &y,
                        const std::vector<std::string> &w) {
  same_lengths(x.size(), y.size(), w.size());
  auto impl = std::make_shared<Impl>();
  impl->x = decimals(x, "x");
  impl->y = decimals(y, "y");
  impl->w = decimals(w, "w");
  if (const long k = first_negative(impl->w); k >= 0)
    throw Error(ErrorCode::BadInput, "w[" + std::to_string(k) + "]: a weight must not be negative");
  Data d;
  d.impl_ = impl;
  return d;
}

std::size_t Data::size() const { return impl_ ? impl_->x.size() : 0; }
long Data::rows_missing() const { return impl_ ? impl_->rows_missing : 0; }

Figure::Figure() : impl_(std::make_shared<const Impl>()) {}

bool Figure::available() const { return impl_->q.available; }
bool Figure::infinite() const { return impl_->q.available && impl_->q.infinite; }

double Figure::value() const {
  if (!impl_->q.available) return std::nan("");
  // The shortest text reads back as the correctly rounded double; past the
  // range its 17 digits read as the infinity or the zero that is nearest.
  return std::strtod(text(0).c_str(), nullptr);
}

std::string Figure::text(int digits) const {
  if (!impl_->q.available) return "";
  return digits > 0 ? digits_text(impl_->q, digits) : shortest_text(impl_->q);
}

bool Figure::rational() const {
  const Quantity &q = impl_->q;
  if (!q.available || q.infinite) return false;
  if (!q.enclosure) return !q.root;
  return q.enclosure->exact_is_exact && !q.enclosure->exact().root;
}

std::pair<std::string, std::string> Figure::exact() const {
  if (!rational()) throw Error(ErrorCode::BadInput, "the figure has no exact rational value");
  const Quantity &q = impl_->q;
  const Quantity e = q.enclosure ? q.enclosure->exact() : q;
  char *num = fmpz_get_str(nullptr, 10, fmpq_numref(e.value.get()));
  char *den = fmpz_get_str(nullptr, 10, fmpq_denref(e.value.get()));
  std::pair<std::string, std::string> out(num, den);
  flint_free(num);
  flint_free(den);
  return out;
}

namespace {

// The data as the exact fit takes them, with the x to predict at, checked
// against the bounds on the work.
FitData fit_data(const Data::Impl *d, const Options &o) {
  FitData f;
  if (d != nullptr) {
    f.x = d->x;
    f.y = d->y;
    f.w = d->w;
  }
  f.degree = o.degree;
  f.progress = o.progress;
  for (const std::string &t : o.predict_at) {
    Decimal x;
    if (!parse_decimal(t, &x)) throw Error(ErrorCode::BadInput, "predict at: not a number: \"" + t + "\"");
    f.eval.push_back(x);
  }
  if (!parse_decimal(o.level, &f.level) || f.level.negative || f.level.zero() ||
      f.level.exp10 + static_cast<long long>(f.level.digits().size()) > 0)
    throw Error(ErrorCode::BadInput, "the level must be a decimal between 0 and 1: \"" + o.level + "\"");
  if (o.degree < 0) throw Error(ErrorCode::BadInput, "the degree must be 0 or more");
  // Sums have no rows to cap a choice; they make none.
  const WorkExcess e = work_excess(f, o.degree, o.choose && d != nullptr, o.max_digits, o.max_degree);
  const std::string digits = " digits, more than the bound of " + std::to_string(o.max_digits);
  switch (e.what) {
    case WorkExcess::What::None: break;
    case WorkExcess::What::Column:
      throw Error(ErrorCode::TooLarge, std::string(1, "xyw"[e.column]) + " would be whole numbers of " +
                                           std::to_string(e.span.digits) + digits);
    case WorkExcess::What::Prediction:
      throw Error(ErrorCode::TooLarge, "an x to predict at would be a whole number of " + std::to_string(e.span.digits) + digits);
    case WorkExcess::What::Degree:
      throw Error(ErrorCode::TooLarge, "the degree " + std::to_string(e.degree) + " is more than the bound of " +
                                           std::to_string(o.max_degree));
  }
  return f;
}

// The figures of an exact fit into a Result.
void fill(const ExactFit &e, const Options &o, Result *r) {
  if (e.status == ExactFit::Status::Undetermined)
    throw Error(ErrorCode::Undetermined, "the data cannot determine a polynomial of degree " +
                                             std::to_string(r->degree) + ": " + std::to_string(e.distinct) +
                                             " distinct x with non-zero weight, " + std::to_string(r->degree + 1) +
                                             " coefficients");
  r->points = e.points;
  r->dof = e.dof;
  for (const Quantity &q : e.coefficients) r->coefficients.push_back(figure(q));
  for (const Quantity &q : e.standard_errors) r->standard_errors.push_back(figure(q));
  r->residual_sd = figure(e.residual_sd);
  r->r_squared = figure(e.r_squared);
  r->regression_ss = figure(e.regression_ss);
  r->residual_ss = figure(e.residual_ss);
  r->f_statistic = figure(e.f_statistic);
  for (std::size_t k = 0; k < e.predictions.size(); k++) {
    const ::Prediction &p = e.predictions[k];
    r->predictions.push_back({o.predict_at[k], figure(p.fitted), figure(p.standard_error), figure(p.lower),
                              figure(p.upper)});
  }
}

}  // namespace

Result fit(const Data &data, const Options &o) {
  const Data::Impl &d = data.impl();
  const FitData f = fit_data(&d, o);
  Result r;
  r.rows_missing = d.rows_missing;
  ExactFit e;
  if (o.choose) {
    DegreeChoice choice = choose_degree(f, o.degree);
    if (choice.status == ExactFit::Status::Undetermined || choice.chosen < 0)
      throw Error(ErrorCode::Undetermined, "the data cannot choose a degree: a fit with a degree of freedom left "
                                           "needs at least 2 points of non-zero weight");
    for (const ::DegreeRow &row : choice.rows)
      r.degrees.push_back({row.degree, figure(row.residual_sd), figure(row.r_squared), figure(row.aic),
                           figure(row.bic), figure(row.cross_validation), figure(row.cross_validation_se)});
    r.chosen = choice.chosen;
    e = std::move(choice.fit);
    r.degree = choice.chosen;
  } else {
    e = exact_fit(f);
    r.degree = o.degree;
  }
  fill(e, o, &r);
  return r;
}

Result fit(const Sums &sums, const Options &o) {
  if (o.choose) throw Error(ErrorCode::BadInput, "a choice of degree needs the points themselves, not their sums");
  const PointSums &s = sums.impl().sums;
  if (o.degree > s.n - 1)
    throw Error(ErrorCode::BadInput, "the sums serve degrees up to " + std::to_string(s.n - 1) + ", not " +
                                         std::to_string(o.degree));
  const FitData f = fit_data(nullptr, o);
  Result r;
  r.degree = o.degree;
  fill(exact_fit(s, f), o, &r);
  return r;
}

void release_thread_caches() { flint_cleanup(); }

// ---- Sums

Sums::Sums() : impl_(std::make_shared<const Impl>()) {}

Sums Sums::of(const Data &data, int largest) {
  if (largest < 0) throw Error(ErrorCode::BadInput, "the largest degree must be 0 or more");
  Options o;
  o.degree = largest;
  FitData f = fit_data(&data.impl(), o);
  Sums s;
  s.impl_ = std::make_shared<const Impl>(Impl{point_sums(f, largest)});
  return s;
}

Sums Sums::operator+(const Sums &other) const {
  if (impl_->sums.n != other.impl_->sums.n)
    throw Error(ErrorCode::BadInput, "sums for the largest degrees " + std::to_string(largest_degree()) + " and " +
                                         std::to_string(other.largest_degree()) + " do not merge");
  Sums s;
  s.impl_ = std::make_shared<const Impl>(Impl{merged(impl_->sums, other.impl_->sums)});
  return s;
}

int Sums::largest_degree() const { return static_cast<int>(impl_->sums.n - 1); }
long Sums::points() const { return impl_->sums.points; }

namespace {

constexpr std::string_view SUMS_MARK = "polyfit-sums 1\n";

std::string hex(const Int &v) {
  char *t = fmpz_get_str(nullptr, 16, v.get());
  std::string s(t);
  flint_free(t);
  return s;
}

// The next line of bytes, or BadInput where there is none.
std::string next_line(std::string_view bytes, std::size_t *at) {
  const std::size_t end = bytes.find('\n', *at);
  if (end == std::string_view::npos) throw Error(ErrorCode::BadInput, "not the bytes of sums: they end too soon");
  std::string line(bytes.substr(*at, end - *at));
  *at = end + 1;
  return line;
}

long long whole(const std::string &t) {
  std::size_t used = 0;
  long long v = 0;
  try {
    v = std::stoll(t, &used);
  } catch (const std::exception &) {
    used = 0;
  }
  if (used != t.size() || t.empty()) throw Error(ErrorCode::BadInput, "not the bytes of sums: \"" + t + "\"");
  return v;
}

}  // namespace

std::string Sums::to_bytes() const {
  const PointSums &s = impl_->sums;
  std::string out(SUMS_MARK);
  out += std::to_string(s.n) + " " + std::to_string(s.points) + " " + std::to_string(s.dx) + " " +
         std::to_string(s.dy) + " " + std::to_string(s.dw) + " " +
         (s.determined ? std::string("-1") : std::to_string(s.distinct.size())) + "\n";
  for (const Int &v : s.S) out += hex(v) + "\n";
  for (const Int &v : s.T) out += hex(v) + "\n";
  out += hex(s.wyy) + "\n";
  for (const Decimal &x : s.distinct) out += canonical_text(x) + "\n";
  return out;
}

Sums Sums::from_bytes(std::string_view bytes) {
  if (bytes.substr(0, SUMS_MARK.size()) != SUMS_MARK) throw Error(ErrorCode::BadInput, "not the bytes of sums");
  std::size_t at = SUMS_MARK.size();
  const std::string head = next_line(bytes, &at);
  std::vector<long long> f;
  std::size_t from = 0;
  for (;;) {
    const std::size_t space = head.find(' ', from);
    f.push_back(whole(head.substr(from, space == std::string::npos ? std::string::npos : space - from)));
    if (space == std::string::npos) break;
    from = space + 1;
  }
  if (f.size() != 6 || f[0] < 1 || f[0] > (1 << 20) || f[1] < 0 || f[5] < -1 || f[5] >= f[0])
    throw Error(ErrorCode::BadInput, "not the bytes of sums: \"" + head + "\"");
  PointSums s;
  s.n = static_cast<long>(f[0]);
  s.points = static_cast<long>(f[1]);
  s.dx = f[2];
  s.dy = f[3];
  s.dw = f[4];
  s.determined = f[5] < 0;
  auto integer = [&](Int *v) {
    const std::string t = next_line(bytes, &at);
    if (t.empty() || fmpz_set_str(v->get(), t.c_str(), 16) != 0)
      throw Error(ErrorCode::BadInput, "not the bytes of sums: \"" + t + "\"");
  };
  s.S.resize(static_cast<std::size_t>(2 * s.n - 1));
  s.T.resize(static_cast<std::size_t>(s.n));
  for (Int &v : s.S) integer(&v);
  for (Int &v : s.T) integer(&v);
  integer(&s.wyy);
  for (long long k = 0; k < f[5]; k++) {
    const std::string t = next_line(bytes, &at);
    Decimal x;
    if (!parse_decimal(t, &x)) throw Error(ErrorCode::BadInput, "not the bytes of sums: \"" + t + "\"");
    s.distinct.push_back(x);
  }
  if (at != bytes.size()) throw Error(ErrorCode::BadInput, "not the bytes of sums: more follows them");
  Sums out;
  out.impl_ = std::make_shared<const Impl>(Impl{std::move(s)});
  return out;
}

bool Sums::operator==(const Sums &other) const { return to_bytes() == other.to_bytes(); }

}  // namespace polyfit
