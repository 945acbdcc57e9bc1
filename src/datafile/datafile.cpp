// The column reader: lines, fields, the header, and decimal texts.
#include "datafile/datafile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/cores.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// M of more than 19 digits: all the digits of the mantissa as written (the
// point dropped), less their leading and trailing zeros.
LongDigits long_mantissa(std::string_view mantissa, std::int64_t *trailing) {
  std::string digits;
  for (char c : mantissa)
    if (c != '.' && (c != '0' || !digits.empty())) digits += c;
  std::size_t len = digits.size();
  while (len > 0 && digits[len - 1] == '0') len--;
  *trailing = static_cast<std::int64_t>(digits.size() - len);
  digits.resize(len);
  return LongDigits(std::move(digits));
}

}  // namespace

std::string Decimal::digits() const {
  if (long_digits) return *long_digits;
  return mantissa == 0 ? std::string() : std::to_string(mantissa);
}

namespace {

constexpr int WORD_DIGITS = 19;  // every 19-digit whole number fits in 64 bits

// No number anyone measured has an exponent of more than 16 digits: a
// decimal's exponent saturates at the largest of 16 rather than wraps, and
// at that bound exactly, so that a larger exponent never reads as a smaller
// one and a saturated value written out reads as itself again. The
// exponent's digits are summed well past the bound first, so that the
// point's shift or the mantissa's zeros cannot bring a saturated exponent
// back under it.
constexpr std::int64_t EXP10_MAX = 9999999999999999;
constexpr std::int64_t EXP_DIGITS_CAP = 100000000000000000;

std::int64_t exponent_digit(std::int64_t e, char c) { return e < EXP_DIGITS_CAP ? e * 10 + (c - '0') : e; }

std::int64_t saturated(std::int64_t exp10) { return std::clamp(exp10, -EXP10_MAX, EXP10_MAX); }

// What the start of a text read as a decimal whose M fits a word comes to.
enum class Scan { Done, Wide, Bad };

// The decimal that [p, limit) begins with, `mark` for its point: Done where
// its M has at most 19 digits, with its sign, M and exponent set and *stop
// just after it (an "e" not followed by an exponent's digits is not part of
// it); Wide where M has more (nothing set: parse_any reads such a text);
// Bad where no decimal begins there. A text is a decimal where Done stops
// at its end: the grammar and the exponent's saturation are parse_any's, so
// that either reads it to the same value.
Scan scan_decimal(const char *p, const char *limit, char mark, const char **stop, std::uint64_t *mantissa,
                  std::int64_t *exp10, bool *negative) {
  bool neg = false;
  if (p < limit && (*p == '+' || *p == '-')) neg = *p++ == '-';
  // All the digits taken into M at once (those before its first that is
  // not 0 add nothing), its trailing zeros divided out after.
  const char *q = p;
  while (q < limit && *q == '0') q++;
  const char *first = q;  // M's first digit, if it is here
  std::uint64_t m = 0;
  for (; q < limit && is_digit(*q); q++) m = m * 10 + static_cast<std::uint64_t>(*q - '0');
  bool any = q > p;
  std::ptrdiff_t digits = q - first, fraction = 0;
  if (q < limit && *q == mark) {
    const char *point = ++q;
    if (digits == 0)
      while (q < limit && *q == '0') q++;
    first = q;
    for (; q < limit && is_digit(*q); q++) m = m * 10 + static_cast<std::uint64_t>(*q - '0');
    fraction = q - point;
    digits += q - first;
    any = any || q > point;
  }
  if (!any) return Scan::Bad;
  if (digits > WORD_DIGITS) return Scan::Wide;  // M may have wrapped
  std::int64_t e = 0;
  if (q < limit && (*q == 'e' || *q == 'E')) {
    const char *r = q + 1;
    bool minus = false;
    if (r < limit && (*r == '+' || *r == '-')) minus = *r++ == '-';
    if (r < limit && is_digit(*r)) {
      for (; r < limit && is_digit(*r); r++) e = exponent_digit(e, *r);
      if (minus) e = -e;
      q = r;
    }
  }
  std::int64_t zeros = 0;
  if (m != 0)
    for (; m % 10 == 0; zeros++) m /= 10;
  *stop = q;
  *mantissa = m;
  *exp10 = m == 0 ? 0 : saturated(e - fraction + zeros);
  *negative = neg;
  return Scan::Done;
}

// Any decimal, a mantissa of more than 19 digits included.
bool parse_any(std::string_view text, Decimal *out) {
  std::size_t at = 0;
  Decimal d;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) d.negative = text[at++] == '-';
  const std::size_t mantissa_start = at;
  // M so far, how many digits it has, and the zeros met since its last
  // non-zero digit, which join it only if another such digit follows.
  std::uint64_t m = 0;
  int sig = 0;
  std::int64_t zeros = 0;
  std::int64_t fraction = 0;  // digits after the point
  bool any = false, point = false, wide = false;
  for (; at < text.size(); at++) {
    const char c = text[at];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (!is_digit(c)) break;
    any = true;
    if (point) fraction++;
    if (c == '0') {
      if (sig > 0) zeros++;
      continue;
    }
    if (sig + zeros + 1 > WORD_DIGITS) {
      wide = true;
      continue;
    }
    for (; zeros > 0; zeros--, sig++) m *= 10;
    m = m * 10 + static_cast<std::uint64_t>(c - '0');
    sig++;
  }
  if (!any) return false;
  const std::size_t mantissa_end = at;
  std::int64_t exp10 = 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    at++;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at == text.size() || !is_digit(text[at])) return false;
    for (; at < text.size() && is_digit(text[at]); at++) exp10 = exponent_digit(exp10, text[at]);
    if (negative) exp10 = -exp10;
  }
  if (at != text.size()) return false;
  if (wide) {
    std::int64_t trailing = 0;
    d.long_digits = long_mantissa(text.substr(mantissa_start, mantissa_end - mantissa_start), &trailing);
    d.exp10 = saturated(exp10 - fraction + trailing);
  } else {
    d.mantissa = m;
    d.exp10 = m == 0 ? 0 : saturated(exp10 - fraction + zeros);
  }
  *out = std::move(d);
  return true;
}

}  // namespace

