// The library's public face over the column reader and the exact fit: its
// values in standard types, its errors as one exception type.
#include "polyfit/polyfit.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include <dlfcn.h>
#include <malloc.h>

#include <flint/flint.h>
#include <flint/fmpz.h>
#include <gmp.h>

#include "common/cores.h"
#include "common/crew.h"
#include "datafile/datafile.h"
#include "exact/exact.h"
#include "exact/fit.h"

namespace polyfit {

Error::Error(ErrorCode code, const std::string &what, long line, int column)
    : std::runtime_error(what), code_(code), line_(line), column_(column), message_(what) {}

Error::Error(const std::string &what, const Excess &excess)
    : std::runtime_error(what), code_(ErrorCode::TooLarge), line_(0), column_(0), excess_(excess), message_(what) {}

struct Data::Impl {
  std::vector<Decimal> x, y, w;
  long rows_missing = 0;
  std::vector<Data::LeftOut> left_out;  // of a text: as many as rows_missing
  std::vector<long> lines;  // empty: row + 1
  std::vector<std::string> header;
};

// What a Result refits from for more predictions and for its bytes: the
// points where a choice of degree needs them again, else their sums.
struct Result::Impl {
  std::shared_ptr<const Data::Impl> data;
  std::shared_ptr<const Sums::Impl> sums;
  int degree = 0;
  bool choose = false;
  std::vector<std::string> predict_at;
  std::string level;
  long long max_digits = 0;
  int max_degree = 0;
  long max_bits = 0;
  unsigned threads = 0;  // not kept in its bytes: where it runs, not what it is
  std::function<std::vector<double>(const std::vector<double> &)> curve;
  // Of a choice over blocks, what makes it again: the blocks' merged
  // choice sums and each pass two's plan and terms, as bytes.
  std::string block_choice;
};

struct Figure::Impl {
  Quantity q;
};

// Each column's places, for the bound on its digits: the highest place of
// its values (from 0 up) and the lowest (from 0 down). They merge as the
// sums do, so that the bound holds of all the blocks of a data set put
// together, as it does of the data set read whole.
struct Places {
  bool known = false;  // not of sums from bytes that do not hold them
  long long top[3] = {0, 0, 0}, bottom[3] = {0, 0, 0};
};

struct Sums::Impl {
  PointSums sums;
  Places places;
};

namespace {

// known: the columns' spans where they are read already.
Places places_of(const std::vector<Decimal> &x, const std::vector<Decimal> &y, const std::vector<Decimal> &w,
                 const std::array<ColumnSpan, 3> *known, unsigned threads) {
  Places p;
  p.known = true;
  const std::vector<Decimal> *columns[] = {&x, &y, &w};
  for (int c = 0; c < 3; c++) {
    const std::vector<Decimal> &v = *columns[c];
    const ColumnSpan span = known != nullptr ? (*known)[static_cast<std::size_t>(c)] : column_span(v, threads);
    // the span's digits are top - bottom, and its finest value (where it
    // found one) holds the bottom place
    const bool finer = !v.empty() && !v[span.finest].zero() && v[span.finest].exp10 < 0;
    p.bottom[c] = finer ? v[span.finest].exp10 : 0;
    p.top[c] = span.digits + p.bottom[c];
  }
  return p;
}

Places places_of(const FitData &f) {
  return places_of(f.x(), f.y(), f.w(), f.spans ? &*f.spans : nullptr, f.threads);
}

// As the bytes of Sums hold them: "places" and each column's top and
// bottom.
std::string places_text(const Places &p) {
  std::string out = "places";
  for (int c = 0; c < 3; c++) out += " " + std::to_string(p.top[c]) + " " + std::to_string(p.bottom[c]);
  return out;
}

bool places_from_text(const std::string &text, Places *p) {
  long long v[6];
  char word[8] = {0};
  int used = 0;
  if (std::sscanf(text.c_str(), "%6s %lld %lld %lld %lld %lld %lld%n", word, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                  &used) != 7 ||
      std::string(word) != "places" || static_cast<std::size_t>(used) != text.size())
    return false;
  p->known = true;
  for (int c = 0; c < 3; c++) {
    p->top[c] = v[2 * c];
    p->bottom[c] = v[2 * c + 1];
    if (p->top[c] < 0 || p->bottom[c] > 0) return false;
  }
  return true;
}

Places merged(const Places &a, const Places &b) {
  Places p;
  p.known = a.known && b.known;
  for (int c = 0; c < 3; c++) {
    p.top[c] = std::max(a.top[c], b.top[c]);
    p.bottom[c] = std::min(a.bottom[c], b.bottom[c]);
  }
  return p;
}

// TooLarge, as a fit of all the points says it, for a column past the
// bound on its digits.
void check_places(const Places &p, long long max_digits) {
  if (!p.known) return;
  for (int c = 0; c < 3; c++)
    if (p.top[c] - p.bottom[c] > max_digits) {
      Excess x;
      x.what = Excess::What::Column;
      x.column = c;
      x.digits = p.top[c] - p.bottom[c];
      throw Error(std::string(1, "xyw"[c]) + " would be whole numbers of " + std::to_string(x.digits) +
                      " digits, more than the bound of " + std::to_string(max_digits),
                  x);
    }
}

}  // namespace

namespace {

// Allocation failures in GMP and FLINT as std::bad_alloc, which a fit
// turns into OutOfMemory, instead of their abort: both are C with unwind
// tables, and a failed request leaves the number it was for as it was.
//
// Freeing a number can allocate too (FLINT's cache of freed numbers
// grows), in a destructor while a failure unwinds, where a throw would end
// the process: such a request is met from a reserve, given back then and
// taken again once the failure has reached the caller (keep_reserve).
std::atomic<void *> reserve{nullptr};
constexpr std::size_t RESERVE = std::size_t(32) << 20;  // the cache of 4 million numbers
void keep_reserve() {
  if (reserve.load() != nullptr) return;
  void *r = std::malloc(RESERVE);
  void *none = nullptr;
  if (r != nullptr && !reserve.compare_exchange_strong(none, r)) std::free(r);
}
// The failed request again with the reserve given back; nullptr where
// there is none left or it did not help.
template <typename F>
void *again(F request) {
  if (std::uncaught_exceptions() == 0) return nullptr;  // a failure to throw: nothing unwinds
  void *r = reserve.exchange(nullptr);
  if (r == nullptr) return nullptr;
  std::free(r);
  return request();
}
void *throwing_malloc(std::size_t n) {
  void *p = std::malloc(n);
  if (p == nullptr && n > 0) p = again([n] { return std::malloc(n); });
  if (p == nullptr && n > 0) throw std::bad_alloc();
  return p;
}
void *throwing_calloc(std::size_t count, std::size_t n) {
  void *p = std::calloc(count, n);
  if (p == nullptr && count > 0 && n > 0) p = again([count, n] { return std::calloc(count, n); });
  if (p == nullptr && count > 0 && n > 0) throw std::bad_alloc();
  return p;
}
// A block made smaller that cannot be moved stays where it is: a number
// shrunk as it is freed must not throw.
void *throwing_realloc(void *old, std::size_t n) {
  void *p = std::realloc(old, n);
  if (p == nullptr && n > 0) {
    if (old != nullptr && n <= malloc_usable_size(old)) return old;
    p = again([old, n] { return std::realloc(old, n); });
    if (p == nullptr) throw std::bad_alloc();
  }
  return p;
}
void *gmp_realloc(void *old, std::size_t, std::size_t n) { return throwing_realloc(old, n); }
void gmp_free(void *p, std::size_t) { std::free(p); }

// Whether a function is one of the library's own that `within` is in.
bool defined_beside(const void *function, const void *within) {
  Dl_info a, b;
  return dladdr(function, &a) != 0 && dladdr(within, &b) != 0 && a.dli_fbase == b.dli_fbase;
}

// Set once, before a process's first fit, and only where the process kept
// the libraries' own functions (which abort): a program that set its own
// (the command line, to end the run in its words) keeps them.
void failures_throw() {
  static std::once_flag once;
  std::call_once(once, [] {
    void *(*alloc)(std::size_t) = nullptr;
    void *(*resize)(void *, std::size_t, std::size_t) = nullptr;
    void (*release)(void *, std::size_t) = nullptr;
    mp_get_memory_functions(&alloc, &resize, &release);
    const auto gmp = reinterpret_cast<const void *>(&mp_set_memory_functions);
    if (defined_beside(reinterpret_cast<const void *>(alloc), gmp) &&
        defined_beside(reinterpret_cast<const void *>(resize), gmp) &&
        defined_beside(reinterpret_cast<const void *>(release), gmp))
      mp_set_memory_functions(throwing_malloc, gmp_realloc, gmp_free);
    void *(*f_alloc)(std::size_t) = nullptr;
    void *(*f_zeroed)(std::size_t, std::size_t) = nullptr;
    void *(*f_resize)(void *, std::size_t) = nullptr;
    void (*f_release)(void *) = nullptr;
    __flint_get_memory_functions(&f_alloc, &f_zeroed, &f_resize, &f_release);
    const auto flint = reinterpret_cast<const void *>(&__flint_set_memory_functions);
    if (defined_beside(reinterpret_cast<const void *>(f_alloc), flint) &&
        defined_beside(reinterpret_cast<const void *>(f_zeroed), flint) &&
        defined_beside(reinterpret_cast<const void *>(f_resize), flint) &&
        defined_beside(reinterpret_cast<const void *>(f_release), flint))
      __flint_set_memory_functions(throwing_malloc, throwing_calloc, throwing_realloc, std::free);
    keep_reserve();
  });
}

// What went wrong below the library, as its one kind of error.
template <typename F>
auto guarded(F f) {
  failures_throw();
  try {
    return f();
  } catch (const std::bad_alloc &) {
    keep_reserve();
    throw Error(ErrorCode::OutOfMemory, "not enough memory for this fit");
  }
}

// What a call was given to tell its progress to and to be stopped by, for
// as long as the call runs: a Result's figures are refined after it (and
// tell their stages), and must not reach a function or a flag of the
// caller's that may be gone by then. Closed when the call returns.
class call_watch {
 public:
  call_watch(std::function<void(std::string_view, double)> progress, const std::atomic<bool> *interrupt)
      : state_(std::make_shared<state>()) {
    state_->progress = std::move(progress);
    state_->interrupt = interrupt;
  }
  ~call_watch() { state_->open.store(false); }
  call_watch(const call_watch &) = delete;
  call_watch &operator=(const call_watch &) = delete;

