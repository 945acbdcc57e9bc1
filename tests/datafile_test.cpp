// The column reader on small files as users' tools write them: each row a
// text, the options it is read with and the table it must give, or the
// error that refuses it. A wrong table read without a word is the fault
// these rows are here to catch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datafile/datafile.h"

namespace {

// A decimal as sign, digits and exponent ("25e-1" for 2.5, "-0" for -0):
// one text for each exact value, so that a row can say what it expects.
std::string canonical(const Decimal &d) {
  // The sign is written before the test for zero, so a negative zero gives "-0" and a reader that
  // lost the sign of "-0" would fail its row.
  std::string t = d.negative ? "-" : "";
  if (d.zero()) return t + "0";
  t += d.digits();
  // The value is the digits times ten to the exponent. "10" is expected as "1e1" and "2,5" as
  // "25e-1", while an exponent of 0 is left off, so "3,5e1" comes out as plain "35".
  return d.exp10 == 0 ? t : t + "e" + std::to_string(d.exp10);
}

// The table as one line: the header's names in brackets, then each row's
// values, rows apart by " | ", and the rows left out ("3 left out").
std::string shown(const Table &t) {
  std::string s;
  if (!t.header.empty()) {
    s += "[";
    // Names are joined as they stand, without quotes or escapes, so a name that holds a comma
    // looks like two: "[x,1,y]" below is the two names "x,1" and "y".
    for (std::size_t i = 0; i < t.header.size(); i++) s += (i ? "," : "") + t.header[i];
    s += "] ";
  }
  // The row count comes from t.lines and the values are looked up by column first, then row, so
  // each column must hold a value for each entry of t.lines. Only the columns asked for are here,
  // in the order they were asked for; a column asked for twice is written twice.
  for (std::size_t r = 0; r < t.lines.size(); r++) {
    if (r > 0) s += " | ";
    for (std::size_t c = 0; c < t.columns.size(); c++) s += (c ? " " : "") + canonical(t.columns[c][r]);
  }
  // The blank before the bracket is written even when nothing precedes it, so a table with no
  // header and no rows kept reads " (2 left out)", with a leading blank that the expected text
  // must have too.
  if (t.rows_missing > 0) s += " (" + std::to_string(t.rows_missing) + " left out)";
  return s;
}

// Or the error, as "LINE:COL: what".
std::string read(const std::string &text, const std::vector<std::string> &columns, const ReadOptions &o) {
  std::vector<ColumnRef> wanted;
  // A column is asked for by number, counted from 1, or by the header's name: {"x", "1"} over the
  // header x,y,y gives the first column twice.
  for (const std::string &c : columns) wanted.push_back(column_ref(c));
  Table t;
  ReadError e;
  // The second number is the field's place in its line, not a character position. It is 0 when the
  // error concerns the whole line, such as a wrong count of fields, and both are 0 when it
  // concerns the whole file or the choice of columns.
  if (!read_table(text, wanted, o, &t, &e)) return std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.what;
  return shown(t);
}

// With no arguments this is what a user gets without options: a separator of 0 leaves the choice
// to the reader, and the first line is judged by what it holds.
ReadOptions with(char sep = 0, bool decimal_comma = false, HeaderRule header = HeaderRule::Guess,
                 bool missing_is_error = false, std::vector<std::string> more_na = {}) {
  ReadOptions o;
  o.separator = sep;
  o.decimal_comma = decimal_comma;
  o.header = header;
  o.missing_is_error = missing_is_error;
  // The extra texts are added to those that ReadOptions starts with and replace none of them, so a
  // row that gives "-999" still has the usual ones.
  for (const std::string &t : more_na) o.missing.push_back(t);
  return o;
}

struct Case {
  const char *name;
  // A std::string and not a char pointer, because the UTF-16 and UTF-32 rows hold zero bytes, at
  // which a plain C string would end.
  std::string text;
  std::vector<std::string> columns;
  ReadOptions options;
  std::string table;  // or the error
};

void check(const std::vector<Case> &cases) {
  // EXPECT and not ASSERT: a row that fails is reported by its name and the rows after it are
  // still run.
  for (const Case &c : cases) EXPECT_EQ(read(c.text, c.columns, c.options), c.table) << c.name;
}

// The first two columns by number, which works with or without a header, so that most rows need
// not depend on the lookup of names.
const std::vector<std::string> XY = {"1", "2"};

// In the first row, the line "2, tab, tab, 200" has three fields. If a run of tabs counted as one
// separator, 200 would slide into y and the row would be read as 2 and 200; instead its y is empty
// and the row is left out and counted.
TEST(Datafile, FilesThatWereReadWrong) {
  check({
      // the empty field is y, not a gap before the next column's 200
      {"tab-separated, an empty y", "x\ty\tz\n1\t10\t100\n2\t\t200\n3\t30\t300\n", XY, with(),
       "[x,y,z] 1 1e1 | 3 3e1 (1 left out)"},
      {"semicolons, decimal commas, without the option", "x;y\n1;2,5\n", XY, with(),
       "2:2: \"2,5\" holds a comma: give --decimal-comma if it is a decimal comma"},
      {"semicolons, decimal commas, with it", "x;y\n1;2,5\n2;-0,125\n", XY, with(0, true),
       "[x,y] 1 25e-1 | 2 -125e-3"},
      {"a first line with NA is data, not a header", "1,NA\n2,3\n3,5\n", XY, with(), "2 3 | 3 5 (1 left out)"},
      {"R's write.csv: quoted names, row names with blanks and commas",
       "\"\",\"speed\",\"dist\"\n\"Mazda RX4\",4,2\n\"b, c\",7,4\n\"x\"\"y\",8,16\n", {"speed", "dist"}, with(),
       "[,speed,dist] 4 2 | 7 4 | 8 16"},
      {"a byte-order mark before the header", "\xEF\xBB\xBFx,y\n1,2\n", {"x", "y"}, with(), "[x,y] 1 2"},
      {"R's NA, an empty field and NaN in a used column", "x,y,z\n1,NA,a\n,2,b\n3,NaN,c\n4,5,d\n", XY, with(),
       "[x,y,z] 4 5 (3 left out)"},
  });
}

TEST(Datafile, Separators) {
  check({
      {"a tab wins over commas in the first line", "x,1\ty\n1,5\t2\n", XY, with(),
       "2:1: \"1,5\" holds a comma: give --decimal-comma if it is a decimal comma"},
      {"a comma over a semicolon", "x,y;z\n1,2;3\n", XY, with(),
       "2:2: not a number: \"2;3\" (commas as decimal marks? give --decimal-comma)"},
      {"blanks: runs of them, at either end too", "  x   y \n 1 \t 2  \n", XY, with(), "[x,y] 1 2"},
      {"blanks around a field dropped", "x , y\n 1 ,  2 \n", XY, with(), "[x,y] 1 2"},
      {"a line ending in a separator has an empty last field", "x,y,\n1,2,\n", XY, with(), "[x,y,] 1 2"},
      {"--sep fixes it: commas inside a field of a blank-separated file", "a,b 1 2\nc,d 3 4\n", {"2", "3"},
       with(' ', false, HeaderRule::No), "1 2 | 3 4"},
      {"--sep ; over the first line's comma", "x,1;y\n1;2\n", XY, with(';'), "[x,1,y] 1 2"},
      {"CRLF line ends, an empty last field before them", "x,y,z\r\n1,2,\r\n3,4,5\r\n", XY, with(),
       "[x,y,z] 1 2 | 3 4"},
      {"a line of separators is a row of missing values", "x,y\n1,2\n,\n", XY, with(), "[x,y] 1 2 (1 left out)"},
      {"empty, blank and comment lines are no rows", "# made by hand\n\nx,y\n  \n# more\n1,2\n", XY, with(),
       "[x,y] 1 2"},
      {"another count of fields is an error", "x,y\n1,2\n3,4,5\n", XY, with(),
       "3:0: 3 fields, where the first line has 2"},
      {"the first line after comments", "# a\n# b\nx,y\n1\n", XY, with(), "4:0: 1 field, where the first line (line 3) has 2"},
      {"a trailing separator is no row name", "x\ty\n1\t4\t\n", XY, with(), "2:0: 3 fields, where the first line has 2"},
      {"CR CR LF after a quote", "x,y\r\n3,\"4\"\r\r\n", XY, with(), "[x,y] 3 4"},
      {"lines ended by CR alone are refused, not read as one", "x,y\r1,2\r2,4\r", XY, with(),
       "0:0: its lines end in a carriage return alone (as old Mac files do): save it with LF or CRLF line ends"},
      {"the first data line one longer than the header: row names without a name", "x y\n\"a\" 1 2\n", XY, with(),
       "2:0: 3 fields, where the first line has 2 (row names under no name of their own? give the header a "
       "name for them)"},
  });
}

// Quotes decide what belongs to a field: blanks outside them are dropped, those inside are kept,
// so " 2" in quotes is not a number. They do not make a number into text: a first line of quoted 1
// and 2 is still data. Only a header's name may run over a line end; in a data row the quote must
// close on its own line.
TEST(Datafile, Quotes) {
  check({
      {"doubled quotes stand for one, in a name", "\"a \"\"x\"\"\",y\n1,2\n", {"a \"x\"", "y"}, with(),
       "[a \"x\",y] 1 2"},
      {"quoted numbers are numbers", "\"1\", \"2\"\n", XY, with(), "1 2"},
      {"blanks inside quotes are the field's own", "x,y\n1,\" 2\"\n", XY, with(), "2:2: not a number: \" 2\""},
      {"a quoted header name may span lines", "\"x\nin m\",y\n1,2\n3,4\n", {"x\nin m", "y"}, with(),
       "[x\nin m,y] 1 2 | 3 4"},
      {"a quoted data field may not", "x,y\n1,\"2\n\"\n", XY, with(), "2:2: a quoted field does not end on its line"},
      {"a header's quote that never ends", "x,\"y\n1,2\n", XY, with(), "1:2: a quoted field of the header does not end"},
      {"text after a closing quote", "x,y\n\"1\"2,3\n", XY, with(), "2:1: text after a closing quote"},
      {"quoted fields between blanks", "\"car name\" x y\n\"Mazda RX4\" 1 2\n", {"2", "3"}, with(),
       "[car name,x,y] 1 2"},
      {"a quote inside an unquoted field is text", "x,y,note\n1,2,5\" tall\n", XY, with(), "[x,y,note] 1 2"},
  });
}

// The tokens are matched with their case, so "N/A" is missing but "n/a" is an error. Only the
// columns asked for are looked at: an NA or an empty field in z leaves the row in the table. An
// infinity is refused, where NaN just leaves its row out.
TEST(Datafile, MissingValues) {
  check({
      {"every token, left out and counted", "x y\n1 NA\n2 N/A\n3 NaN\n4 nan\n5 null\n6 NULL\n7 8\n", XY, with(),
       "[x,y] 7 8 (6 left out)"},
      {"one more with --na", "x,y\n1,-999\n2,.\n3,4\n", XY, with(0, false, HeaderRule::Guess, false, {"-999", "."}),
       "[x,y] 3 4 (2 left out)"},
      {"a missing value in a column not used is no concern", "x,y,z\n1,2,NA\n3,4,\n", XY, with(), "[x,y,z] 1 2 | 3 4"},
      {"--missing error: the first one, by line and column", "x,y\n1,2\n3,NA\n", XY,
       with(0, false, HeaderRule::Guess, true), "3:2: a missing value: \"NA\""},
      {"--missing error: an empty field", "x\ty\n1\t\n", XY, with(0, false, HeaderRule::Guess, true),
       "2:2: a missing value: an empty field"},
      {"an infinity is no missing value", "x,y\n1,-Inf\n", XY, with(), "2:2: not a finite number: \"-Inf\""},
      {"nor is other text", "x,y\n1,n/a\n", XY, with(), "2:2: not a number: \"n/a\""},
      {"a quoted NA is missing, as R reads it", "x,y\n1,\"NA\"\n2,3\n", XY, with(), "[x,y] 2 3 (1 left out)"},
  });
}

// The guess looks at all fields of the first line, not only those used. Numbers and missing values
// alone make it data; text without a number makes it a header; text beside a number is refused,
// since either reading could be wrong without a sign. So "Mazda,21.0,6" is refused even when only
// columns 2 and 3 are asked for, until the header option settles it.
TEST(Datafile, HeaderAndNames) {
  // The UTF-16 and UTF-32 rows give the length of their text, 10 and 8 bytes, because the
  // constructor without a length would stop at the first zero byte and drop the rest.
  check({
      {"numbers and missing values only: data", "1,NA\n,2\n", XY, with(), " (2 left out)"},
      {"a text beside numbers in the columns used: ambiguous", "Mazda,21.0,6\nFiat,22,4\n", {"2", "3"}, with(),
       "1:0: the first line may be a header or data: its field 1, \"Mazda\", is not a number, but field 2, "
       "\"21.0\", is; give --header or --no-header"},
      {"a slip in the first data row is no header", "1,2O\n3,4\n5,6\n", XY, with(),
       "1:0: the first line may be a header or data: its field 2, \"2O\", is not a number, but field 1, \"1\", "
       "is; give --header or --no-header"},
      {"a quote left open in the header is no name", "x,\"y\n1,2\n3,4\n5,6\"\n7,8\n", XY, with(),
       "1:2: the quoted name runs over lines that read as data, such as \"1,2\": is a quote left open?"},
      {"a name of two lines is", "x,\"y\n(m)\"\n1,2\n", {"1", "2"}, with(), "[x,y\n(m)] 1 2"},
      {"--no-header settles it", "Mazda,21.0,6\nFiat,22,4\n", {"2", "3"}, with(0, false, HeaderRule::No),
       "21 6 | 22 4"},
      {"--header settles it", "Mazda,21.0,6\nFiat,22,4\n", {"2", "3"}, with(0, false, HeaderRule::Yes),
       "[Mazda,21.0,6] 22 4"},
      {"--header over a line of numbers", "1,2\n3,4\n", XY, with(0, false, HeaderRule::Yes), "[1,2] 3 4"},
      {"a name used twice is an error naming both", "x,y,x\n1,2,3\n", {"x", "y"}, with(),
       "0:0: the name \"x\" is the header's column 1 and column 3: give the column by number"},
      {"a name used twice but not asked for is no concern", "x,y,y\n1,2,3\n", {"x", "1"}, with(), "[x,y,y] 1 1"},
      {"an unknown name: the names there are", "a,b,\"c d\"\n1,2,3\n", {"x"}, with(),
       "0:0: no column named \"x\"; the header's names are \"a\", \"b\", \"c d\""},
      {"a name without a header", "1,2\n", {"x"}, with(), "0:0: no column named \"x\": the file has no header line (give --header if its first line is one)"},
      {"a column past the first line's fields", "x,y\n1,2\n", {"3"}, with(), "0:0: no column 3: the first line has 2 fields"},
      {"names are bytes: no case folding", "X,y\n1,2\n", {"x"}, with(),
       "0:0: no column named \"x\"; the header's names are \"X\", \"y\""},
      {"UTF-32 big-endian too", std::string("\0\0\xFE\xFF\0\0\0x", 8), XY, with(),
       "0:0: the file is in UTF-16 or UTF-32 (its byte-order mark says so): save it as UTF-8"},
      {"UTF-16 is refused, not guessed", std::string("\xFF\xFEx\0,\0y\0\n\0", 10), XY, with(),
       "0:0: the file is in UTF-16 or UTF-32 (its byte-order mark says so): save it as UTF-8"},
  });
}

// The hint to give --decimal-comma appears only where the option could help, so a quoted "2,5" in
// a comma-separated file gets the plain error. Without the option the comma wins over the
// semicolon: "1,5;2,5" splits into "1", "5;2" and "5", which is why the message names field 2 as
// "5;2". With the option the comma is no longer a candidate and the same line would split at its
// semicolon.
TEST(Datafile, DecimalCommas) {
  check({
      {"a comma in a number of a blank-separated file", "x y\n1 2,5\n", XY, with(),
       "2:2: \"2,5\" holds a comma: give --decimal-comma if it is a decimal comma"},
      {"with the option, blanks still separate", "1 2,5\n", XY, with(0, true), "1 25e-1"},
      {"with the option a comma never separates: the semicolon does", "x,a;y\n1,5;2\n", XY, with(0, true),
       "[x,a,y] 15e-1 2"},
      {"a point beside decimal commas is refused, not taken as grouping", "x;y\n1;2.500\n", XY, with(0, true),
       "2:2: \"2.500\" holds a point, but --decimal-comma makes the comma the decimal mark"},
      {"a comma in a column not used is no concern", "x;y;z\n1;2;3,5\n", XY, with(), "[x,y,z] 1 2"},
      {"a quoted 2,5 between commas: the option cannot help", "x,y\n1,\"2,5\"\n", XY, with(), "2:2: not a number: \"2,5\""},
      {"a thousands mark is no decimal comma", "x;y\n1;1,234.50\n", XY, with(), "2:2: not a number: \"1,234.50\""},
      {"decimal commas between semicolons, without a header", "1,5;2,5\n3,5;4,5\n", XY, with(),
       "1:0: the first line may be a header or data: its field 2, \"5;2\", is not a number, but field 1, \"1\", is; "
       "give --header or --no-header"},
      {"and with --no-header", "1,5;2,5\n3,5;4,5\n", XY, with(0, false, HeaderRule::No),
       "1:2: not a number: \"5;2\" (commas as decimal marks? give --decimal-comma)"},
  });
}

// Past the first row a line of plain numbers is read in one pass, without
// splitting it into fields; each row here is such a line after a first row
// of "0,0", and must read as the full reading of fields reads it, or fail as
// it does, where that pass cannot.
TEST(Datafile, LinesPastTheFirstRow) {
  const auto after = [](const std::string &line) { return "x,y\n0,0\n" + line; };
  // Any 19 digits fit an unsigned 64-bit word, whose largest value, 18446744073709551615, has 20.
  // The exponent is limited only after the point and trailing zeros have been counted:
  // "0.001e10000000000000000" is 10000000000000000 less 3, so 9999999999999997; limiting it first
  // would give 9999999999999996. Missing-value texts must be compared whole and before a number is
  // accepted: with "-1" given, "-1" leaves its row out but "-12" is a value.
  check({
      {"19 digits fit a word; 20 are kept as text", after("1234567890123456789,12345678901234567891\n"), XY, with(),
       "[x,y] 0 0 | 1234567890123456789 12345678901234567891"},
      {"zeros past 19 digits, before and after the point, leave a short M",
       after("100000000000000000000000,0.000000000000000000000000012\n"), XY, with(), "[x,y] 0 0 | 1e23 12e-27"},
      {"zeros between digits past 19 make a long M", after("1000000000000000000001,-0.5\n"), XY, with(),
       "[x,y] 0 0 | 1000000000000000000001 -5e-1"},
      {"a word's largest value and one past it", after("18446744073709551615,18446744073709551616\n"), XY, with(),
       "[x,y] 0 0 | 18446744073709551615 18446744073709551616"},
      {"signs, a bare point's sides, exponents", after("-.5,+5.\n-0,1E+3\n"), XY, with(), "[x,y] 0 0 | -5e-1 5 | -0 1e3"},
      {"an exponent past 16 digits saturates at the largest of 16", after("1e12345678901234567,-2e-12345678901234567\n"),
       XY, with(), "[x,y] 0 0 | 1e9999999999999999 -2e-9999999999999999"},
      {"the point and zeros shift the exponent as written, then it saturates",
       after("0.001e10000000000000000,10e9999999999999999\n"
             "12345678901234567890.1e-9999999999999999,-.5e-99999999999999999999\n"),
       XY, with(),
       "[x,y] 0 0 | 1e9999999999999997 1e9999999999999999 | "
       "123456789012345678901e-9999999999999999 -5e-9999999999999999"},
      {"a point alone is no number", after("1,.\n"), XY, with(), "3:2: not a number: \".\""},
      {"nor is an exponent without digits", after("1,2e+\n"), XY, with(), "3:2: not a number: \"2e+\""},
      {"two points", after("1.2.3,4\n"), XY, with(), "3:1: not a number: \"1.2.3\""},
      {"a quoted field in a later row", after("\"1\",\"2\"\n"), XY, with(), "[x,y] 0 0 | 1 2"},
      {"a quote within a field", after("1,2\"\n"), XY, with(), "3:2: not a number: \"2\"\""},
      {"a carriage return within a line", after("1\r,2\n"), XY, with(), "[x,y] 0 0 | 1 2"},
      {"carriage returns after the blanks that end a line", "x y\n0 0\n1 2 \r\r\n", XY, with(), "[x,y] 0 0 | 1 2"},
      {"a field too many", after("1,2,3\n"), XY, with(), "3:0: 3 fields, where the first line has 2"},
      {"a field too few", after("1\n"), XY, with(), "3:0: 1 field, where the first line has 2"},
      {"the last line without its line feed", after("1,2"), XY, with(), "[x,y] 0 0 | 1 2"},
      {"a missing-value text that looks like a number", after("1,-1\n-12,3\n"), XY,
       with(0, false, HeaderRule::Guess, false, {"-1"}), "[x,y] 0 0 | -12 3 (1 left out)"},
      {"one column asked for twice", after("1,2\n"), {"2", "2"}, with(), "[x,y] 0 0 | 2 2"},
      {"decimal commas", "x;y\n0;0\n-1,25;3,5e1\n", XY, with(0, true), "[x,y] 0 0 | -125e-2 35"},
      {"a point with decimal commas", "x;y\n0;0\n1;2.5\n", XY, with(0, true),
       "3:2: \"2.5\" holds a point, but --decimal-comma makes the comma the decimal mark"},
      {"a comma both the separator and the decimal mark: fields first", "x,y\n0,0\n1,5,2\n", XY, with(',', true),
       "3:0: 3 fields, where the first line has 2"},
      {"blanks and tabs around fields between tabs", "x\ty\n0\t0\n 1 \t\v2\f\n", XY, with(), "[x,y] 0 0 | 1 2"},
  });
}

}  // namespace