bool parse_decimal(std::string_view text, Decimal *out) {
  std::uint64_t m = 0;
  std::int64_t e = 0;
  bool negative = false;
  const char *stop = nullptr;
  switch (scan_decimal(text.data(), text.data() + text.size(), '.', &stop, &m, &e, &negative)) {
    case Scan::Bad: return false;
    case Scan::Wide: return parse_any(text, out);
    case Scan::Done:
      if (stop != text.data() + text.size()) return false;
      break;
  }
  out->mantissa = m;
  out->exp10 = e;
  out->negative = negative;
  out->long_digits.reset();
  return true;
}

bool between_0_and_1(const Decimal &d) {
  // below 1: its leading digit stands right of the point
  return !d.negative && !d.zero() && d.exp10 + static_cast<std::int64_t>(d.digits().size()) <= 0;
}

bool same_value(const Decimal &a, const Decimal &b) {
  if (a.zero() || b.zero()) return a.zero() && b.zero();
  if (a.negative != b.negative || a.exp10 != b.exp10 || a.mantissa != b.mantissa) return false;
  if (!a.long_digits || !b.long_digits) return !a.long_digits && !b.long_digits;
  return *a.long_digits == *b.long_digits;
}

ColumnRef column_ref(const std::string &text) {
  ColumnRef ref;
  bool number = !text.empty() && text.size() < 9;
  for (char c : text) number = number && is_digit(c);
  if (number && std::stoi(text) > 0) ref.number = std::stoi(text);
  else ref.name = text;
  return ref;
}

namespace {

// A blank beside a field: white space other than the separator (' ' stands
// for runs of blanks).
bool blank_beside(char c, char sep) { return is_blank(c) && (sep == ' ' || c != sep); }

// Nothing but blanks, or a comment.
bool skipped(std::string_view line, char sep) {
  std::size_t at = 0;
  while (at < line.size() && blank_beside(line[at], sep)) at++;
  return at == line.size() || line[at] == '#';
}

// The separator of a file from its first line (which ends at the first
// line feed outside quotes): a tab if the line has one outside quotes, else
// a comma (unless commas are decimal marks), else a semicolon, else runs of
// blanks.
char separator_of(std::string_view text, bool decimal_comma) {
  bool quoted = false, comma = false, semicolon = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\n') break;
    if (c == '\t') return '\t';
    comma = comma || c == ',';
    semicolon = semicolon || c == ';';
  }
  if (comma && !decimal_comma) return ',';
  return semicolon ? ';' : ' ';
}

struct Field {
  std::string_view text;  // without its quotes and the blanks around it
  bool quoted = false;
};

// One record's fields, and the texts of quoted fields whose doubled quotes
// were undone (a deque, so that the views into it stay put).
struct Record {
  std::vector<Field> fields;
  std::deque<std::string> unquoted;
  void clear() {
    fields.clear();
    if (!unquoted.empty()) unquoted.clear();
  }
};