  // The progress function the exact fit is given: it tells the caller's,
  // and ends the fit with Interrupted once the caller's flag is set.
  Progress told() const {
    return [s = state_](std::string_view stage, double done) {
      if (!s->open.load()) return;
      if (s->interrupt != nullptr && s->interrupt->load(std::memory_order_relaxed))
        throw Error(ErrorCode::Interrupted, "interrupted");
      if (s->progress) s->progress(stage, done);
    };
  }

 private:
  struct state {
    std::function<void(std::string_view, double)> progress;
    const std::atomic<bool> *interrupt = nullptr;
    std::atomic<bool> open{true};
  };
  std::shared_ptr<state> state_;
};

// A double as the exact decimal of the binary value it holds: M 2^E is
// M 5^-E 10^E for E < 0.
Decimal exact_decimal(double v, const char *column, std::size_t row) {
  if (!std::isfinite(v))
    throw Error(ErrorCode::BadInput, std::string(column) + "[" + std::to_string(row) + "]: not a finite number");
  Decimal d;
  d.negative = std::signbit(v);
  if (v == 0) return d;
  int e = 0;
  const double m = std::frexp(std::fabs(v), &e);  // |v| = m 2^e, m in [1/2, 1)
  auto M = static_cast<unsigned long long>(std::ldexp(m, 53));
  long E = e - 53;
  // With M odd, M 5^-E (the digits for E < 0) never ends in a 0; M 2^E
  // does where M has a factor 5, and the zeros go to the exponent.
  const int zeros = __builtin_ctzll(M);
  M >>= zeros;
  E += zeros;
  if (E >= 0 && E < 64 && M <= (~0ULL >> E) && (M << E) <= 9999999999999999999ULL) {
    d.mantissa = M << E;
    for (; d.mantissa % 10 == 0; d.exp10++) d.mantissa /= 10;
    return d;
  }
  Int n;
  fmpz_set_ui(n.get(), M);
  if (E >= 0) {
    fmpz_mul_2exp(n.get(), n.get(), static_cast<ulong>(E));
  } else {
    Int five;
    fmpz_set_ui(five.get(), 5);
    fmpz_pow_ui(five.get(), five.get(), static_cast<ulong>(-E));
    fmpz_mul(n.get(), n.get(), five.get());
    d.exp10 = E;
  }
  char *text = fmpz_get_str(nullptr, 10, n.get());
  std::string digits(text);
  flint_free(text);
  std::size_t len = digits.size();
  while (digits[len - 1] == '0') len--;
  d.exp10 += static_cast<std::int64_t>(digits.size() - len);
  digits.resize(len);
  if (len <= 19) d.mantissa = std::stoull(digits);
  else d.long_digits = std::make_shared<const std::string>(std::move(digits));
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
  return guarded([&] {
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
    const call_watch watch(o.progress, o.interrupt);
  if (!read_table(text, wanted, r, &table, &err, watch.told()))
      throw Error(ErrorCode::BadInput, err.what, err.line, err.column);
    auto impl = std::make_shared<Impl>();
    impl->x = std::move(table.columns[0]);
    impl->y = std::move(table.columns[1]);
    if (!o.w.empty()) impl->w = std::move(table.columns[2]);
    impl->rows_missing = table.rows_missing;
    for (const Table::LeftOut &l : table.left_out) impl->left_out.push_back({l.line, l.column});
    impl->lines = std::move(table.lines);
    impl->header = std::move(table.header);
    if (const long k = first_negative(impl->w); k >= 0)
      throw Error(ErrorCode::BadInput, "a weight must not be negative", impl->lines[static_cast<std::size_t>(k)]);
    Data d;
    d.impl_ = impl;
    return d;
  });
}

Data Data::from_file(const std::string &path, const TextOptions &o) {
  const std::string text = guarded([&] {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw Error(ErrorCode::BadInput, "cannot read " + path + ": " + std::strerror(errno));
    std::string bytes;
    int error = 0;
    const bool read = read_stream(f, &bytes, &error);
    std::fclose(f);
    if (!read) throw Error(ErrorCode::BadInput, "cannot read " + path + ": " + std::strerror(error));
    return bytes;
  });
  return from_text(text, o);
}

Data Data::from_doubles(const std::vector<double> &x, const std::vector<double> &y, const std::vector<double> &w) {
  return guarded([&] {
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
  });
}

Data Data::from_strings(const std::vector<std::string> &x, const std::vector<std::string> &y,
                        const std::vector<std::string> &w) {
  return guarded([&] {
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
  });
}

Data Data::join(const std::vector<Data> &parts) {
  return guarded([&] {
    auto impl = std::make_shared<Impl>();
    std::size_t rows = 0, left = 0;
    const bool weighted = std::any_of(parts.begin(), parts.end(), [](const Data &p) { return p.weighted(); });
    for (const Data &p : parts) {
      rows += p.size();
      left += p.left_out().size();
      if (p.size() > 0 && !p.weighted() && weighted)
        throw Error(ErrorCode::BadInput, "data with weights and data without do not join");
    }
    impl->x.reserve(rows);
    impl->y.reserve(rows);
    if (weighted) impl->w.reserve(rows);
    impl->lines.reserve(rows);
    impl->left_out.reserve(left);
    for (const Data &p : parts) {
      if (!p.impl_) continue;
      const Impl &d = *p.impl_;
      impl->x.insert(impl->x.end(), d.x.begin(), d.x.end());
      impl->y.insert(impl->y.end(), d.y.begin(), d.y.end());
      impl->w.insert(impl->w.end(), d.w.begin(), d.w.end());
      for (std::size_t k = 0; k < d.x.size(); k++) impl->lines.push_back(p.line(k));
      impl->left_out.insert(impl->left_out.end(), d.left_out.begin(), d.left_out.end());
      impl->rows_missing += d.rows_missing;
      if (impl->header.empty()) impl->header = d.header;
    }
    Data d;
    d.impl_ = impl;
    return d;
  });
}

std::size_t Data::size() const { return impl_ ? impl_->x.size() : 0; }
long Data::rows_missing() const { return impl_ ? impl_->rows_missing : 0; }
const std::vector<Data::LeftOut> &Data::left_out() const {
  static const std::vector<LeftOut> none;
  return impl_ ? impl_->left_out : none;
}
bool Data::weighted() const { return impl_ && !impl_->w.empty(); }

long Data::line(std::size_t row) const {
  if (row >= size()) throw Error(ErrorCode::BadInput, "no row " + std::to_string(row));
  return impl_->lines.empty() ? static_cast<long>(row) + 1 : impl_->lines[row];
}

const std::vector<std::string> &Data::header() const {
  static const std::vector<std::string> none;
  return impl_ ? impl_->header : none;
}

namespace {

const Decimal &value_in(const Data::Impl *d, std::size_t size, int column, std::size_t row) {
  const std::vector<Decimal> *columns[] = {&d->x, &d->y, &d->w};
  if (column < 0 || column > 2 || row >= size || (column == 2 && d->w.empty()))
    throw Error(ErrorCode::BadInput, "no value at column " + std::to_string(column) + ", row " + std::to_string(row));
  return (*columns[column])[row];
}

}  // namespace

std::string Data::text(int column, std::size_t row) const {
  return canonical_text(value_in(impl_.get(), size(), column, row));
}

namespace {

// M 10^E with M <= 2^53 and |E| <= 22: M and 10^|E| are doubles exactly,
// and the one rounding of their product or quotient is the nearest double
// to the value (ties to even, as strtod), at a fraction of its cost. A
// zero too. The sign is set without a branch: a column's signs are as
// likely either way, and each guess missed would wait for its division.
double nearest_of(const Decimal &d) {
  static const double TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (!d.long_digits && d.mantissa <= (std::uint64_t{1} << 53) && d.exp10 >= -22 && d.exp10 <= 22) {
    const double m = static_cast<double>(static_cast<std::int64_t>(d.mantissa));
    const double v = d.exp10 < 0 ? m / TEN[-d.exp10] : m * TEN[d.exp10];
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits |= static_cast<std::uint64_t>(d.negative) << 63;
    double out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
  }
  if (d.zero()) return d.negative ? -0.0 : 0.0;
  return std::strtod(canonical_text(d).c_str(), nullptr);
}

}  // namespace

double Data::nearest(int column, std::size_t row) const {
  return nearest_of(value_in(impl_.get(), size(), column, row));
}

void Data::nearest(int column, std::size_t first, std::size_t count, double *out) const {
  if (count == 0) return;
  const std::size_t n = size();
  if (first >= n || count > n - first)
    throw Error(ErrorCode::BadInput, "no rows " + std::to_string(first) + " to " + std::to_string(first + count - 1));
  const Decimal *values = &value_in(impl_.get(), n, column, first);
  for (std::size_t i = 0; i < count; i++) out[i] = nearest_of(values[i]);
}

namespace {

// The bytes of a value (Data, Sums, a Result) read line by line, each
// fault BadInput naming what they were to be.
class byte_lines {
 public:
  byte_lines(std::string_view bytes, std::string_view mark, const char *what) : bytes_(bytes), what_(what) {
    if (bytes.substr(0, mark.size()) != mark) throw bad();
    at_ = mark.size();
  }

