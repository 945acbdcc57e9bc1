// Arbitrary bytes as a column file for the command-line fit: the table
// reader must not crash, and every decimal it reads must be the value the
// text denotes, as a slow reader of digit strings (below) sees it.
//
// Input: one byte naming the columns asked for (its low two bits: how many,
// 1 to 3; the next: whether the first is asked by the name "x"), then the
// file's text.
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
// exponent; the exponent's digits past the fifteenth saturate.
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
      if (e < 1000000000000000LL) e = e * 10 + (t[at] - '0');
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
  s.exp10 = e + shift + static_cast<long long>(all.size() - 1 - last);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
  std::vector<ColumnRef> wanted;
  for (int c = 0; c < 1 + (data[0] & 3) % 3; c++) wanted.push_back(column_ref(std::to_string(c + 1)));
  if (data[0] & 4) wanted[0] = column_ref("x");
  Table table;
  ReadError err;
  if (read_table(text, wanted, &table, &err)) {
    for (const auto &column : table.columns)
      if (column.size() != table.lines.size()) std::abort();
  } else if (err.what.empty()) {
    std::abort();
  }
  // Every blank-separated token, read as a decimal both ways.
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of(" \t\n\r,;", at);
    if (end == std::string_view::npos) end = text.size();
    check_token(text.substr(at, end - at));
    at = end + 1;
  }
  return 0;
}