// Splits the record that starts at text[*at] into *rec, for separator sep
// (' ' for runs of blanks). A record ends at a line feed outside quotes, or
// at the text's end; only where span is set may a quoted field hold a line
// feed. *at is left at the record's end, *newlines counts the line feeds
// quoted fields held. False, with *err's column and text, for a quoted field
// that does not end in time or is followed by something other than a
// separator.
template <bool runs>
bool split_as(std::string_view text, std::size_t *at, char sep, bool span, Record *rec, long *newlines,
              ReadError *err) {
  rec->clear();
  std::size_t i = *at;
  const std::size_t n = text.size();
  auto line_end = [&](std::size_t k) { return k == n || text[k] == '\n'; };
  // The line's end, after any carriage returns before it.
  auto ends_here = [&](std::size_t k) {
    while (k < n && text[k] == '\r') k++;
    return line_end(k);
  };
  for (;;) {
    while (i < n && blank_beside(text[i], sep)) i++;
    if (runs && ends_here(i)) break;
    Field f;
    if (i < n && text[i] == '"') {
      f.quoted = true;
      const std::size_t start = ++i;
      std::string *own = nullptr;
      std::size_t piece = start;  // the start of the part not yet copied
      for (;;) {
        if (i == n || (text[i] == '\n' && !span)) {
          err->column = static_cast<int>(rec->fields.size()) + 1;
          err->what = span ? "a quoted field of the header does not end" : "a quoted field does not end on its line";
          return false;
        }
        if (text[i] == '\n') ++*newlines;
        if (text[i] != '"') {
          i++;
          continue;
        }
        if (i + 1 < n && text[i + 1] == '"') {  // "" stands for one quote
          if (!own) own = &rec->unquoted.emplace_back();
          own->append(text.data() + piece, i + 1 - piece);
          i += 2;
          piece = i;
          continue;
        }
        break;
      }
      if (own) {
        own->append(text.data() + piece, i - piece);
        f.text = *own;
      } else {
        f.text = text.substr(start, i - start);
      }
      i++;  // the closing quote
      const bool blank_after = i < n && is_blank(text[i]);
      while (i < n && blank_beside(text[i], sep)) i++;
      if (!ends_here(i) && !(runs ? blank_after : text[i] == sep)) {
        err->column = static_cast<int>(rec->fields.size()) + 1;
        err->what = "text after a closing quote";
        return false;
      }
    } else {
      const std::size_t start = i;
      if (runs) {
        while (i < n && !is_blank(text[i]) && text[i] != '\n') i++;
      } else {
        while (i < n && text[i] != sep && text[i] != '\n') i++;
      }
      std::size_t end = i;
      while (end > start && (blank_beside(text[end - 1], sep) || text[end - 1] == '\r')) end--;
      f.text = text.substr(start, end - start);
    }
    rec->fields.push_back(f);
    if (ends_here(i)) {
      while (i < n && text[i] == '\r') i++;
      break;
    }
    if (!runs) i++;  // the separator: another field follows it, if only an empty one
  }
  *at = i;
  return true;
}

bool split(std::string_view text, std::size_t *at, char sep, bool span, Record *rec, long *newlines, ReadError *err) {
  return sep == ' ' ? split_as<true>(text, at, sep, span, rec, newlines, err)
                    : split_as<false>(text, at, sep, span, rec, newlines, err);
}

bool is_missing(const Field &f, const ReadOptions &o) {
  if (f.text.empty()) return true;
  for (const std::string &token : o.missing)
    if (f.text == token) return true;
  return false;
}

// The first bytes of the missing-value texts: a field that begins with
// none of them (a number, nearly always) is not missing, and no text need
// be compared.
struct MissingStarts {
  bool any[256] = {};
  explicit MissingStarts(const ReadOptions &o) {
    for (const std::string &token : o.missing)
      if (!token.empty()) any[static_cast<unsigned char>(token[0])] = true;
  }
  bool maybe(const Field &f) const { return f.text.empty() || any[static_cast<unsigned char>(f.text[0])]; }
};

// inf, -Infinity, +INF and the like: numbers, but not finite ones.
bool is_infinity(std::string_view t) {
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (t.size() != 3 && t.size() != 8) return false;
  const char *word = "infinity";
  for (std::size_t k = 0; k < t.size(); k++)
    if ((t[k] | 0x20) != word[k]) return false;
  return true;
}

// A field as a decimal, with the decimal mark the options say.
enum class Read { Number, NotNumber, Comma, Point };
Read read_number(std::string_view t, const ReadOptions &o, Decimal *d) {
  const std::size_t comma = t.find(',');
  if (!o.decimal_comma) {
    if (parse_decimal(t, d)) return Read::Number;
    // A comma beside a point is a thousands mark, which no option reads.
    return comma != std::string_view::npos && t.find('.') == std::string_view::npos ? Read::Comma : Read::NotNumber;
  }
  if (t.find('.') != std::string_view::npos) return Read::Point;
  if (comma == std::string_view::npos) return parse_decimal(t, d) ? Read::Number : Read::NotNumber;
  std::string s(t);
  s[comma] = '.';
  return parse_decimal(s, d) ? Read::Number : Read::NotNumber;
}

// A number, finite or not, with the options' decimal mark.
bool is_number(const Field &f, const ReadOptions &o) {
  Decimal d;
  return is_infinity(f.text) || read_number(f.text, o, &d) == Read::Number;
}

bool number_or_missing(const Field &f, const ReadOptions &o) { return is_missing(f, o) || is_number(f, o); }

// A text of the file's in a message, in quotes: cut after 60 bytes (at the
// start of a character), so that a field of a megabyte is no message of
// one.
std::string quoted(std::string_view t) {
  constexpr std::size_t LONGEST = 60;
  if (t.size() <= LONGEST) return "\"" + std::string(t) + "\"";
  std::size_t cut = LONGEST;
  while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) cut--;
  return "\"" + std::string(t.substr(0, cut)) + "\"... (" + std::to_string(t.size()) + " bytes)";
}

std::string fields_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " field" : " fields"); }

