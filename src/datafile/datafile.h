// Columns of decimal numbers from a text file, kept as the exact values the
// texts denote: nothing is rounded to binary on the way in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/progress.h"

// M's digits, when they are more than a word holds: a text of the
// decimal's own, copied with it (such values are rare, and copies of them
// rarer), one pointer wide.
class LongDigits {
 public:
  LongDigits() = default;
  explicit LongDigits(std::string digits) : text_(new std::string(std::move(digits))) {}
  LongDigits(const LongDigits &other) : text_(other.text_ ? new std::string(*other.text_) : nullptr) {}
  LongDigits(LongDigits &&other) noexcept : text_(other.text_) { other.text_ = nullptr; }
  LongDigits &operator=(const LongDigits &other) {
    if (this != &other) *this = LongDigits(other);
    return *this;
  }
  LongDigits &operator=(LongDigits &&other) noexcept {
    std::swap(text_, other.text_);
    return *this;
  }
  // Digits made as a shared text elsewhere, copied in.
  LongDigits &operator=(const std::shared_ptr<const std::string> &digits) {
    return *this = digits ? LongDigits(*digits) : LongDigits();
  }
  ~LongDigits() { delete text_; }

  explicit operator bool() const { return text_ != nullptr; }
  const std::string &operator*() const { return *text_; }
  const std::string *operator->() const { return text_; }
  void reset() { *this = LongDigits(); }

 private:
  const std::string *text_ = nullptr;
};

// The exact value (-1)^negative * M * 10^exp10 of a decimal text, M the
// whole number its significant digits spell, without leading or trailing
// zeros (0 for a zero, which keeps the sign it was written with:
// single-precision arithmetic tells -0 from 0). M is held in a word when it
// has at most 19 digits, the common case; its digits are kept as text only
// when it has more.
//
// A long M is one pointer, not a shared one's two: a decimal is 32 bytes,
// and a column of ten million of them 320 MB, whose pages are most of what
// reading it costs.
struct Decimal {
  std::uint64_t mantissa = 0;  // M, when it fits in 19 digits
  std::int64_t exp10 = 0;
  LongDigits long_digits;      // M's digits, when it does not
  bool negative = false;

  bool zero() const { return mantissa == 0 && !long_digits; }
  // M's digits ("" for a zero).
  std::string digits() const;
};

// Reads a decimal: an optional sign, digits with an optional decimal point
// (at least one digit in all), an optional exponent ("e" or "E", an optional
// sign, digits). False for anything else, the empty text included. An
// exponent past 16 digits, as written or as the point and the mantissa's
// zeros leave it, saturates at the largest of 16.
bool parse_decimal(std::string_view text, Decimal *out);

// Whether a decimal lies strictly between 0 and 1, as a level must.
bool between_0_and_1(const Decimal &d);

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

// Whether the first line is a header.
enum class HeaderRule {
  Guess,  // a header when a field of it is neither a number nor missing
  Yes,
  No,
};

// How a file is read, beside its text.
struct ReadOptions {
  // The separator: ',', ';', '\t', or ' ' for runs of blanks; 0 to decide it
  // from the first line that is not a comment (a tab if it has one, else a
  // comma, else a semicolon, else blanks).
  char separator = 0;
  bool decimal_comma = false;  // "2,5" is 2.5, and a comma never separates
  HeaderRule header = HeaderRule::Guess;
  // The texts that stand for a missing value, beside the empty field.
  std::vector<std::string> missing = {"NA", "N/A", "NaN", "nan", "null", "NULL"};
  bool missing_is_error = false;  // otherwise a row with one is left out
};

struct Table {
  std::vector<std::string> header;           // empty without a header line
  std::vector<std::vector<Decimal>> columns;  // one per column asked for
  std::vector<long> lines;                    // each row's line in the file
  long rows_missing = 0;                      // rows left out for a missing value
  // Each of them: its line, and the column (of those asked for) of its
  // first missing value.
  struct LeftOut {
    long line;
    int column;
  };
  std::vector<LeftOut> left_out;
};

// What went wrong, for a message "FILE:LINE:COL: what" (line and column 0
// where they do not apply).
struct ReadError {
  long line = 0;
  int column = 0;
  std::string what;
};

// The table of the columns asked for, from the file's text.
//
// A UTF-8 byte-order mark at the start is skipped; a carriage return before
// a line feed is dropped; lines that are empty (or only blanks) or whose
// first other character is '#' are skipped. One separator serves the whole
// file. With a tab, comma or semicolon each separator ends one field, so two
// in a row enclose an empty one; blanks around a field are dropped. A field
// in double quotes may hold the separator, and "" in it stands for one
// quote; only the header's may span lines. Every line has as many fields as
// the first.
//
// In a used column an empty field or a missing-value text is missing (the
// row is left out and counted, or an error); anything else must be a
// decimal, not an infinity. Returns false with *err filled on the first
// problem.
bool read_table(std::string_view text, const std::vector<ColumnRef> &wanted, const ReadOptions &options,
                Table *table, ReadError *err, const Progress &progress = {});

// The whole of a stream's bytes, appended to *text (its size reserved first
// where it has one, which saves the copies of a growing text). False where
// a read failed, with its errno in *error.
bool read_stream(std::FILE *f, std::string *text, int *error);

// The pages of [data, data + bytes), memory just allocated, made present
// on a few cores at once: the kernel's first touch of them is most of what
// filling a long column first costs, and it is not done by one thread then.
void make_present(void *data, std::size_t bytes);
