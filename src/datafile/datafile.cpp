// The column reader: lines, fields, the header, and decimal texts.
#include "datafile/datafile.h"

#include <cstddef>
#include <cstring>
#include <utility>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// The fields of one line, into *fields: blanks separate, and so does one
// comma or semicolon with any blanks around it ("1, 2" and "1,2" are two
// fields, "1,,2" three, the middle one empty).
void fields_of(std::string_view line, std::vector<std::string_view> *fields) {
  fields->clear();
  std::size_t at = 0;
  const std::size_t end = line.size();
  while (at < end && is_blank(line[at])) at++;
  if (at == end) return;
  for (;;) {
    std::size_t start = at;
    while (at < end && !is_blank(line[at]) && line[at] != ',' && line[at] != ';') at++;
    fields->push_back(line.substr(start, at - start));
    while (at < end && is_blank(line[at])) at++;
    if (at == end) break;
    if (line[at] == ',' || line[at] == ';') {
      at++;
      while (at < end && is_blank(line[at])) at++;
      if (at == end) {  // a separator at the end leaves an empty field
        fields->emplace_back();
        break;
      }
    }
  }
}

bool skipped(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && is_blank(line[at])) at++;
  return at == line.size() || line[at] == '#';
}

// M of more than 19 digits: all the digits of the mantissa as written (the
// point dropped), less their leading and trailing zeros.
std::shared_ptr<const std::string> long_mantissa(std::string_view mantissa, std::int64_t *trailing) {
  std::string digits;
  for (char c : mantissa)
    if (c != '.' && (c != '0' || !digits.empty())) digits += c;
  std::size_t len = digits.size();
  while (len > 0 && digits[len - 1] == '0') len--;
  *trailing = static_cast<std::int64_t>(digits.size() - len);
  digits.resize(len);
  return std::make_shared<const std::string>(std::move(digits));
}

}  // namespace

std::string Decimal::digits() const {
  if (long_digits) return *long_digits;
  return mantissa == 0 ? std::string() : std::to_string(mantissa);
}

bool parse_decimal(std::string_view text, Decimal *out) {
  constexpr int WORD_DIGITS = 19;  // every 19-digit whole number fits in 64 bits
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
    while (at < text.size() && is_digit(text[at])) {
      // An exponent of more than 15 digits is of no number anyone measured;
      // it saturates rather than wraps.
      if (exp10 < 1000000000000000LL) exp10 = exp10 * 10 + (text[at] - '0');
      at++;
    }
    if (negative) exp10 = -exp10;
  }
  if (at != text.size()) return false;
  if (wide) {
    std::int64_t trailing = 0;
    d.long_digits = long_mantissa(text.substr(mantissa_start, mantissa_end - mantissa_start), &trailing);
    d.exp10 = exp10 - fraction + trailing;
  } else {
    d.mantissa = m;
    d.exp10 = m == 0 ? 0 : exp10 - fraction + zeros;
  }
  *out = std::move(d);
  return true;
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

bool read_table(std::string_view text, const std::vector<ColumnRef> &wanted,
                Table *table, ReadError *err, const Progress &progress) {
  *table = Table();
  table->columns.assign(wanted.size(), {});
  std::vector<int> index(wanted.size(), -1);  // 0-based field of each column
  std::vector<std::string_view> fields;
  bool first = true;
  long lineno = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const void *nl = std::memchr(text.data() + at, '\n', text.size() - at);
    const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - text.data()) : text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    lineno++;
    if (progress && lineno % 65536 == 0) progress("reading", static_cast<double>(at) / static_cast<double>(text.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (skipped(line)) continue;
    fields_of(line, &fields);
    if (first) {
      first = false;
      bool all_numbers = true;
      Decimal d;
      for (std::string_view f : fields) all_numbers = all_numbers && parse_decimal(f, &d);
      if (!all_numbers) table->header.assign(fields.begin(), fields.end());
      for (std::size_t c = 0; c < wanted.size(); c++) {
        if (wanted[c].number > 0) {
          index[c] = wanted[c].number - 1;
          continue;
        }
        for (std::size_t f = 0; f < table->header.size() && index[c] < 0; f++)
          if (table->header[f] == wanted[c].name) index[c] = static_cast<int>(f);
        if (index[c] < 0) {
          *err = {0, 0, table->header.empty()
                            ? "no column named \"" + wanted[c].name + "\": the file has no header line"
                            : "no column named \"" + wanted[c].name + "\""};
          return false;
        }
      }
      if (!table->header.empty()) continue;
    }
    for (std::size_t c = 0; c < wanted.size(); c++) {
      const int f = index[c];
      if (f >= static_cast<int>(fields.size())) {
        *err = {lineno, f + 1, "no column " + std::to_string(f + 1) + ": the line has " +
                                   std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields")};
        return false;
      }
      const std::string_view field = fields[static_cast<std::size_t>(f)];
      table->columns[c].emplace_back();
      if (!parse_decimal(field, &table->columns[c].back())) {
        *err = {lineno, f + 1, "not a number: \"" + std::string(field) + "\""};
        return false;
      }
    }
    table->lines.push_back(lineno);
  }
  return true;
}