  Error bad(const std::string &detail = "") const {
    return Error(ErrorCode::BadInput, std::string("not the bytes of ") + what_ + (detail.empty() ? "" : ": " + detail));
  }

  std::string line() {
    const std::size_t end = bytes_.find('\n', at_);
    if (end == std::string_view::npos) throw bad("they end too soon");
    std::string l(bytes_.substr(at_, end - at_));
    at_ = end + 1;
    return l;
  }

  // A line's fields, one blank apart.
  static std::vector<std::string> fields(const std::string &l) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
      const std::size_t space = l.find(' ', from);
      out.push_back(l.substr(from, space == std::string::npos ? std::string::npos : space - from));
      if (space == std::string::npos) return out;
      from = space + 1;
    }
  }

  // A line of `count` whole numbers.
  std::vector<long long> numbers(std::size_t count) {
    const std::string l = line();
    std::vector<long long> out;
    for (const std::string &t : fields(l)) {
      std::size_t used = 0;
      long long v = 0;
      try {
        v = std::stoll(t, &used);
      } catch (const std::exception &) {
        used = 0;
      }
      if (t.empty() || used != t.size()) throw bad("\"" + l + "\"");
      out.push_back(v);
    }
    if (out.size() != count) throw bad("\"" + l + "\"");
    return out;
  }

  // A text that may hold any byte, written as its length, ':' and it.
  std::string text() {
    const std::size_t colon = bytes_.find(':', at_);
    if (colon == std::string_view::npos || colon == at_ || colon - at_ > 18) throw bad();
    const std::string count(bytes_.substr(at_, colon - at_));
    if (count.find_first_not_of("0123456789") != std::string::npos) throw bad();
    const unsigned long long n = std::stoull(count);
    if (n >= bytes_.size() - colon - 1 || bytes_[colon + 1 + n] != '\n') throw bad();
    std::string t(bytes_.substr(colon + 1, n));
    at_ = colon + 2 + n;
    return t;
  }

  std::string_view rest() const { return bytes_.substr(at_); }
  std::size_t left() const { return bytes_.size() - at_; }
  void end() const {
    if (at_ != bytes_.size()) throw bad("more follows them");
  }

 private:
  std::string_view bytes_;
  const char *what_;
  std::size_t at_ = 0;
};

constexpr std::string_view DATA_MARK = "polyfit-data 2\n";

// A text that may hold any byte, newlines too: its length, then it.
void put_text(std::string *out, const std::string &t) { *out += std::to_string(t.size()) + ":" + t + "\n"; }

}  // namespace

std::string Data::to_bytes() const {
  if (!impl_) return Data::from_strings({}, {}).to_bytes();
  const Impl &d = *impl_;
  std::string out(DATA_MARK);
  out += std::to_string(d.x.size()) + " " + (d.w.empty() ? "0" : "1") + " " + std::to_string(d.rows_missing) + " " +
         std::to_string(d.header.size()) + "\n";
  for (const std::string &h : d.header) put_text(&out, h);
  out += std::to_string(d.left_out.size()) + "\n";
  for (const LeftOut &l : d.left_out) out += std::to_string(l.line) + " " + std::to_string(l.column) + "\n";
  for (std::size_t k = 0; k < d.x.size(); k++) {
    out += std::to_string(line(k)) + " " + canonical_text(d.x[k]) + " " + canonical_text(d.y[k]);
    if (!d.w.empty()) out += " " + canonical_text(d.w[k]);
    out += "\n";
  }
  return out;
}