// Where each column asked for is, from the first line (the header, or the
// first row): 0-based fields into *index. False with *err for a name that
// is not there or is there twice, or a number past the line's fields.
bool locate(const std::vector<ColumnRef> &wanted, const std::vector<std::string> &header, std::size_t fields,
            std::vector<int> *index, ReadError *err) {
  for (std::size_t c = 0; c < wanted.size(); c++) {
    if (wanted[c].number > 0) {
      if (static_cast<std::size_t>(wanted[c].number) > fields) {
        err->what = "no column " + std::to_string(wanted[c].number) + ": the first line has " + fields_text(fields);
        return false;
      }
      (*index)[c] = wanted[c].number - 1;
      continue;
    }
    std::vector<std::size_t> found;
    for (std::size_t f = 0; f < header.size(); f++)
      if (header[f] == wanted[c].name) found.push_back(f);
    if (found.size() > 1) {
      err->what = "the name " + quoted(wanted[c].name) + " is the header's column " + std::to_string(found[0] + 1) +
                  " and column " + std::to_string(found[1] + 1) + ": give the column by number";
      return false;
    }
    if (found.empty()) {
      if (header.empty()) {
        err->what = "no column named " + quoted(wanted[c].name) +
                    ": the file has no header line (give --header if its first line is one)";
        return false;
      }
      // The names there are, the first twenty of them.
      constexpr std::size_t SHOWN = 20;
      std::string names;
      for (std::size_t f = 0; f < header.size() && f < SHOWN; f++) names += (f ? ", " : "") + quoted(header[f]);
      if (header.size() > SHOWN) names += ", ...";
      err->what = "no column named " + quoted(wanted[c].name) + "; the header's names are " + names;
      return false;
    }
    (*index)[c] = static_cast<int>(found[0]);
  }
  return true;
}

}  // namespace

namespace {

// The least of a file's rest that is read in a piece of its own.
constexpr std::size_t PIECE = std::size_t(1) << 20;

// The line feeds in [p, end), eight bytes at a time: each byte's match a
// 1 in its lane of a word (x ^ LF is 0 in a matching byte, the only one
// whose low seven bits plus 0x7F and its own high bit are all clear), the
// lanes summed once every 255 words, before any can pass 255. Two and a half
// times as fast as std::count, which reads a byte at a time.
std::size_t line_feeds(const char *p, const char *end) {
  constexpr std::uint64_t LF = 0x0101010101010101ULL * '\n', LOW = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t EVEN = 0x00FF00FF00FF00FFULL;
  std::size_t n = 0;
  while (end - p >= 8 * 255) {
    std::uint64_t lanes = 0;
    for (int i = 0; i < 255; i++, p += 8) {
      std::uint64_t x = 0;
      std::memcpy(&x, p, 8);
      x ^= LF;
      lanes += ~(((x & LOW) + LOW) | x | LOW) >> 7;
    }
    n += static_cast<std::size_t>((((lanes & EVEN) + ((lanes >> 8) & EVEN)) * 0x0001000100010001ULL) >> 48);
  }
  for (; p < end; p++) n += *p == '\n';
  return n;
}

// Runs job(t) for every t < count, t = 0 on this thread and the others on
// threads of their own, where they can be had (those that cannot are run
// here, in turn: the jobs are apart). Meanwhile, once its own is done, this
// thread calls watch() every few milliseconds. Neither may throw.
template <typename Job, typename Watch>
void on_cores(std::size_t count, const Job &job, const Watch &watch) {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t finished = 0;
  const auto run = [&](std::size_t t) {
    job(t);
    const std::lock_guard<std::mutex> hold(mutex);
    finished++;
    ended.notify_one();
  };
  std::vector<std::thread> pool;
  std::size_t started = 1;
  try {
    pool.reserve(count);
    for (; started < count; started++) pool.emplace_back(run, started);
  } catch (const std::exception &) {
  }
  for (std::size_t t = started; t < count; t++) run(t);
  run(0);
  std::unique_lock<std::mutex> hold(mutex);
  while (finished < count) {
    ended.wait_for(hold, std::chrono::milliseconds(5));
    hold.unlock();
    watch();
    hold.lock();
  }
  hold.unlock();
  for (std::thread &t : pool) t.join();
}

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// The pages of [data, data + bytes) made present, part `part` of `parts`:
// the kernel's first touch of fresh memory is most of what filling a column
// costs, and done here it is done on several cores at once rather than by
// the one thread that sizes the column. Where the kernel cannot (before
// Linux 5.14) the pages come as they are first written, as ever.
//
// Past a few threads the kernel's locks of its page lists make it slower,
// not faster: 72 MB took 38 ms on one thread, 12 on four, 26 on eight.
constexpr std::size_t PRESENT_THREADS = 4;

void make_present(void *data, std::size_t bytes, std::size_t part, std::size_t parts) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
  if (end <= start) return;
  const std::uintptr_t pages = (end - start) / page;
  const std::uintptr_t from = start + pages * part / parts * page, to = start + pages * (part + 1) / parts * page;
  if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
}

// The common line of data, unquoted and with nothing missing, read in one
// pass without a record of its fields: each used field's decimal straight
// into its row's place, where its M fits a word. Anything else (a blank
// line or a comment, a quote, a carriage return within the line, a field
// that may be missing or is no such decimal, another count of fields) is
// left to the full reading of the line, which also names any error: this
// says only whether it could.
struct QuickLine {
  char sep = ',';
  std::size_t count = 0;        // fields a line has
  std::vector<int> column;      // of each field, the column it is (-1: none)
  char mark = '.';              // the decimal mark
  const MissingStarts *starts = nullptr;
  bool usable = true;           // no field used twice, nor the mark a separator