namespace {

// A long file, read in pieces on several cores, is the table one pass
// makes: every row in order with its line, the rows left out in order,
// comments, blank lines and CRLF ends anywhere, pieces cut wherever; and of
// two bad fields the first is the one named, in whichever piece it falls.
TEST(Datafile, ALongFileReadInPieces) {
  std::string text = "x,y,note\n";
  std::vector<std::string> want_x, want_y;
  std::vector<long> want_lines, want_left;
  long line = 1;
  for (int i = 0; i < 200000; i++) {
    line++;
    // The order of these tests matters at i = 0, which is a multiple of all three divisors and
    // becomes a comment. Comments and blank lines are expected nowhere in the results, but they
    // move the line numbers of what follows.
    if (i % 997 == 0) {
      text += "# a note\n";
      continue;
    }
    if (i % 1009 == 0) {
      text += "\r\n";
      continue;
    }
    if (i % 331 == 0) {
      text += std::to_string(i) + ",NA,gone\n";
      // A row with NA is not in the table, but its line is expected in the list of rows left out,
      // in file order.
      want_left.push_back(line);
      continue;
    }
    // y carries its line end for now, CRLF when i is odd and LF when even. For i = 5, x is "5e-3"
    // and y is "35" followed by CRLF.
    const std::string x = std::to_string(i) + "e-3", y = std::to_string(i * 7 % 1000) + (i % 2 ? "\r\n" : "\n");
    // The number is cut from its line end so that the note can go between them. The note holds a
    // comma inside quotes, so a reader that split there would find four fields instead of three.
    text += x + "," + y.substr(0, y.find_first_of("\r\n")) + ",\"a, b\"" + y.substr(y.find_first_of("\r\n"));
    want_x.push_back(x);
    want_y.push_back(y.substr(0, y.find_first_of("\r\n")));
    want_lines.push_back(line);
  }
  ASSERT_GT(text.size(), std::size_t(2) << 20);  // long enough to be read in pieces
  const std::vector<ColumnRef> wanted = {column_ref("x"), column_ref("y")};
  Table t;
  ReadError e;
  ASSERT_TRUE(read_table(text, wanted, ReadOptions(), &t, &e)) << e.line << ": " << e.what;
  // An ASSERT, as the loop below indexes by row: it needs as many rows as were expected. Comparing
  // the lines also shows a row lost, doubled or out of order where two pieces meet.
  ASSERT_EQ(t.lines, want_lines);
  ASSERT_EQ(t.columns[0].size(), want_x.size());
  // Values are compared for every 101st row only; the lines above were compared for all of them.
  for (std::size_t r = 0; r < want_x.size(); r += 101) {
    Decimal x, y;
    ASSERT_TRUE(parse_decimal(want_x[r], &x) && parse_decimal(want_y[r], &y));
    EXPECT_TRUE(same_value(t.columns[0][r], x) && same_value(t.columns[1][r], y)) << "row " << r;
  }
  std::vector<long> left;
  for (const Table::LeftOut &l : t.left_out) left.push_back(l.line);
  EXPECT_EQ(left, want_left);
  EXPECT_EQ(t.rows_missing, static_cast<long>(want_left.size()));
  // Two bad fields, one early and one late, or both late: the first named.
  const auto line_at = [&text](long n) {
    // The start of line n, counted from 1, is found by passing n - 1 line feeds. This fits because
    // no quoted field in this text runs over a line end.
    std::size_t at = 0;
    for (long k = 1; k < n; k++) at = text.find('\n', at) + 1;
    return at;
  };
  for (const std::pair<long, long> bad : {std::pair<long, long>{5003, 190002}, {150001, 190002}, {190002, 190003}}) {
    std::string broken = text;
    for (long n : {bad.second, bad.first}) {  // the later first: the earlier's place stays put
      const std::size_t at = line_at(n);
      // Everything from the start of the line to its first comma is the x field, so the error must
      // name column 1. The new text is shorter than the old one, which moves all that comes after
      // it.
      broken.replace(at, broken.find(',', at) - at, "oops");
    }
    ASSERT_FALSE(read_table(broken, wanted, ReadOptions(), &t, &e));
    EXPECT_EQ(e.line, bad.first);
    EXPECT_EQ(e.column, 1);
    EXPECT_EQ(e.what, "not a number: \"oops\"");
  }
}

}  // namespace