Data Data::from_bytes(std::string_view bytes) {
  byte_lines in(bytes, DATA_MARK, "data");
  const std::vector<long long> head = in.numbers(4);
  const long long rows = head[0], weighted = head[1], missing = head[2], heads = head[3];
  if (rows < 0 || (weighted != 0 && weighted != 1) || missing < 0 || heads < 0 ||
      static_cast<unsigned long long>(rows) > in.left() || static_cast<unsigned long long>(heads) > in.left())
    throw in.bad();
  auto impl = std::make_shared<Impl>();
  impl->rows_missing = static_cast<long>(missing);
  for (long long k = 0; k < heads; k++) impl->header.push_back(in.text());
  const long long left = in.numbers(1)[0];
  if (left < 0 || left > missing) throw in.bad();
  for (long long k = 0; k < left; k++) {
    const std::vector<long long> l = in.numbers(2);
    if (l[0] < 1 || l[1] < 0 || l[1] > 2) throw in.bad();
    impl->left_out.push_back({static_cast<long>(l[0]), static_cast<int>(l[1])});
  }
  for (long long k = 0; k < rows; k++) {
    const std::string l = in.line();
    const std::vector<std::string> f = byte_lines::fields(l);
    if (f.size() != static_cast<std::size_t>(3 + weighted) || f[0].empty() || f[0].size() > 18 ||
        f[0].find_first_not_of("0123456789") != std::string::npos)
      throw in.bad("\"" + l + "\"");
    impl->lines.push_back(std::stol(f[0]));
    Decimal v[3];
    for (std::size_t c = 1; c < f.size(); c++)
      if (!parse_decimal(f[c], &v[c - 1])) throw in.bad("\"" + l + "\"");
    impl->x.push_back(v[0]);
    impl->y.push_back(v[1]);
    if (weighted) {
      if (v[2].negative && !v[2].zero()) throw in.bad("\"" + l + "\"");
      impl->w.push_back(v[2]);
    }
  }
  in.end();
  return Data(impl);
}

Figure::Figure() : impl_(std::make_shared<const Impl>()) {}

Figure Figure::of_double(double v) {
  if (!std::isfinite(v)) throw Error(ErrorCode::BadInput, "not a finite number");
  int e = 0;
  const double m = std::frexp(v, &e);  // v = m 2^e
  Rat r;
  fmpq_set_si(r.get(), static_cast<long>(std::ldexp(m, 53)), 1);
  if (e - 53 >= 0) fmpq_mul_2exp(r.get(), r.get(), static_cast<ulong>(e - 53));
  else fmpq_div_2exp(r.get(), r.get(), static_cast<ulong>(53 - e));
  return figure(::rational(r));
}

bool Figure::available() const { return impl_->q.available; }
bool Figure::infinite() const { return impl_->q.available && impl_->q.infinite; }

bool Figure::decided(int digits) const { return !undecided(text(digits)); }

double Figure::value() const {
  if (!impl_->q.available) return std::nan("");
  // The shortest text reads back as the correctly rounded double; past the
  // range its 17 digits read as the infinity or the zero that is nearest.
  const std::string shortest = text(0);
  // "" for a figure the data leave without a value (a t of 0 / 0)
  return shortest.empty() || undecided(shortest) ? std::nan("") : std::strtod(shortest.c_str(), nullptr);
}

std::string Figure::text(int digits) const {
  if (!impl_->q.available) return "";
  // The digits are decided as they are asked for: memory may run out here.
  return guarded([&] { return digits > 0 ? digits_text(impl_->q, digits) : shortest_text(impl_->q); });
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
  const Quantity e = guarded([&] { return q.enclosure ? q.enclosure->exact() : q; });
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
FitData fit_data(const Data::Impl *d, const Options &o, const call_watch &watch) {
  FitData f;
  if (d != nullptr) {
    f.columns(&d->x, &d->y, &d->w);
  }
  f.degree = o.degree;
  if (o.max_bits < 128) throw Error(ErrorCode::BadInput, "the most bits must be 128 or more");
  f.max_bits = o.max_bits;
  f.threads = o.threads;
  // The exact fit tells its progress at least every few thousand points
  // and at each stage: where an interrupt is looked for too.
  f.progress = watch.told();
  for (const std::string &t : o.predict_at) {
    Decimal x;
    if (!parse_decimal(t, &x)) throw Error(ErrorCode::BadInput, "predict at: not a number: \"" + t + "\"");
    f.eval.push_back(x);
  }
  if (!parse_decimal(o.level, &f.level) || !between_0_and_1(f.level))
    throw Error(ErrorCode::BadInput, "the level must be a decimal between 0 and 1: \"" + o.level + "\"");
  if (o.degree < 0) throw Error(ErrorCode::BadInput, "the degree must be 0 or more");
  // Sums have no rows to cap a choice; they make none.
  const WorkExcess e = work_excess(f, o.degree, o.choose && d != nullptr, o.max_digits, o.max_degree);
  if (e.what != WorkExcess::What::Column) f.spans = e.columns;
  const std::string digits = " digits, more than the bound of " + std::to_string(o.max_digits);
  Excess x;
  x.column = e.column;
  x.widest = e.span.widest;
  x.finest = e.span.finest;
  x.index = e.index;
  x.digits = e.span.digits;
  x.degree = e.degree;
  switch (e.what) {
    case WorkExcess::What::None: break;
    case WorkExcess::What::Column:
      x.what = Excess::What::Column;
      throw Error(std::string(1, "xyw"[e.column]) + " would be whole numbers of " + std::to_string(e.span.digits) + digits, x);
    case WorkExcess::What::Prediction:
      x.what = Excess::What::Prediction;
      throw Error("an x to predict at would be a whole number of " + std::to_string(e.span.digits) + digits, x);
    case WorkExcess::What::Degree:
      x.what = Excess::What::Degree;
      throw Error("the degree " + std::to_string(e.degree) + " is more than the bound of " +
                      std::to_string(o.max_degree), x);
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
  for (const Quantity &q : e.t_values) r->t_values.push_back(figure(q));
  for (const Quantity &q : e.p_values) r->p_values.push_back(figure(q));
  for (const Quantity &q : e.coefficient_lower) r->confidence_lower.push_back(figure(q));
  for (const Quantity &q : e.coefficient_upper) r->confidence_upper.push_back(figure(q));
  const std::size_t n = e.coefficients.size();
  // The matrices are symmetric: an entry below the diagonal is the one
  // above, the same figure, made and decided once. Those above are made in
  // one block for each matrix, which each of its figures holds: tens of
  // thousands at a high degree.
  const auto matrix = [n](const std::vector<Quantity> &upper, std::vector<std::vector<Figure>> *out) {
    auto block = std::make_shared<std::vector<Figure::Impl>>();
    block->reserve(upper.size());
    for (const Quantity &q : upper) block->push_back(Figure::Impl{q});
    out->assign(n, {});
    for (std::size_t i = 0; i < n; i++) {
      (*out)[i].reserve(n);
      for (std::size_t k = 0; k < n; k++)
        (*out)[i].push_back(k < i ? (*out)[k][i]
                                  : Figure(std::shared_ptr<const Figure::Impl>(
                                        block, &(*block)[ExactFit::upper_index(n, i, k)])));
    }
  };
  matrix(e.covariance, &r->covariance);
  matrix(e.correlation, &r->correlation);
  for (const ::Statistic &s : e.statistics) r->statistics.push_back({s.name, s.label, figure(s.value), s.count});
  r->residual_sd = figure(e.statistic("residual_sd"));
  r->r_squared = figure(e.statistic("r_squared"));
  r->regression_ss = figure(e.statistic("regression_ss"));
  r->residual_ss = figure(e.statistic("residual_ss"));
  r->f_statistic = figure(e.statistic("f_statistic"));
  r->f_p_value = figure(e.statistic("f_p_value"));
  r->log_likelihood = figure(e.statistic("log_likelihood"));
  r->aic = figure(e.statistic("aic"));
  r->bic = figure(e.statistic("bic"));
  for (std::size_t k = 0; k < e.predictions.size(); k++) {
    const ::Prediction &p = e.predictions[k];
    r->predictions.push_back({o.predict_at[k], figure(p.fitted), figure(p.standard_error), figure(p.lower),
                              figure(p.upper), figure(p.confidence_lower), figure(p.confidence_upper)});
  }
}

}  // namespace

namespace {

// What a Result keeps to refit from: its options, and the points or the
// sums it was fitted from.
std::shared_ptr<Result::Impl> refit_state(const Options &o, const ExactFit &e,
                                          std::shared_ptr<const Data::Impl> data,
                                          std::shared_ptr<const Sums::Impl> sums) {
  auto impl = std::make_shared<Result::Impl>();
  impl->data = std::move(data);
  impl->sums = std::move(sums);
  impl->curve = e.values_at;
  impl->degree = o.degree;
  impl->choose = o.choose;
  impl->predict_at = o.predict_at;
  impl->level = o.level;
  impl->max_digits = o.max_digits;
  impl->max_degree = o.max_degree;
  impl->max_bits = o.max_bits;
  impl->threads = o.threads;
  return impl;
}

}  // namespace

Result fit(const Data &data, const Options &o) {
  return guarded([&] {
    const Data::Impl &d = data.impl();
    const call_watch watch(o.progress, o.interrupt);
    const FitData f = fit_data(&d, o, watch);
    Result r;
    r.rows_missing = d.rows_missing;
    r.level = o.level;
    ExactFit e;
    std::shared_ptr<const Sums::Impl> sums;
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
      sums = std::make_shared<const Sums::Impl>(Sums::Impl{point_sums(f, o.degree), places_of(f)});
      e = exact_fit(sums->sums, f);
      r.degree = o.degree;
    }
    fill(e, o, &r);
    // More predictions need the sums of the degree fitted, and a choice
    // made again the points.
    if (!sums) sums = std::make_shared<const Sums::Impl>(Sums::Impl{point_sums(f, r.degree), places_of(f)});
    r.impl = refit_state(o, e, o.choose ? data.impl_ptr() : nullptr, sums);
    return r;
  });
}