  template <bool runs>
  const char *read_as(const char *p, const char *limit, Decimal *const *columns, std::size_t row) const {
    // A line ends at a line feed, at a carriage return before one, or at
    // the text's end.
    const auto ends = [limit](const char *q) {
      return q == limit || *q == '\n' || (*q == '\r' && (q + 1 == limit || q[1] == '\n'));
    };
    std::size_t f = 0;
    for (;;) {
      while (p < limit && blank_beside(*p, sep)) p++;
      if (f == 0 && (ends(p) || *p == '#')) return nullptr;
      if (runs && ends(p)) break;
      if (p < limit && *p == '"') return nullptr;
      if (f == count) return nullptr;
      const int c = column[f++];
      if (c >= 0) {
        // the field's decimal read as the field is found: it must end
        // where the field does
        if (p == limit || starts->any[static_cast<unsigned char>(*p)]) return nullptr;
        const char *stop = nullptr;
        std::uint64_t m = 0;
        std::int64_t exponent = 0;
        bool negative = false;
        if (scan_decimal(p, limit, mark, &stop, &m, &exponent, &negative) != Scan::Done) return nullptr;
        p = stop;
        if (!runs)
          while (p < limit && blank_beside(*p, sep)) p++;
        if (p < limit && *p != '\r' && *p != '\n' && (runs ? !is_blank(*p) : *p != sep)) return nullptr;
        Decimal &d = columns[c][row];
        d.mantissa = m;
        d.exp10 = exponent;
        d.negative = negative;
      } else if (runs) {
        while (p < limit && !is_blank(*p) && *p != '\r' && *p != '\n') p++;
      } else {
        while (p < limit && *p != sep && *p != '\r' && *p != '\n') p++;
      }
      const bool last = ends(p);
      if (!last && *p == '\r') return nullptr;
      if (last) break;
      if (!runs) p++;  // the separator
    }
    if (f != count) return nullptr;
    return p < limit && *p == '\r' ? p + 1 : p;
  }
  // The line from p on (the text ending at limit) into row `row`: where
  // it could, the line's end (its line feed, or limit).
  const char *operator()(const char *p, const char *limit, Decimal *const *columns, std::size_t row) const {
    if (!usable) return nullptr;
    return sep == ' ' ? read_as<true>(p, limit, columns, row) : read_as<false>(p, limit, columns, row);
  }
};

// What the full reading of a line of data found.
enum class Row { Whole, Missing, Failed };

