// The "%f" reader: a scanner of our own that decides exactly which text is a
// number, and a conversion that rounds it as the point file's format requires.
//
// The scanner keeps at most KEEP significant digits and remembers whether any
// non-zero digit came after them. Every rounding boundary of a double (and so
// of a float) has at most 767 significant digits, so a value cut to 800 digits
// plus one sticky digit lies on the same side of every boundary as the full
// text: the library conversions then see a short text with the same result.
#include "pointfile/numread.h"

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "pointfile/textfile.h"

namespace {

constexpr int KEEP = 800;

// Beyond these decimal exponents of 0.D the value is surely at least 2^128
// (10^39 > 2^128) or surely below 2^-149 (10^-46 < 2^-149 with D < 1); the
// library conversion is not needed, and exponents of any length saturate.
constexpr long long EXP_HUGE = 40;
constexpr long long EXP_TINY = -46;
constexpr long long EXP_CAP = 1000000000000000LL;

bool isspace_c(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool isdigit_c(int c) { return c >= '0' && c <= '9'; }

long long saturating_add(long long v, long long d) {
  v += d;
  if (v > EXP_CAP) return EXP_CAP;
  if (v < -EXP_CAP) return -EXP_CAP;
  return v;
}

// Matches the capital letters of word after a sign; false, with the
// character that differed left unread, when they are not there.
bool match_word(TextFile *f, const char *word) {
  for (const char *w = word; *w != '\0'; w++) {
    int c = text_getc(f);
    if (c != *w) {
      text_ungetc(f, c);
      return false;
    }
  }
  return true;
}

__extension__ typedef unsigned __int128 u128;

int bitlength(u128 v) {
  const uint64_t hi = static_cast<uint64_t>(v >> 64);
  const uint64_t lo = static_cast<uint64_t>(v);
  if (hi != 0) return 128 - __builtin_clzll(hi);
  return lo != 0 ? 64 - __builtin_clzll(lo) : 0;
}

// num / den rounded to nearest single precision, for a quotient well inside
// the normal range, in integers: 26 bits of quotient, then the last two and
// the remainder decide the rounding. No floating-point operation rounds, so
// no flag is raised.
float quotient_to_float(u128 num, u128 den) {
  int s = 25 - (bitlength(num) - bitlength(den));
  u128 q, r;
  for (;;) {
    const u128 n = s >= 0 ? num << s : num;
    const u128 d = s >= 0 ? den : den << -s;
    if ((n >> 64) == 0) {  // the usual case, and a much quicker division
      q = static_cast<uint64_t>(n) / static_cast<uint64_t>(d);
      r = static_cast<uint64_t>(n) % static_cast<uint64_t>(d);
    } else {
      q = n / d;
      r = n % d;
    }
    if (q >= (u128{1} << 26)) s--;
    else if (q < (u128{1} << 25)) s++;
    else break;
  }
  uint32_t mant = static_cast<uint32_t>(q >> 2);
  const uint32_t rest = static_cast<uint32_t>(q & 3);
  if (rest > 2 || (rest == 2 && (r != 0 || (mant & 1) != 0))) mant++;
  return std::ldexp(static_cast<float>(mant), 2 - s);  // exact: mant <= 2^24
}

// w * 10^e rounded, for w < 10^19 and -19 <= e <= 10: a quotient of
// integers of at most 128 bits.
float scaled_quotient(u128 w, long long e) {
  u128 p = 1;
  for (long long i = 0; i < (e < 0 ? -e : e); i++) p *= 10;
  return e < 0 ? quotient_to_float(w, p) : quotient_to_float(w * p, 1);
}

// Most numbers have few digits and a small exponent: their exact value is a
// quotient of integers of at most 128 bits.
bool quick_value(const char *digits, int ndigits, bool sticky, long long exp10,
                 float *out) {
  const long long e = exp10 - ndigits;
  if (sticky || ndigits > 19 || e < -19 || e > 10) return false;
  u128 w = 0;
  for (int i = 0; i < ndigits; i++) w = w * 10 + static_cast<unsigned>(digits[i] - '0');
  *out = scaled_quotient(w, e);
  return true;
}

// The common number, read straight from the buffer: blanks, an optional
// sign, at most 19 digits with an optional point, ended by a byte that is no
// CR, no Ctrl-Z, no exponent marker and not past the buffer. Its exact value
// is rounded by the same scaled quotient as decimal_to_float's.
// Anything else is left to the full scanner with only the blanks consumed,
// which the scanner would have skipped the same way.
bool quick_scan(TextFile *f, float *out) {
  long avail = 0;
  const unsigned char *p = text_window(f, &avail);
  if (p == nullptr) {
    // Most often the byte the last number gave back: the blank that ended
    // it, which the scanner would skip first in any case.
    const int c = text_getc(f);
    if (c == EOF || !isspace_c(c)) {
      text_ungetc(f, c);
      return false;
    }
    p = text_window(f, &avail);
    if (p == nullptr) return false;
  }
  const unsigned char *end = p + avail, *q = p;
  while (q < end && *q != '\r' && isspace_c(*q)) q++;
  text_skip(f, q - p);
  p = q;
  bool negative = false;
  if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
  std::uint64_t w = 0;
  int digits = 0, fraction = 0;
  bool point = false;
  for (; q < end; q++) {
    if (isdigit_c(*q)) {
      if (++digits > 19) return false;
      w = w * 10 + static_cast<std::uint64_t>(*q - '0');
      if (point) fraction++;
    } else if (*q == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0 || q == end || *q == '\r' || *q == 0x1A || *q == 'e' || *q == 'E') return false;
  text_skip(f, q - p);
  if (w == 0) {
    *out = negative ? -0.0f : 0.0f;
    return true;
  }
  const float v = scaled_quotient(w, -fraction);
  *out = negative ? -v : v;
  return true;
}

}  // namespace

float decimal_to_float(bool negative, const char *digits, int ndigits,
                       bool sticky, long long exp10) {
  const float sign = negative ? -1.0f : 1.0f;
  if (ndigits == 0) return sign * 0.0f;
  if (exp10 > EXP_HUGE) return sign * std::numeric_limits<float>::infinity();
  if (exp10 < EXP_TINY) return sign * 0.0f;
  float quick;
  if (quick_value(digits, ndigits, sticky, exp10, &quick)) return negative ? -quick : quick;

  // "0." digits [sticky 1] "e" exponent
  static char text[KEEP + 32];
  int n = 0;
  text[n++] = '0';
  text[n++] = '.';
  for (int i = 0; i < ndigits; i++) text[n++] = digits[i];
  if (sticky) text[n++] = '1';
  std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "e%lld",
                exp10);

  std::fenv_t saved;
  std::feholdexcept(&saved);

  // Truncated to double, the value keeps its place against the powers of two
  // that decide the rounding, since those are doubles themselves.
  std::fesetround(FE_TOWARDZERO);
  const double t = std::strtod(text, nullptr);
  float v;
  if (t >= 0x1p128) {
    v = std::numeric_limits<float>::infinity();
  } else if (t >= 0x1p127) {
    v = std::strtof(text, nullptr);
  } else if (t < 0x1p-149) {
    v = 0.0f;
  } else {
    std::fesetround(FE_TONEAREST);
    v = std::strtof(text, nullptr);
  }

  std::fesetenv(&saved);  // the caller's flags and rounding, untouched
  return sign * v;
}

bool scan_float(TextFile *f, float *out) {
  if (quick_scan(f, out)) return true;
  int c;
  do {
    c = text_getc(f);
  } while (isspace_c(c));

  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = text_getc(f);
    if (c == 'I' || c == 'N') {
      const bool inf = c == 'I';
      if (!match_word(f, inf ? "NF" : "AN")) return false;
      const float v = inf ? std::numeric_limits<float>::infinity()
                          : std::numeric_limits<float>::quiet_NaN();
      *out = negative ? -v : v;
      return true;
    }
  }