Result fit(const Sums &sums, const Options &o) {
  return guarded([&] {
    if (o.choose) throw Error(ErrorCode::BadInput, "a choice of degree needs the points themselves, not their sums");
    const PointSums &s = sums.impl().sums;
    if (o.degree > s.n - 1)
      throw Error(ErrorCode::BadInput, "the sums serve degrees up to " + std::to_string(s.n - 1) + ", not " +
                                           std::to_string(o.degree));
    check_places(sums.impl().places, o.max_digits);
    const call_watch watch(o.progress, o.interrupt);
    const FitData f = fit_data(nullptr, o, watch);
    Result r;
    r.degree = o.degree;
    r.level = o.level;
    const ExactFit e = exact_fit(s, f);
    fill(e, o, &r);
    r.impl = refit_state(o, e, nullptr, sums.impl_ptr());
    return r;
  });
}

namespace {

const Result::Impl &state_of(const Result &r) {
  if (!r.impl) throw Error(ErrorCode::BadInput, "the result of no fit");
  return *r.impl;
}

// The options that made a fit, with other x to predict at.
Options options_of(const Result::Impl &s, const std::vector<std::string> &predict_at) {
  Options o;
  o.degree = s.degree;
  o.choose = s.choose;
  o.predict_at = predict_at;
  o.level = s.level;
  o.max_digits = s.max_digits;
  o.max_degree = s.max_degree;
  o.max_bits = s.max_bits;
  o.threads = s.threads;
  return o;
}

}  // namespace

std::vector<Prediction> Result::predict(const std::vector<std::string> &xs, const std::atomic<bool> *interrupt) const {
  const Impl &s = state_of(*this);
  Options o = options_of(s, xs);
  // The degree is known now, chosen or not: the sums for it serve.
  o.choose = false;
  o.degree = degree;
  o.interrupt = interrupt;
  return fit(Sums(s.sums), o).predictions;
}

PointRow Diagnostics::operator[](std::size_t row) const {
  if (row >= size_) throw Error(ErrorCode::BadInput, "no row " + std::to_string(row) + " of " + std::to_string(size_));
  return guarded([&] { return row_(row); });
}

std::size_t Diagnostics::parts(unsigned threads) const {
  // a row costs some tens of balls and their rounding: a few hundred rows
  // make a thread worth its start
  const std::size_t most = static_cast<std::size_t>(threads_or_cores(threads));
  return std::max<std::size_t>(1, std::min<std::size_t>({most, size_ / 256, 64}));
}

void Diagnostics::each_row(unsigned threads, const std::function<void(std::size_t, const PointRow &)> &use) const {
  const std::size_t count = another_ ? parts(threads) : 1;
  const auto part = [&](std::size_t t, const std::function<PointRow(std::size_t)> &row,
                        const std::atomic<bool> *stop) {
    for (std::size_t k = size_ * t / count; k < size_ * (t + 1) / count; k++) {
      if (stop != nullptr && *stop) return;
      use(t, guarded([&] { return row(k); }));
    }
  };
  if (count == 1) {
    part(0, row_, nullptr);
    return;
  }
  // No part begins before every thread is had: where one cannot be, no
  // row has been used, and the parts are had here instead.
  std::atomic<std::size_t> started{0};
  const auto job = [&](unsigned t, const std::atomic<bool> &stop) {
    struct cleanup {
      ~cleanup() { flint_cleanup(); }
    } at_end;
    started++;
    while (started < count && !stop) std::this_thread::yield();
    if (stop) return;
    // the part's rows from a solution of its own, made, used and freed on
    // this thread: FLINT keeps a thread's small integers in memory of its own
    const std::function<PointRow(std::size_t)> own = guarded([&] { return another_(); });
    part(t, own, &stop);
  };
  if (!run_crew(static_cast<unsigned>(count), job, [] {}))
    for (std::size_t t = 0; t < count; t++) part(t, row_, nullptr);
}

namespace {

// Each row's diagnostics against the fit s; whole: data are the data
// fitted, and checked to be.
Diagnostics diagnostics_against(const Result::Impl &s, int degree, const Data &data, const std::atomic<bool> *interrupt,
                                bool whole) {
  Options o = options_of(s, {});
  o.choose = false;
  o.degree = degree;
  o.interrupt = interrupt;
  const call_watch watch(o.progress, o.interrupt);
  FitData f = fit_data(&data.impl(), o, watch);
  f.diagnose = true;
  if (whole) {
    const auto mine = std::make_shared<const Sums::Impl>(Sums::Impl{point_sums(f, s.sums->sums.n - 1), places_of(f)});
    if (Sums(mine).to_bytes() != Sums(s.sums).to_bytes())
      throw Error(ErrorCode::BadInput, "the diagnostics need the data fitted: these have other sums");
  }
  const ExactFit e = exact_fit(s.sums->sums, f);
  std::shared_ptr<const Data::Impl> d = data.impl_ptr();
  const auto rows = [d](std::function<PointFigures(std::size_t)> point) {
    return [d, point](std::size_t row) {
      const PointFigures p = point(row);
      PointRow r;
      r.row = row;
      r.line = d->lines.empty() ? static_cast<long>(row) + 1 : d->lines[row];
      r.weight_zero = !d->w.empty() && d->w[row].zero();
      r.fitted = figure(p.fitted);
      r.residual = figure(p.residual);
      r.leverage = figure(p.leverage);
      r.rstandard = figure(p.rstandard);
      r.rstudent = figure(p.rstudent);
      r.cooks_distance = figure(p.cooks_distance);
      return r;
    };
  };
  const auto another = e.another_point;
  return Diagnostics(data.size(), rows(e.point), [rows, another] {
    return std::function<PointRow(std::size_t)>(rows(another()));
  });
}

} // namespace

Diagnostics Result::diagnostics(const Data &data, const std::atomic<bool> *interrupt) const {
  return guarded([&] { return diagnostics_against(state_of(*this), degree, data, interrupt, true); });
}

Diagnostics Result::diagnostics_of_part(const Data &part, const std::atomic<bool> *interrupt) const {
  return guarded([&] { return diagnostics_against(state_of(*this), degree, part, interrupt, false); });
}

std::vector<double> Result::curve(const std::vector<double> &xs) const {
  const Impl &s = state_of(*this);
  return guarded([&] { return s.curve(xs); });
}