// The lines of text from `at` on (the one before numbered lineno), in
// `count` pieces of whole lines, one to a core, each read in place into the
// table's columns: every piece is given a row for each of its lines, and
// the rows of lines that make none (comments, blank lines, rows left out)
// are closed up once all are read. Each line goes by quick(...) where it
// can, else by line(at, end, lineno, first, record, values, first_missing,
// error). The table is the one a pass in order would make, and where the
// text has errors the first of them is the one named. With one piece and
// `told` set, the progress is told from the reading itself (as a pass in
// order would tell it); otherwise this thread tells it, and alone may be
// stopped by it.
template <typename Line>
bool data_lines(std::string_view text, std::size_t at, long lineno, char sep, std::size_t count, bool told,
                const QuickLine &quick, const Line &line, Table *table, ReadError *err, const Progress &progress) {
  struct piece {
    std::size_t from = 0, to = 0;
    std::size_t newlines = 0;
    long lineno = 0;        // of the line before it
    std::size_t first = 0;  // its first row in the columns
    std::size_t rows = 0;   // the rows it made
    long rows_missing = 0;
    std::vector<Table::LeftOut> left_out;
    bool failed = false;
    ReadError error;
    std::exception_ptr fault;
  };
  std::vector<piece> pieces(count);
  std::size_t from = at;
  for (std::size_t t = 0; t < count; t++) {
    std::size_t to = t + 1 == count ? text.size() : at + (text.size() - at) * (t + 1) / count;
    if (to < text.size()) {
      const void *nl = std::memchr(text.data() + to, '\n', text.size() - to);
      to = nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - text.data()) + 1 : text.size();
    }
    to = std::max(to, from);
    pieces[t].from = from;
    pieces[t].to = to;
    from = to;
  }
  const auto none = [] {};
  on_cores(count, [&](std::size_t t) {
    piece &p = pieces[t];
    p.newlines = line_feeds(text.data() + p.from, text.data() + p.to);
  }, none);
  // A row for every line: as many as its line feeds, and one for a last
  // line without one.
  const std::size_t base = table->lines.size();
  std::size_t slots = base;
  long before = lineno;
  for (piece &p : pieces) {
    p.lineno = before;
    p.first = slots;
    before += static_cast<long>(p.newlines);
    slots += p.newlines + (p.to > p.from && text[p.to - 1] != '\n' ? 1 : 0);
  }
  const std::size_t columns = table->columns.size();
  for (auto &column : table->columns) column.reserve(slots);
  table->lines.reserve(slots);
  if (count > 1) {
    const std::size_t parts = std::min(count, PRESENT_THREADS);
    on_cores(parts, [&](std::size_t t) {
      for (auto &column : table->columns)
        make_present(column.data() + base, (slots - base) * sizeof(Decimal), t, parts);
      make_present(table->lines.data() + base, (slots - base) * sizeof(long), t, parts);
    }, none);
  }
  // Each column made its full length on a thread of its own (their room
  // is reserved: nothing is allocated, nothing can throw).
  const auto lengthen = [&](std::size_t c) {
    if (c < columns) table->columns[c].resize(slots);
    else table->lines.resize(slots);
  };
  if (count > 1) {
    on_cores(columns + 1, lengthen, none);
  } else {
    for (std::size_t c = 0; c <= columns; c++) lengthen(c);
  }
  std::vector<Decimal *> into(columns);
  for (std::size_t c = 0; c < columns; c++) into[c] = table->columns[c].data();
  long *const lines = table->lines.data();

  std::atomic<std::size_t> done{0};
  std::atomic<bool> stop{false};
  const auto work = [&](std::size_t t) {
    piece &p = pieces[t];
    try {
      Record record;
      std::vector<Decimal> values(columns);
      long no = p.lineno;
      for (std::size_t here = p.from; here < p.to && !stop;) {
        no++;
        if (no % 65536 == 0) {
          if (told) {
            if (progress) progress("reading", static_cast<double>(here) / static_cast<double>(text.size()));
          } else {
            done += 65536;
          }
        }
        const std::size_t row = p.first + p.rows;
        if (const char *read = quick(text.data() + here, text.data() + p.to, into.data(), row)) {
          lines[row] = no;
          p.rows++;
          here = static_cast<std::size_t>(read - text.data()) + 1;
          continue;
        }
        const void *nl = std::memchr(text.data() + here, '\n', p.to - here);
        const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - text.data()) : p.to;
        std::string_view l = text.substr(here, end - here);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (!skipped(l, sep)) {
          int first_missing = 0;
          switch (line(here, end, no, false, record, values.data(), &first_missing, &p.error)) {
            case Row::Failed: p.failed = true; return;
            case Row::Missing:
              p.rows_missing++;
              p.left_out.push_back({no, first_missing});
              break;
            case Row::Whole:
              for (std::size_t c = 0; c < columns; c++) into[c][row] = std::move(values[c]);
              lines[row] = no;
              p.rows++;
              break;
          }
        }
        here = end + 1;
      }
    } catch (...) {
      p.fault = std::current_exception();
    }
  };
  if (told) {
    work(0);
  } else {
    std::exception_ptr stopped;
    on_cores(count, work, [&] {
      if (!progress || stopped) return;
      try {
        progress("reading", static_cast<double>(at + done * ((text.size() - at) / std::max<long>(1, before - lineno))) /
                                static_cast<double>(text.size()));
      } catch (...) {
        stopped = std::current_exception();
        stop = true;
      }
    });
    if (stopped) std::rethrow_exception(stopped);
    if (progress) progress("reading", 1);
  }
  std::size_t rows = base, missing = table->left_out.size();
  for (const piece &p : pieces) {
    if (p.fault) std::rethrow_exception(p.fault);
    if (p.failed) {
      *err = p.error;
      return false;
    }
    missing += p.left_out.size();
  }
  table->left_out.reserve(missing);
  for (piece &p : pieces) {
    if (p.first != rows) {
      for (std::size_t c = 0; c < columns; c++)
        std::move(into[c] + p.first, into[c] + p.first + p.rows, into[c] + rows);
      std::move(lines + p.first, lines + p.first + p.rows, lines + rows);
    }
    rows += p.rows;
    table->rows_missing += p.rows_missing;
    table->left_out.insert(table->left_out.end(), p.left_out.begin(), p.left_out.end());
  }
  for (auto &column : table->columns) column.resize(rows);
  table->lines.resize(rows);
  return true;
}

}  // namespace

