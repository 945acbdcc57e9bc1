// Exact numbers for the certified fit: integers and rationals of any size
// (FLINT), and the quantities a fit reports, each a rational or the square
// root of one, kept exact until it is printed.
#pragma once

#include <flint/fmpq.h>
#include <flint/fmpz.h>

#include <functional>
#include <memory>
#include <string>

// An integer of any size, released with its scope.
class Int {
 public:
  Int() { fmpz_init(v_); }
  explicit Int(long n) { fmpz_init_set_si(v_, n); }
  Int(const Int &o) { fmpz_init_set(v_, o.v_); }
  Int(Int &&o) noexcept {
    fmpz_init(v_);
    fmpz_swap(v_, o.v_);
  }
  Int &operator=(const Int &o) {
    fmpz_set(v_, o.v_);
    return *this;
  }
  ~Int() { fmpz_clear(v_); }
  fmpz *get() { return v_; }
  const fmpz *get() const { return v_; }

 private:
  fmpz_t v_;
};

// A rational of any size, always in lowest terms with a positive
// denominator.
class Rat {
 public:
  Rat() { fmpq_init(v_); }
  Rat(const Rat &o) {
    fmpq_init(v_);
    fmpq_set(v_, o.v_);
  }
  Rat &operator=(const Rat &o) {
    fmpq_set(v_, o.v_);
    return *this;
  }
  ~Rat() { fmpq_clear(v_); }
  fmpq *get() { return v_; }
  const fmpq *get() const { return v_; }

 private:
  fmpq_t v_;
};

struct Quantity;

// A quantity known by enclosures rather than exactly, for the values whose
// exact form would cost far more than deciding their digits: bounds gives
// rationals lo <= value <= hi that close in as prec (bits) grows, or false
// where prec is too small to give any; exact gives the exact value, needed
// only where the value sits on a rounding boundary.
//
// settled says at a precision that no bounds will decide (the value is one
// that balls cannot pin, such as 0, or a function of it) and the exact
// value is to be taken at once; only where can_settle.
//
// exact_is_exact says exact gives the value itself (a rational, or a root
// of one); a transcendental value (a logarithm, Student's t) has its exact
// form only where settled gives it, and is otherwise decided by its bounds.
//
// most_bits bounds the precision an enclosure is taken to. A transcendental
// value that bounds at that precision still cannot place on one side of a
// rounding boundary is printed to the digits they do decide and marked
// undecided (see digits_text): never a guess.
//
// An interface, not three functions: a fit makes one for each of its
// figures, tens of thousands at a high degree (the covariances), and one
// object a figure costs a fifth of what three functions and their
// captures did.
struct Enclosure {
  virtual ~Enclosure() = default;
  virtual bool bounds(long prec, Rat *lo, Rat *hi) const = 0;
  virtual Quantity exact() const = 0;
  virtual bool settled(long) const { return false; }
  bool can_settle = false;
  bool exact_is_exact = false;
  long most_bits = 1L << 16;
};

// A reported quantity: value, or its square root when root is set (value is
// then not negative), or known by an enclosure. A quantity that the fit
// cannot give (a residual variance with no degrees of freedom, ...) is not
// available.
//
// A shifted root is offset + sign sqrt(value): the end of an interval
// p -+ t r where t^2 and r^2 are rational (Student's t with 2 degrees of
// freedom, or 1 at the level 1/2), which may sit exactly on a rounding
// boundary or at 0, and is decided there in rationals too.
struct Quantity {
  bool available = false;
  bool root = false;
  bool infinite = false;  // an infinity of value's sign (an F with no
                          // residual at all, the AIC of an exact fit)
  Rat value;
  std::shared_ptr<const Enclosure> enclosure;  // when set, value is unused
  int sign = 0;  // with root: 0 sqrt(value) alone, else offset + sign sqrt(value)
  Rat offset;
};

Quantity rational(const Rat &q);
Quantity root_of(const Rat &q);
// offset + sign sqrt(q), sign +1 or -1, q >= 0; a rational where q is the
// square of one.
Quantity shifted_root(const Rat &offset, int sign, const Rat &q);
Quantity unavailable();
Quantity infinity();
Quantity minus_infinity();
Quantity enclosed(std::shared_ptr<const Enclosure> e);

// The correctly rounded double (to nearest, ties to even) of a quantity
// known exactly. Past the double range it is an infinity of the quantity's
// sign.
double nearest_double(const Quantity &q);

// The shortest decimal text that reads back as nearest_double(q), in the
// form %g gives it: "1", "0.25", "7.320591604010025e-07", "3.8e+19".
// Past the double range (or so near 0 that the double is 0): the exact
// value to 17 significant digits, less their trailing zeros ("1e+400"). An
// infinite quantity is "inf" or "-inf".
std::string shortest_text(const Quantity &q);

// The exact value correctly rounded to `digits` significant digits (ties to
// even), all of them shown: "1.00000", "7.32059160401003e-07", "-0.123400".
//
// An enclosed value that its bounds could not decide within their most
// bits (a transcendental one, within 2^-most_bits of a rounding boundary)
// is shown to the most digits they do decide, fewer than asked, followed by
// UNDECIDED ("12.89400?"), or as UNDECIDED alone where not one digit is
// certain; so is its shortest text (to at most 17 digits).
std::string digits_text(const Quantity &q, int digits);

constexpr char UNDECIDED = '?';
inline bool undecided(const std::string &text) { return !text.empty() && text.back() == UNDECIDED; }