namespace {

constexpr std::string_view RESULT_MARK = "polyfit-result 1\n";

}  // namespace

std::string Result::to_bytes() const {
  const Impl &s = state_of(*this);
  // A choice is made again from the points; any other fit from its sums
  // alone, which are smaller and give it to the bit.
  std::string source;
  if (!s.block_choice.empty()) source = "choice\n" + s.block_choice;
  else if (s.choose) source = "data\n" + Data(s.data).to_bytes();
  else source = "sums\n" + Sums(s.sums).to_bytes();
  std::string out(RESULT_MARK);
  out += std::to_string(s.degree) + " " + (s.choose ? "1" : "0") + " " + std::to_string(s.max_digits) + " " +
         std::to_string(s.max_degree) + " " + std::to_string(rows_missing) + " " +
         std::to_string(s.predict_at.size()) + " " + std::to_string(s.max_bits) + "\n";
  out += s.level + "\n";
  for (const std::string &x : s.predict_at) out += x + "\n";
  return out + source;
}

Result block_choice_again(std::string_view bytes, const Options &o);

Result Result::from_bytes(std::string_view bytes) {
  byte_lines in(bytes, RESULT_MARK, "a result");
  const std::vector<long long> head = in.numbers(7);
  const long long degree = head[0], choose = head[1], max_degree = head[3], missing = head[4], count = head[5];
  if (degree < 0 || degree > (1 << 20) || (choose != 0 && choose != 1) || max_degree < 0 || max_degree > INT32_MAX ||
      missing < 0 || count < 0 || static_cast<unsigned long long>(count) > in.left() || head[6] < 128)
    throw in.bad();
  Options o;
  o.degree = static_cast<int>(degree);
  o.choose = choose == 1;
  o.max_digits = head[2];
  o.max_degree = static_cast<int>(max_degree);
  o.max_bits = static_cast<long>(head[6]);
  o.level = in.line();
  for (long long k = 0; k < count; k++) o.predict_at.push_back(in.line());
  const std::string kind = in.line();
  Result r;
  if (kind == "data") r = fit(Data::from_bytes(in.rest()), o);
  else if (kind == "sums") r = fit(Sums::from_bytes(in.rest()), o);
  else if (kind == "choice" && o.choose) r = block_choice_again(in.rest(), o);
  else throw in.bad("\"" + kind + "\"");
  r.rows_missing = static_cast<long>(missing);
  return r;
}

void release_thread_caches() { flint_cleanup(); }

std::vector<Result::Statistic> statistics_unavailable() {
  std::vector<Result::Statistic> out;
  for (const ::Statistic &s : ::statistics_unavailable()) out.push_back({s.name, s.label, figure(s.value), s.count});
  return out;
}

// ---- Sums

Sums::Sums() : impl_(std::make_shared<const Impl>()) {}

Sums Sums::of(const Data &data, int largest) {
  if (largest < 0) throw Error(ErrorCode::BadInput, "the largest degree must be 0 or more");
  return guarded([&] {
    Options o;
    o.degree = largest;
    const call_watch watch(o.progress, o.interrupt);
    FitData f = fit_data(&data.impl(), o, watch);
    Sums s;
    s.impl_ = std::make_shared<const Impl>(Impl{point_sums(f, largest), places_of(f)});
    return s;
  });
}

Sums Sums::operator+(const Sums &other) const {
  if (impl_->sums.n != other.impl_->sums.n)
    throw Error(ErrorCode::BadInput, "sums for the largest degrees " + std::to_string(largest_degree()) + " and " +
                                         std::to_string(other.largest_degree()) + " do not merge");
  return guarded([&] {
    Sums s;
    s.impl_ = std::make_shared<const Impl>(
        Impl{merged(impl_->sums, other.impl_->sums), merged(impl_->places, other.impl_->places)});
    return s;
  });
}

int Sums::largest_degree() const { return static_cast<int>(impl_->sums.n - 1); }
long Sums::points() const { return impl_->sums.points; }