bool read_table(std::string_view text, const std::vector<ColumnRef> &wanted, const ReadOptions &options,
                Table *table, ReadError *err, const Progress &progress) {
  *table = Table();
  *err = ReadError();
  table->columns.assign(wanted.size(), {});
  // A long file is read in pieces at once, on the cores the process may
  // use (see data_lines).
  const auto cores = static_cast<std::size_t>(process_cores());
  const bool in_pieces = cores > 1 && text.size() >= 2 * PIECE;
  std::vector<int> index(wanted.size(), -1);  // 0-based field of each column
  std::size_t count = 0;                      // fields a line has
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF" ||
      text.substr(0, 4) == std::string_view("\0\0\xFE\xFF", 4)) {
    err->what = "the file is in UTF-16 or UTF-32 (its byte-order mark says so): save it as UTF-8";
    return false;
  }
  {
    // Lines ended by a carriage return alone would be one line here. (The
    // line feed looked for first: it is found in the first line, where a
    // carriage return would be looked for through all of a long file.)
    const void *cr = nullptr;
    if (std::memchr(text.data(), '\n', text.size()) == nullptr) cr = std::memchr(text.data(), '\r', text.size());
    if (cr != nullptr && static_cast<const char *>(cr) + 1 < text.data() + text.size()) {
      err->what = "its lines end in a carriage return alone (as old Mac files do): save it with LF or CRLF line ends";
      return false;
    }
  }
  char sep = options.separator;
  const MissingStarts starts(options);
  Record rec;
  bool first = true;
  long lineno = 0, first_line = 0;
  std::size_t at = 0;
  // A line of data, [at, end) of the text, its values into values[c]
  // where it is whole; with *e filled where it cannot be read. Only the
  // first row of data may be taken for one with row names.
  const auto data_line = [&](std::size_t line_at, std::size_t end, long line_no, bool first_row, Record &record,
                             Decimal *values, int *first_missing, ReadError *e) {
    long spanned = 0;
    std::size_t from = line_at;
    if (!split(text.substr(0, end), &from, sep, false, &record, &spanned, e)) {
      e->line = line_no;
      return Row::Failed;
    }
    if (record.fields.size() != count) {
      std::string what = fields_text(record.fields.size()) + ", where the first line" +
                         (first_line == 1 ? "" : " (line " + std::to_string(first_line) + ")") + " has " +
                         std::to_string(count);
      if (!table->header.empty() && first_row && record.fields.size() == count + 1 &&
          !record.fields.front().text.empty() && !record.fields.back().text.empty())
        what += " (row names under no name of their own? give the header a name for them)";
      *e = {line_no, 0, what};
      return Row::Failed;
    }
    bool missing = false;
    for (std::size_t c = 0; c < wanted.size(); c++) {
      const int fi = index[c];
      const Field &f = record.fields[static_cast<std::size_t>(fi)];
      if (starts.maybe(f) && is_missing(f, options)) {
        if (options.missing_is_error) {
          *e = {line_no, fi + 1, f.text.empty() ? "a missing value: an empty field" : "a missing value: " + quoted(f.text)};
          return Row::Failed;
        }
        if (!missing) *first_missing = static_cast<int>(c);
        missing = true;
        continue;
      }
      Read got = read_number(f.text, options, &values[c]);
      if (got == Read::Comma && sep == ',') got = Read::NotNumber;  // a quoted "2,5": the option cannot help
      switch (got) {
        case Read::Number: break;
        case Read::NotNumber: {
          std::string what = std::string(is_infinity(f.text) ? "not a finite number: " : "not a number: ") + quoted(f.text);
          // Decimal commas between semicolons or blanks, split at the
          // commas: the option would have chosen the other separator.
          if (sep == ',' && !options.decimal_comma && !f.quoted && f.text.find_first_of("; \t") != std::string_view::npos)
            what += " (commas as decimal marks? give --decimal-comma)";
          *e = {line_no, fi + 1, what};
          return Row::Failed;
        }
        case Read::Comma:
          *e = {line_no, fi + 1, quoted(f.text) + " holds a comma: give --decimal-comma if it is a decimal comma"};
          return Row::Failed;
        case Read::Point:
          *e = {line_no, fi + 1, quoted(f.text) + " holds a point, but --decimal-comma makes the comma the decimal mark"};
          return Row::Failed;
      }
    }
    return missing ? Row::Missing : Row::Whole;
  };
  while (at < text.size()) {
    const void *nl = std::memchr(text.data() + at, '\n', text.size() - at);
    const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - text.data()) : text.size();
    std::string_view line = text.substr(at, end - at);
    lineno++;
    if (progress && lineno % 65536 == 0) progress("reading", static_cast<double>(at) / static_cast<double>(text.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (skipped(line, sep ? sep : '\n')) {
      at = end + 1;
      continue;
    }
    if (first) {
      first = false;
      first_line = lineno;
      if (!sep) sep = separator_of(text.substr(at), options.decimal_comma);
      // The first line's quoted fields may span lines: a header's names may.
      long spanned = 0;
      std::size_t from = at;
      if (!split(text, &from, sep, true, &rec, &spanned, err)) {
        err->line = lineno;
        return false;
      }
      count = rec.fields.size();
      bool header = options.header == HeaderRule::Yes;
      if (options.header == HeaderRule::Guess) {
        for (const Field &f : rec.fields) header = header || !number_or_missing(f, options);
      }
      if (header) {
        for (const Field &f : rec.fields) table->header.emplace_back(f.text);
      }
      if (!locate(wanted, table->header, count, &index, err)) return false;
      if (header && options.header == HeaderRule::Guess) {
        // A number in a column used (all given by number) beside some
        // text is as much a data row with a label, or with a typing slip,
        // as a header whose name is a number: that is the user's to say.
        bool by_number = true;
        int number = -1;
        for (std::size_t c = 0; c < wanted.size(); c++) {
          by_number = by_number && wanted[c].number > 0;
          const Field &f = rec.fields[static_cast<std::size_t>(index[c])];
          if (number < 0 && !is_missing(f, options) && is_number(f, options)) number = index[c];
        }
        if (by_number && number >= 0) {
          std::size_t text_field = 0;
          while (number_or_missing(rec.fields[text_field], options)) text_field++;
          *err = {lineno, 0,
                  "the first line may be a header or data: its field " + std::to_string(text_field + 1) + ", " +
                      quoted(rec.fields[text_field].text) + ", is not a number, but field " +
                      std::to_string(number + 1) + ", " + quoted(rec.fields[static_cast<std::size_t>(number)].text) +
                      ", is; give --header or --no-header"};
          return false;
        }
        // A quoted name that runs over lines that read as rows of data is
        // a quote left open, not a name.
        for (std::size_t k = 0; k < rec.fields.size(); k++) {
          std::string_view name = rec.fields[k].text;
          for (std::size_t br = name.find('\n'); br != std::string_view::npos; br = name.find('\n', br + 1)) {
            const std::size_t stop = name.find('\n', br + 1);
            const std::string_view piece = name.substr(br + 1, stop == std::string_view::npos ? stop : stop - br - 1);
            Record inner;
            long ignored = 0;
            std::size_t from_inner = 0;
            ReadError unused;
            if (!split(piece, &from_inner, sep, false, &inner, &ignored, &unused) || inner.fields.size() != count)
              continue;
            bool data = true;
            for (const Field &f : inner.fields) data = data && number_or_missing(f, options);
            if (data) {
              *err = {lineno, static_cast<int>(k) + 1,
                      "the quoted name runs over lines that read as data, such as " + quoted(piece) +
                          ": is a quote left open?"};
              return false;
            }
          }
        }
      }
      if (header) {
        lineno += spanned;
        at = from + 1;
        continue;
      }
      // The first line is data, read below as any other: a quoted field
      // that spans lines there is an error.
    }
    std::vector<Decimal> values(wanted.size());
    int first_missing = 0;
    switch (data_line(at, end, lineno, true, rec, values.data(), &first_missing, err)) {
      case Row::Failed: return false;
      case Row::Missing:
        table->rows_missing++;
        table->left_out.push_back({lineno, first_missing});
        break;
      case Row::Whole:
        for (std::size_t c = 0; c < wanted.size(); c++) table->columns[c].push_back(std::move(values[c]));
        table->lines.push_back(lineno);
        break;
    }
    at = end + 1;
    if (at >= text.size()) break;
    // Past the first row, every line reads alone: the rest of the file is
    // read in runs of whole lines, a long one in pieces at once.
    QuickLine quick;
    quick.sep = sep;
    quick.count = count;
    quick.column.assign(count, -1);
    for (std::size_t c = 0; c < wanted.size(); c++) {
      int &of = quick.column[static_cast<std::size_t>(index[c])];
      quick.usable = quick.usable && of < 0;
      of = static_cast<int>(c);
    }
    quick.mark = options.decimal_comma ? ',' : '.';
    quick.usable = quick.usable && quick.mark != sep;  // a comma both the mark and the separator: fields first
    quick.starts = &starts;
    const std::size_t pieces =
        in_pieces ? std::max<std::size_t>(1, std::min<std::size_t>({cores, (text.size() - at) / PIECE, 16})) : 1;
    return data_lines(text, at, lineno, sep, pieces, !in_pieces, quick, data_line, table, err, progress);
  }
  return true;
}


