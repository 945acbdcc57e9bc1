// Arbitrary bytes as a column file for the command-line fit: the table
// reader must not crash; every decimal it reads must be the value the text
// denotes, as a slow reader of digit strings (below) sees it; and the table
// it gives must survive being written back, in the plainest form and in
// quoted CSV, and read again.
//
// Input: one byte naming the columns asked for (its low two bits: how many,
// 1 to 3; the next: whether the first is asked by the name "x"), one byte of
// reading options (its low three bits the separator: decided, ',', ';',
// tab, blanks; then decimal commas, two bits of header rule, missing values
// as errors), then the file's text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/datafile.h"

namespace {

struct Slow {
  bool ok = false;
  bool negative = false;
  std::string digits;  // without leading or trailing zeros
  long long exp10 = 0;
};

// The digits of the mantissa as one string, zeros stripped into the
// exponent; the exponent, past 16 digits, saturates at the largest of 16.
Slow slow_parse(std::string_view t) {
  Slow s;
  std::size_t at = 0;
  if (at < t.size() && (t[at] == '+' || t[at] == '-')) s.negative = t[at++] == '-';
  std::string all;
  long long shift = 0;
  bool point = false;
  for (; at < t.size() && ((t[at] >= '0' && t[at] <= '9') || (t[at] == '.' && !point)); at++) {
    if (t[at] == '.') point = true;
    else {
      all += t[at];
      if (point) shift--;
    }
  }
  if (all.empty()) return s;
  long long e = 0;
  if (at < t.size() && (t[at] == 'e' || t[at] == 'E')) {
    at++;
    bool neg = false;
    if (at < t.size() && (t[at] == '+' || t[at] == '-')) neg = t[at++] == '-';
    if (at == t.size() || t[at] < '0' || t[at] > '9') return s;
    for (; at < t.size() && t[at] >= '0' && t[at] <= '9'; at++)
      if (e < 100000000000000000LL) e = e * 10 + (t[at] - '0');
    if (neg) e = -e;
  }
  if (at != t.size()) return s;
  const std::size_t lead = all.find_first_not_of('0');
  if (lead == std::string::npos) {
    s.ok = true;
    return s;
  }
  all = all.substr(lead);
  const std::size_t last = all.find_last_not_of('0');
  constexpr long long most = 9999999999999999LL;
  s.exp10 = std::clamp(e + shift + static_cast<long long>(all.size() - 1 - last), -most, most);
  s.digits = all.substr(0, last + 1);
  s.ok = true;
  return s;
}

void check_token(std::string_view token) {
  Decimal d;
  const bool ok = parse_decimal(token, &d);
  const Slow s = slow_parse(token);
  if (ok != s.ok) std::abort();
  if (!ok) return;
  if (d.negative != s.negative || d.digits() != s.digits) std::abort();
  if (!s.digits.empty() && d.exp10 != s.exp10) std::abort();
  // One form for each value: a word's mantissa has no trailing zero, and a
  // long one is kept only past a word's 19 digits.
  if (d.long_digits ? d.long_digits->size() <= 19 : d.mantissa % 10 == 0 && d.mantissa != 0) std::abort();
}

// A decimal as a text any reader takes: sign, digits, exponent.
std::string plain(const Decimal &d) {
  std::string t = d.negative ? "-" : "";
  if (d.zero()) return t + "0";
  return t + d.digits() + "e" + std::to_string(d.exp10);
}

bool identical(const Decimal &a, const Decimal &b) {
  return same_value(a, b) && a.negative == b.negative;
}

// The table written back as text (blanks between plain fields, or quoted
// fields between commas under a header), read again with the columns in
// order: the same values, row for row, and the same count left out.
void round_trip(const Table &table, bool quoted) {
  const std::size_t n = table.columns.size();
  std::string text;
  std::vector<ColumnRef> wanted;
  for (std::size_t c = 0; c < n; c++) {
    wanted.push_back(column_ref(std::to_string(c + 1)));
    if (quoted) text += std::string(c ? "," : "") + "\"c" + std::to_string(c) + "\"\"\"";
  }
  if (quoted) text += "\n";
  auto field = [&](std::size_t c, const std::string &v) {
    if (quoted) text += std::string(c ? "," : "") + "\"" + v + "\"";
    else text += std::string(c ? " " : "") + v;
  };
  for (std::size_t r = 0; r < table.lines.size(); r++) {
    for (std::size_t c = 0; c < n; c++) field(c, plain(table.columns[c][r]));
    text += "\n";
  }
  for (long r = 0; r < table.rows_missing; r++) {
    for (std::size_t c = 0; c < n; c++) field(c, "NA");
    text += "\n";
  }
  ReadOptions options;
  options.header = quoted ? HeaderRule::Yes : HeaderRule::No;
  Table again;
  ReadError err;
  if (!read_table(text, wanted, options, &again, &err)) std::abort();
  if (again.rows_missing != table.rows_missing || again.lines.size() != table.lines.size()) std::abort();
  for (std::size_t c = 0; c < n; c++)
    for (std::size_t r = 0; r < table.lines.size(); r++)
      if (!identical(again.columns[c][r], table.columns[c][r])) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view text(reinterpret_cast<const char *>(data) + 2, size - 2);
  std::vector<ColumnRef> wanted;
  for (int c = 0; c < 1 + (data[0] & 3) % 3; c++) wanted.push_back(column_ref(std::to_string(c + 1)));
  if (data[0] & 4) wanted[0] = column_ref("x");
  ReadOptions options;
  const char separators[] = {0, ',', ';', '\t', ' ', 0, 0, 0};
  options.separator = separators[data[1] & 7];
  options.decimal_comma = (data[1] & 8) != 0 && options.separator != ',';
  const HeaderRule rules[] = {HeaderRule::Guess, HeaderRule::Yes, HeaderRule::No, HeaderRule::Guess};
  options.header = rules[(data[1] >> 4) & 3];
  options.missing_is_error = (data[1] & 64) != 0;
  Table table;
  ReadError err;
  if (read_table(text, wanted, options, &table, &err)) {
    for (const auto &column : table.columns)
      if (column.size() != table.lines.size()) std::abort();
    if (options.missing_is_error && table.rows_missing != 0) std::abort();
    round_trip(table, false);
    round_trip(table, true);
  } else if (err.what.empty()) {
    std::abort();
  }
  // Every blank-separated token, read as a decimal both ways.
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of(" \t\n\r,;\"", at);
    if (end == std::string_view::npos) end = text.size();
    check_token(text.substr(at, end - at));
    at = end + 1;
  }
  return 0;
}