namespace {

constexpr std::string_view SUMS_MARK = "polyfit-sums 2\n";


std::string hex(const Int &v) {
  char *t = fmpz_get_str(nullptr, 16, v.get());
  std::string s(t);
  flint_free(t);
  return s;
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
  out += hex(s.weight_product) + " " + std::to_string(s.weight_scale) + "\n";
  for (const Decimal &x : s.distinct) out += canonical_text(x) + "\n";
  if (impl_->places.known) out += places_text(impl_->places) + "\n";
  return out;
}

Sums Sums::from_bytes(std::string_view bytes) {
  byte_lines in(bytes, SUMS_MARK, "sums");
  const std::vector<long long> f = in.numbers(6);
  if (f[0] < 1 || f[0] > (1 << 20) || f[1] < 0 || f[5] < -1 || f[5] >= f[0]) throw in.bad();
  PointSums s;
  s.n = static_cast<long>(f[0]);
  s.points = static_cast<long>(f[1]);
  s.dx = f[2];
  s.dy = f[3];
  s.dw = f[4];
  s.determined = f[5] < 0;
  auto integer = [&](Int *v) {
    const std::string t = in.line();
    if (t.empty() || fmpz_set_str(v->get(), t.c_str(), 16) != 0) throw in.bad("\"" + t + "\"");
  };
  s.S.resize(static_cast<std::size_t>(2 * s.n - 1));
  s.T.resize(static_cast<std::size_t>(s.n));
  for (Int &v : s.S) integer(&v);
  for (Int &v : s.T) integer(&v);
  integer(&s.wyy);
  {
    const std::string t = in.line();
    const std::size_t blank = t.find(' ');
    char *end = nullptr;
    const std::string scale = blank == std::string::npos ? "" : t.substr(blank + 1);
    errno = 0;
    s.weight_scale = std::strtoll(scale.c_str(), &end, 10);
    if (blank == 0 || blank == std::string::npos || scale.empty() || *end != '\0' || errno != 0 ||
        s.weight_scale < 0 || fmpz_set_str(s.weight_product.get(), t.substr(0, blank).c_str(), 16) != 0 ||
        fmpz_sgn(s.weight_product.get()) <= 0)
      throw in.bad("\"" + t + "\"");
  }
  for (long long k = 0; k < f[5]; k++) {
    const std::string t = in.line();
    Decimal x;
    if (!parse_decimal(t, &x)) throw in.bad("\"" + t + "\"");
    s.distinct.push_back(x);
  }
  Places places;
  if (in.left() > 0) {
    const std::vector<std::string> f6 = byte_lines::fields(in.line());
    if (f6.size() != 7 || f6[0] != "places") throw in.bad("its places");
    places.known = true;
    for (int c = 0; c < 3; c++) {
      char *end = nullptr;
      errno = 0;
      places.top[c] = std::strtoll(f6[static_cast<std::size_t>(1 + 2 * c)].c_str(), &end, 10);
      const bool top_ok = *end == '\0' && errno == 0 && places.top[c] >= 0;
      places.bottom[c] = std::strtoll(f6[static_cast<std::size_t>(2 + 2 * c)].c_str(), &end, 10);
      if (!top_ok || *end != '\0' || errno != 0 || places.bottom[c] > 0) throw in.bad("its places");
    }
  }
  in.end();
  Sums out;
  out.impl_ = std::make_shared<const Impl>(Impl{std::move(s), places});
  return out;
}

bool Sums::operator==(const Sums &other) const { return to_bytes() == other.to_bytes(); }

// ---- A file in blocks

namespace {

// Where a header's quoted name is cut by the end of a block: the rest of
// it lies in the next.
constexpr std::string_view HEADER_GOES_ON = "a quoted field of the header does not end";

// The length of the text's first `lines` lines, each with its line feed.
std::size_t after_lines(std::string_view text, long lines) {
  std::size_t at = 0;
  for (long k = 0; k < lines; k++) {
    const std::size_t feed = text.find('\n', at);
    if (feed == std::string_view::npos) return text.size();
    at = feed + 1;
  }
  return at;
}

}  // namespace

namespace {

// A block's rows, read under its file's head (none for the file's start),
// each line counted from the block's first plus lines_before; into *out
// its counts, and the head's length of a file's start. Null where the
// start holds not all of its head and is not the whole file.
std::shared_ptr<Data::Impl> block_rows(std::string_view head, std::string_view block, bool last, const TextOptions &o,
                                       long lines_before, TextBlock *out) {
  ReadOptions r;
  r.separator = o.separator;
  r.decimal_comma = o.decimal_comma;
  // The head's first line is the header a later block is read under;
  // that of a file without one is its first row, read once already.
  r.header = !head.empty() ? HeaderRule::Yes
             : o.header > 0 ? HeaderRule::Yes
             : o.header < 0 ? HeaderRule::No
                            : HeaderRule::Guess;
  r.missing = o.missing;
  r.missing_is_error = o.missing_is_error;
  std::vector<ColumnRef> wanted = {column_ref(o.x), column_ref(o.y)};
  if (!o.w.empty()) wanted.push_back(column_ref(o.w));
  // The reader decides a file's rules from its start alone, so the head
  // before a block reads it as it reads those lines of the whole file,
  // errors and their words included.
  std::string joined;
  std::string_view text = block;
  long skip = 0;
  if (!head.empty()) {
    joined.reserve(head.size() + block.size());
    joined.append(head).append(block);
    text = joined;
    skip = static_cast<long>(std::count(head.begin(), head.end(), '\n'));
  }
  const auto own = [skip, lines_before](long line) { return (line > skip ? line - skip : line) + lines_before; };
  out->lines = static_cast<long>(std::count(block.begin(), block.end(), '\n'));
  Table table;
  ReadError err;
  const call_watch watch(o.progress, o.interrupt);
  if (!read_table(text, wanted, r, &table, &err, watch.told())) {
    if (head.empty() && !last && err.what == HEADER_GOES_ON) return nullptr;
    throw Error(ErrorCode::BadInput, err.what, own(err.line), err.column);
  }
  auto impl = std::make_shared<Data::Impl>();
  impl->x = std::move(table.columns[0]);
  impl->y = std::move(table.columns[1]);
  if (!o.w.empty()) impl->w = std::move(table.columns[2]);
  impl->rows_missing = table.rows_missing;
  for (const Table::LeftOut &l : table.left_out) impl->left_out.push_back({own(l.line), l.column});
  for (long &line : table.lines) line = own(line);
  impl->lines = std::move(table.lines);
  impl->header = std::move(table.header);
  out->rows = static_cast<long>(impl->x.size());
  out->rows_missing = impl->rows_missing;
  if (head.empty()) {
    long first = 0;  // the line of the first row, read or left out
    if (!impl->lines.empty()) first = impl->lines.front() - lines_before;
    if (!impl->left_out.empty() && (first == 0 || impl->left_out.front().line - lines_before < first))
      first = impl->left_out.front().line - lines_before;
    // Blank lines and comments may come with the head: a later block
    // skips them again.
    if (!impl->header.empty()) out->head = first > 0 ? after_lines(block, first - 1) : block.size();
    else if (first > 0) out->head = after_lines(block, first);
    else if (last) out->head = block.size();
  }
  return impl;
}

}  // namespace

std::string column_bound(const std::vector<std::string> &places, long long max_digits) {
  Places all;
  all.known = true;
  bool first = true;
  for (const std::string &text : places) {
    Places p;
    if (!places_from_text(text, &p)) throw Error(ErrorCode::BadInput, "not a block's places: " + text);
    all = first ? p : merged(all, p);
    first = false;
  }
  if (first) return "";
  try {
    check_places(all, max_digits);
  } catch (const Error &e) {
    return e.message();
  }
  return "";
}

Data text_block_rows(std::string_view head, std::string_view block, const TextOptions &options, long lines_before) {
  return guarded([&] {
    TextBlock counts;
    std::shared_ptr<Data::Impl> impl = block_rows(head, block, true, options, lines_before, &counts);
    if (const long k = first_negative(impl->w); k >= 0)
      throw Error(ErrorCode::BadInput, "a weight must not be negative", impl->lines[static_cast<std::size_t>(k)]);
    return Data(impl);
  });
}

ChoiceSums choice_sums_of(const FitData &f, int most);

TextBlock sum_text_block(std::string_view head, std::string_view block, bool last, const TextOptions &o,
                         int largest, long long max_digits, int max_degree, bool for_choice) {
  if (largest < 0) throw Error(ErrorCode::BadInput, "the largest degree must be 0 or more");
  return guarded([&] {
    TextBlock out;
    std::shared_ptr<Data::Impl> impl = block_rows(head, block, last, o, 0, &out);
    if (!impl) return out;
    if (const long k = first_negative(impl->w); k >= 0) {
      out.late.emplace(ErrorCode::BadInput, "a weight must not be negative", impl->lines[static_cast<std::size_t>(k)]);
      return out;
    }
    try {
      Options bounds;
      bounds.degree = largest;
      bounds.max_digits = max_digits;
      bounds.max_degree = max_degree;
      const call_watch told(bounds.progress, bounds.interrupt);
      FitData f = fit_data(impl.get(), bounds, told);
      out.places = places_text(places_of(f));
      if (for_choice) out.choice_sums = choice_sums_of(f, largest);
      else out.sums = Sums(std::make_shared<const Sums::Impl>(Sums::Impl{point_sums(f, largest), places_of(f)}));
    } catch (const Error &e) {
      if (e.code() != ErrorCode::TooLarge) throw;
      out.late = e;
      if (e.excess().what == Excess::What::Column) out.places = places_text(places_of(impl->x, impl->y, impl->w, nullptr, 1));
    }
    return out;
  });
}

}  // namespace polyfit