bool read_stream(std::FILE *f, std::string *text, int *error) {
  struct stat st;
  const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  if (regular) text->reserve(text->size() + static_cast<std::size_t>(st.st_size));
  // A long file's rest, from where the stream stands, is read on several
  // cores at once straight into the text: one thread's copies of a file of
  // a gigabyte, and its first touches of the text's pages, take a second.
  const long at = regular ? std::ftell(f) : -1;
  const auto cores = static_cast<std::size_t>(process_cores());
  if (at >= 0 && st.st_size > at && static_cast<std::size_t>(st.st_size - at) >= 4 * PIECE && cores > 1) {
    const std::size_t old = text->size(), n = static_cast<std::size_t>(st.st_size - at);
    const std::size_t parts = std::min<std::size_t>({cores, n / PIECE, 16});
    const std::size_t present = std::min(parts, PRESENT_THREADS);
    on_cores(present, [&](std::size_t t) { make_present(&(*text)[0] + old, n, t, present); }, [] {});
    text->resize(old + n);
    std::vector<int> failed(parts, 0);
    std::vector<char> short_read(parts, 0);
    on_cores(parts, [&](std::size_t t) {
      std::size_t from = n * t / parts;
      const std::size_t to = n * (t + 1) / parts;
      while (from < to) {
        const ssize_t got = pread(fileno(f), &(*text)[old + from], to - from, static_cast<off_t>(at) + static_cast<off_t>(from));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failed[t] = errno;
        if (got <= 0) break;
        from += static_cast<std::size_t>(got);
      }
      short_read[t] = from < to;
    }, [] {});
    for (int e : failed)
      if (e != 0) {
        *error = e;
        return false;
      }
    if (std::find(short_read.begin(), short_read.end(), 1) != short_read.end()) {
      text->resize(old);  // the file shrank meanwhile: read as it now is
    } else if (std::fseek(f, at + static_cast<long>(n), SEEK_SET) != 0) {
      *error = errno;
      return false;
    }
  }
  char buf[1 << 16];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, got);
  if (std::ferror(f) == 0) return true;
  *error = errno;
  return false;
}

void make_present(void *data, std::size_t bytes) {
  const std::size_t parts = std::min<std::size_t>({PRESENT_THREADS, static_cast<std::size_t>(process_cores()),
                                                    std::max<std::size_t>(1, bytes / PIECE)});
  on_cores(parts, [&](std::size_t t) { make_present(data, bytes, t, parts); }, [] {});
}