namespace {

// A long file whose used fields take every form, each kind of line over and
// over so that pieces begin and end on all of them: each row is the value
// its field's text denotes, on its line, whichever reading it took.
TEST(Datafile, EveryFormOfFieldInALongFile) {
  struct Kind {
    std::string line;  // x,y,note
    // An empty x stands both for a row with a missing value and for a comment line; the loop below
    // tells them apart by the "#".
    std::string x, y;  // the values' texts; empty: the row is left out
  };
  // Between them the kinds hold short decimals, numbers of 19, 20 and 27 digits, quoted numbers,
  // blanks around fields, a missing value, a negative zero and an exponent with a capital E. The
  // one that ends in a carriage return becomes a CRLF line once the line feed is added.
  const std::vector<Kind> kinds = {
      {"0.125,-3.5,a", "0.125", "-3.5"},
      {"123456789012345678901234567,1e-40,b", "123456789012345678901234567", "1e-40"},
      {"\"-7\",\"0.000000000000000000000000001\",c", "-7", "0.000000000000000000000000001"},
      {"  5  ,6 ,\"x, y\"", "5", "6"},
      {"1.5,NA,d", "", ""},
      {"9999999999999999999,99999999999999999999,e\r", "9999999999999999999", "99999999999999999999"},
      {"# a note between rows", "", ""},
      {"-0,2E3,f", "-0", "2E3"},
  };
  std::string text = "x,y,note\n";
  std::vector<std::pair<std::string, std::string>> want;
  std::vector<long> want_lines;
  long line = 1, left = 0;
  // The loop runs until the text has 5 MiB, so the count of lines follows from the lengths of the
  // kinds.
  for (int i = 0; text.size() < (std::size_t(5) << 20); i++) {
    // As 7 and 8 have no common factor, each block of eight turns takes every kind once, and i / 8
    // shifts the order from block to block: the first runs 0, 7, 6, 5, 4, 3, 2, 1 and the second
    // starts 1, 0, 7. The same kind therefore doesn't fall at the same place in every block.
    const Kind &k = kinds[static_cast<std::size_t>(i * 7 + i / 8) % kinds.size()];
    text += k.line + "\n";
    line++;
    if (!k.x.empty()) {
      want.emplace_back(k.x, k.y);
      want_lines.push_back(line);
    } else if (k.line[0] != '#') {
      // Only a row with a missing value counts as left out; a comment is no row at all.
      left++;
    }
  }
  Table t;
  ReadError e;
  ASSERT_TRUE(read_table(text, {column_ref("x"), column_ref("y")}, ReadOptions(), &t, &e)) << e.line << ": " << e.what;
  ASSERT_EQ(t.lines, want_lines);
  EXPECT_EQ(t.rows_missing, left);
  // Every row is checked here, unlike the sampling in the test above, since a fault could touch
  // just one kind of line.
  for (std::size_t r = 0; r < want.size(); r++) {
    Decimal x, y;
    ASSERT_TRUE(parse_decimal(want[r].first, &x) && parse_decimal(want[r].second, &y));
    // The canonical texts are compared, so a "-0" read as "0" fails. ASSERT stops at the first
    // wrong row, which keeps one fault from filling the output with a message for each of the many
    // rows of its kind.
    ASSERT_TRUE(canonical(t.columns[0][r]) == canonical(x) && canonical(t.columns[1][r]) == canonical(y))
        << "row " << r << ": " << canonical(t.columns[0][r]) << " " << canonical(t.columns[1][r]);
  }
}

}  // namespace