namespace polyfit {

struct ChoiceSums::Impl {
  PointSums sums;
  XCounts counts;
  Places places;
};

namespace {

constexpr std::string_view CHOICE_SUMS_MARK = "polyfit-choice-sums 1\n";

// What the internals say of bytes that are not theirs, as the library says it.
template <typename F>
auto read_bytes_of(const char *what, F read) {
  try {
    return read();
  } catch (const std::invalid_argument &e) {
    throw Error(ErrorCode::BadInput, std::string("not the bytes of ") + what + ": " + e.what());
  }
}

// The sums of a fit of degree d, from those of a higher one: their first
// power sums, and the distinct x as they would have been counted for d.
PointSums sums_of_degree(const PointSums &s, long d) {
  PointSums out = s;
  out.n = d + 1;
  out.S.resize(static_cast<std::size_t>(2 * d + 1));
  out.T.resize(static_cast<std::size_t>(d + 1));
  if (out.determined || static_cast<long>(out.distinct.size()) >= out.n) {
    out.determined = true;
    out.distinct.clear();
  }
  return out;
}

}  // namespace

ChoiceSums::ChoiceSums() : impl_(std::make_shared<const Impl>()) {}

ChoiceSums ChoiceSums::of(const Data &block, int most) {
  if (most < 0) throw Error(ErrorCode::BadInput, "the largest degree must be 0 or more");
  return guarded([&] {
    Options o;
    o.degree = most;
    o.max_degree = most;  // the bounds are the caller's, on all the points
    o.max_digits = std::numeric_limits<long long>::max();
    const call_watch watch(o.progress, o.interrupt);
    return choice_sums_of(fit_data(&block.impl(), o, watch), most);
  });
}

ChoiceSums choice_sums_of(const FitData &f, int most) {
  auto impl = std::make_shared<ChoiceSums::Impl>();
  impl->sums = point_sums(f, most);
  impl->counts = x_counts(f, most);
  impl->places = places_of(f);
  return ChoiceSums(impl);
}

ChoiceSums ChoiceSums::operator+(const ChoiceSums &other) const {
  if (impl_->counts.most != other.impl_->counts.most || impl_->sums.n != other.impl_->sums.n)
    throw Error(ErrorCode::BadInput, "choice sums for the largest degrees " + std::to_string(impl_->counts.most) +
                                         " and " + std::to_string(other.impl_->counts.most) + " do not merge");
  return guarded([&] {
    auto impl = std::make_shared<Impl>();
    impl->sums = ::merged(impl_->sums, other.impl_->sums);
    impl->counts = ::merged(impl_->counts, other.impl_->counts);
    impl->places = merged(impl_->places, other.impl_->places);
    return ChoiceSums(impl);
  });
}

long ChoiceSums::points() const { return impl_->sums.points; }

std::string ChoiceSums::to_bytes() const {
  return guarded([&] {
    const std::string sums = Sums(std::make_shared<const Sums::Impl>(Sums::Impl{impl_->sums, impl_->places})).to_bytes();
    return std::string(CHOICE_SUMS_MARK) + std::to_string(sums.size()) + "\n" + sums + ::to_bytes(impl_->counts);
  });
}

ChoiceSums ChoiceSums::from_bytes(std::string_view bytes) {
  return guarded([&] {
    byte_lines in(bytes, CHOICE_SUMS_MARK, "choice sums");
    const std::vector<long long> f = in.numbers(1);
    const std::size_t at = CHOICE_SUMS_MARK.size() + std::to_string(f[0]).size() + 1;
    if (f[0] < 0 || at + static_cast<std::size_t>(f[0]) > bytes.size()) throw in.bad("they end too soon");
    auto impl = std::make_shared<Impl>();
    const Sums sums = Sums::from_bytes(bytes.substr(at, static_cast<std::size_t>(f[0])));
    impl->sums = sums.impl().sums;
    impl->places = sums.impl().places;
    impl->counts = read_bytes_of("choice sums", [&] { return x_counts_from_bytes(bytes.substr(at + static_cast<std::size_t>(f[0]))); });
    return ChoiceSums(impl);
  });
}

struct BlockChoice::Impl {
  Impl(const ChoiceSums &s, const Options &o, int wanted)
      : sums(s), options(o), watch(o.progress, o.interrupt), data(fit_data(nullptr, bounds_free(o), watch)),
        finish(s.impl().sums, s.impl().counts, data, wanted), digits(wanted) {}
  // The options as fit_data checks them, but for the bounds on the
  // work, which are the caller's on all the points.
  static Options bounds_free(Options o) {
    o.max_degree = std::numeric_limits<int>::max();
    return o;
  }
  ChoiceSums sums;
  Options options;
  call_watch watch;
  FitData data;
  ChoiceFinish finish;
  int digits = 17;
  std::string plan;  // the last next() gave
  std::vector<std::pair<std::string, std::string>> passes;
};

BlockChoice::BlockChoice(const ChoiceSums &sums, const Options &options, int digits)
    : impl_(guarded([&] {
        check_places(sums.impl().places, options.max_digits);
        return std::make_unique<Impl>(sums, options, digits);
      })) {}

BlockChoice::~BlockChoice() = default;

std::optional<std::string> BlockChoice::next() {
  return guarded([&]() -> std::optional<std::string> {
    std::optional<LooPlan> plan = impl_->finish.next();
    if (!plan) return std::nullopt;
    impl_->plan = ::to_bytes(*plan);
    return impl_->plan;
  });
}

void BlockChoice::add(std::string_view terms) {
  guarded([&] {
    impl_->finish.add(read_bytes_of("choice terms", [&] { return loo_terms_from_bytes(terms); }));
    impl_->passes.emplace_back(impl_->plan, std::string(terms));
    return 0;
  });
}

Result BlockChoice::result() {
  return guarded([&] {
    DegreeChoice choice;
    try {
      choice = impl_->finish.choice();
    } catch (const std::logic_error &) {
      throw Error(ErrorCode::BadInput, "the choice of degree still needs a pass over the blocks");
    }
    if (choice.status == ExactFit::Status::Undetermined || choice.chosen < 0)
      throw Error(ErrorCode::Undetermined, "the data cannot choose a degree: a fit with a degree of freedom left "
                                           "needs at least 2 points of non-zero weight");
    const Options &o = impl_->options;
    Result r;
    r.level = o.level;
    for (const ::DegreeRow &row : choice.rows)
      r.degrees.push_back({row.degree, figure(row.residual_sd), figure(row.r_squared), figure(row.aic),
                           figure(row.bic), figure(row.cross_validation), figure(row.cross_validation_se)});
    r.chosen = choice.chosen;
    r.degree = choice.chosen;
    fill(choice.fit, o, &r);
    const auto sums = std::make_shared<const Sums::Impl>(
        Sums::Impl{sums_of_degree(impl_->sums.impl().sums, choice.chosen), impl_->sums.impl().places});
    auto state = refit_state(o, choice.fit, nullptr, sums);
    // its bytes make the same choice again, from the same passes
    const std::string choice_sums = impl_->sums.to_bytes();
    state->block_choice = std::to_string(choice_sums.size()) + " " + std::to_string(impl_->digits) + " " +
                          std::to_string(impl_->passes.size()) + "\n" + choice_sums;
    for (const auto &[plan, terms] : impl_->passes)
      state->block_choice += std::to_string(plan.size()) + " " + std::to_string(terms.size()) + "\n" + plan + terms;
    r.impl = state;
    return r;
  });
}

std::string choice_terms(const Data &block, std::string_view plan) {
  return guarded([&] {
    const LooPlan p = read_bytes_of("a choice's plan", [&] { return loo_plan_from_bytes(plan); });
    Options o;
    o.degree = static_cast<int>(std::max<long>(p.top, 0));
    o.max_degree = std::numeric_limits<int>::max();
    o.max_digits = std::numeric_limits<long long>::max();
    const call_watch watch(o.progress, o.interrupt);
    const FitData f = fit_data(&block.impl(), o, watch);
    return ::to_bytes(read_bytes_of("a block of the choice", [&] { return loo_terms(f, p); }));
  });
}

std::string merged_choice_terms(std::string_view a, std::string_view b) {
  return guarded([&] {
    return read_bytes_of("choice terms", [&] {
      return ::to_bytes(::merged(loo_terms_from_bytes(a), loo_terms_from_bytes(b)));
    });
  });
}

// A choice over blocks made again from its bytes (see Result::to_bytes):
// the same plans asked for, the same terms added.
Result block_choice_again(std::string_view bytes, const Options &o) {
  const auto bad = [] { return Error(ErrorCode::BadInput, "not the bytes of a result: its choice"); };
  std::size_t at = 0;
  const auto numbers = [&](int count) {
    const std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) throw bad();
    const std::vector<std::string> f = byte_lines::fields(std::string(bytes.substr(at, end - at)));
    if (static_cast<int>(f.size()) != count) throw bad();
    std::vector<std::size_t> out;
    for (const std::string &t : f) {
      if (t.empty() || t.size() > 15 || t.find_first_not_of("0123456789") != std::string::npos) throw bad();
      out.push_back(static_cast<std::size_t>(std::stoull(t)));
    }
    at = end + 1;
    return out;
  };
  const auto take = [&](std::size_t n) {
    if (n > bytes.size() - at) throw bad();
    const std::string_view v = bytes.substr(at, n);
    at += n;
    return v;
  };
  const std::vector<std::size_t> head = numbers(3);
  if (head[1] > 200) throw bad();
  BlockChoice c(ChoiceSums::from_bytes(take(head[0])), o, static_cast<int>(head[1]));
  for (std::size_t k = 0; k < head[2]; k++) {
    const std::vector<std::size_t> sizes = numbers(2);
    const std::string_view plan = take(sizes[0]), terms = take(sizes[1]);
    const std::optional<std::string> asked = c.next();
    if (!asked || *asked != plan) throw bad();
    c.add(terms);
  }
  if (at != bytes.size() || c.next()) throw bad();
  return c.result();
}

}  // namespace polyfit
