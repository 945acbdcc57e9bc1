// The column reader: lines, fields, the header, and decimal texts.
#include "datafile/datafile.h"

#include <cstddef>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// The fields of one line: blanks separate, and so does one comma or
// semicolon with any blanks around it ("1, 2" and "1,2" are two fields,
// "1,,2" three, the middle one empty).
std::vector<std::string> fields_of(const std::string &line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  const std::size_t end = line.size();
  while (at < end && is_blank(line[at])) at++;
  if (at == end) return fields;
  for (;;) {
    std::size_t start = at;
    while (at < end && !is_blank(line[at]) && line[at] != ',' && line[at] != ';') at++;
    fields.push_back(line.substr(start, at - start));
    while (at < end && is_blank(line[at])) at++;
    if (at == end) break;
    if (line[at] == ',' || line[at] == ';') {
      at++;
      while (at < end && is_blank(line[at])) at++;
      if (at == end) {  // a separator at the end leaves an empty field
        fields.emplace_back();
        break;
      }
    }
  }
  return fields;
}

bool skipped(const std::string &line) {
  std::size_t at = 0;
  while (at < line.size() && is_blank(line[at])) at++;
  return at == line.size() || line[at] == '#';
}

}  // namespace

bool parse_decimal(const std::string &text, Decimal *out) {
  std::size_t at = 0;
  Decimal d;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) d.negative = text[at++] == '-';
  std::string digits;
  long long point_shift = 0;
  bool any = false;
  while (at < text.size() && is_digit(text[at])) {
    digits += text[at++];
    any = true;
  }
  if (at < text.size() && text[at] == '.') {
    at++;
    while (at < text.size() && is_digit(text[at])) {
      digits += text[at++];
      point_shift--;
      any = true;
    }
  }
  if (!any) return false;
  long long exp10 = 0;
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
  std::size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') lead++;
  d.digits = digits.substr(lead);
  // Trailing zeros go into the exponent, so that equal values look alike.
  std::size_t len = d.digits.size();
  long long trailing = 0;
  while (len > 0 && d.digits[len - 1] == '0') {
    len--;
    trailing++;
  }
  d.digits.resize(len);
  d.exp10 = d.digits.empty() ? 0 : exp10 + point_shift + trailing;
  *out = d;
  return true;
}

bool same_value(const Decimal &a, const Decimal &b) {
  if (a.digits.empty() || b.digits.empty()) return a.digits.empty() && b.digits.empty();
  return a.negative == b.negative && a.digits == b.digits && a.exp10 == b.exp10;
}

ColumnRef column_ref(const std::string &text) {
  ColumnRef ref;
  bool number = !text.empty() && text.size() < 9;
  for (char c : text) number = number && is_digit(c);
  if (number && std::stoi(text) > 0) ref.number = std::stoi(text);
  else ref.name = text;
  return ref;
}

bool read_table(const std::string &text, const std::vector<ColumnRef> &wanted,
                Table *table, ReadError *err) {
  *table = Table();
  table->columns.assign(wanted.size(), {});
  std::vector<int> index(wanted.size(), -1);  // 0-based field of each column
  bool first = true;
  long lineno = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    lineno++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (skipped(line)) continue;
    const std::vector<std::string> fields = fields_of(line);
    if (first) {
      first = false;
      bool all_numbers = true;
      Decimal d;
      for (const std::string &f : fields) all_numbers = all_numbers && parse_decimal(f, &d);
      if (!all_numbers) table->header = fields;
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
      Decimal d;
      if (!parse_decimal(fields[static_cast<std::size_t>(f)], &d)) {
        *err = {lineno, f + 1, "not a number: \"" + fields[static_cast<std::size_t>(f)] + "\""};
        return false;
      }
      table->columns[c].push_back(d);
    }
    table->lines.push_back(lineno);
  }
  return true;
}