  static char digits[KEEP];
  int ndigits = 0;
  bool sticky = false;
  bool sawdigit = false;
  long long exp10 = 0;  // value = 0.digits x 10^exp10

  // One mantissa digit: leading zeros only move the decimal point, digits past
  // KEEP only mark the value as lying above the kept ones.
  auto take = [&](int d, bool fraction) {
    sawdigit = true;
    if (ndigits == 0 && d == '0') {
      if (fraction) exp10 = saturating_add(exp10, -1);
      return;
    }
    if (!fraction) exp10 = saturating_add(exp10, 1);
    if (ndigits < KEEP)
      digits[ndigits++] = static_cast<char>(d);
    else if (d != '0')
      sticky = true;
  };

  while (isdigit_c(c)) {
    take(c, false);
    c = text_getc(f);
  }
  if (c == '.') {
    c = text_getc(f);
    while (isdigit_c(c)) {
      take(c, true);
      c = text_getc(f);
    }
  }
  if (!sawdigit) {
    text_ungetc(f, c);
    return false;
  }

  if (c == 'e' || c == 'E') {
    c = text_getc(f);
    bool expneg = false;
    if (c == '+' || c == '-') {
      expneg = c == '-';
      c = text_getc(f);
    }
    long long e = 0;
    while (isdigit_c(c)) {
      if (e < EXP_CAP) e = e * 10 + (c - '0');  // saturates near EXP_CAP
      c = text_getc(f);
    }
    exp10 = saturating_add(exp10, expneg ? -e : e);
  }
  text_ungetc(f, c);

  // Trailing zeros of the kept digits add nothing.
  while (ndigits > 0 && digits[ndigits - 1] == '0' && !sticky) ndigits--;
  *out = decimal_to_float(negative, digits, ndigits, sticky, exp10);
  return true;
}
