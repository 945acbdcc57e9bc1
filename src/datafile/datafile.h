// Columns of decimal numbers from a text file, kept as the exact values the
// texts denote: nothing is rounded to binary on the way in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/progress.h"

// The exact value (-1)^negative * M * 10^exp10 of a decimal text, M the
// whole number its significant digits spell, without leading or trailing
// zeros (0 for a zero, which keeps the sign it was written with:
// single-precision arithmetic tells -0 from 0). M is held in a word when it
// has at most 19 digits, the common case; its digits are kept as text only
// when it has more.
struct Decimal {
  std::uint64_t mantissa = 0;                      // M, when it fits in 19 digits
  std::int64_t exp10 = 0;
  std::shared_ptr<const std::string> long_digits;  // M's digits, when it does not
  bool negative = false;

  bool zero() const { return mantissa == 0 && !long_digits; }
  // M's digits ("" for a zero).
  std::string digits() const;
};

// Reads a decimal: an optional sign, digits with an optional decimal point
// (at least one digit in all), an optional exponent ("e" or "E", an optional
// sign, digits). False for anything else, the empty text included.
bool parse_decimal(std::string_view text, Decimal *out);

// Equal exact values: the same number however it was written (1.50, 15e-1,
// -0 and 0).
bool same_value(const Decimal &a, const Decimal &b);

// A column asked for: a 1-based number, or a name from the header line.
struct ColumnRef {
  int number = 0;    // > 0 when given as a number
  std::string name;  // otherwise
  std::string text() const { return number > 0 ? std::to_string(number) : name; }
};

// A column reference from its text: a positive whole number is a number,
// anything else a name.
ColumnRef column_ref(const std::string &text);

struct Table {
  std::vector<std::string> header;           // empty without a header line
  std::vector<std::vector<Decimal>> columns;  // one per column asked for
  std::vector<long> lines;                    // each row's line in the file
};

// What went wrong, for a message "FILE:LINE:COL: what" (line and column 0
// where they do not apply).
struct ReadError {
  long line = 0;
  int column = 0;
  std::string what;
};

// The table of the columns asked for, from the file's text. Lines that are
// empty (or only blanks) or whose first other character is '#' are skipped;
// a line's fields are separated by white space, or by a comma or a
// semicolon with any white space around it; a carriage return before a line
// feed is dropped. The first line left is a header when any of its fields is
// not a number. Returns false with *err filled on the first problem: a
// column that is not there, a name the header does not hold, a field of a
// used column that is not a number.
bool read_table(std::string_view text, const std::vector<ColumnRef> &wanted,
                Table *table, ReadError *err, const Progress &progress = {});
