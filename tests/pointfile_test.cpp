// The point file as the program sees it: the text-mode layer, the number
// reader, the count pass and the value pass.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "pointfile/numread.h"
#include "pointfile/pointfile.h"
#include "pointfile/textfile.h"
#include "solver/fitstate.h"
#include "support/scratch.h"

namespace {

uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Whatever the reader leaves: the rest of the data, as text_getc returns it.
std::string rest(TextFile *f) {
  std::string s;
  for (int c; (c = text_getc(f)) != EOF;) s += static_cast<char>(c);
  return s;
}

// Opens content as a point file; the one open file is closed by the caller.
TextFile *open_text(const std::string &content) {
  TextFile *f = text_open(scratch_file(content).c_str());
  if (f == nullptr) ADD_FAILURE() << "cannot open scratch file";
  return f;
}

// ---- text-mode layer ------------------------------------------------------

TEST(TextFile, DropsCarriageReturnsAndStopsAtCtrlZ) {
  struct Case {
    const char *name;
    std::string data;
    std::string seen;
  } cases[] = {
      {"crlf reads as lf", "1 2\r\n3 4\r\n", "1 2\n3 4\n"},
      {"lone cr vanishes", "a\rb\r", "ab"},
      {"ctrl-z ends the data", std::string("1 2\n\x1a" "3 4\n"), "1 2\n"},
      {"nul bytes are data", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto &c : cases) {
    TextFile *f = open_text(c.data);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(rest(f), c.seen) << c.name;
    EXPECT_TRUE(text_eof(f)) << c.name;
    EXPECT_FALSE(text_error(f)) << c.name;
    text_close(f);
  }
}

TEST(TextFile, RewindClearsEndOfFileAndCtrlZ) {
  TextFile *f = open_text(std::string("xy\x1azz"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(rest(f), "xy");
  EXPECT_TRUE(text_eof(f));
  text_rewind(f);
  EXPECT_FALSE(text_eof(f));
  EXPECT_EQ(rest(f), "xy");
  text_close(f);
}

TEST(TextFile, DirectoryOpensButCannotBeRead) {
  TextFile *f = text_open(scratch_dir().c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(text_getc(f), EOF);
  EXPECT_TRUE(text_error(f));
  EXPECT_FALSE(text_eof(f));
  text_close(f);
  EXPECT_EQ(text_open((scratch_dir() + "/missing").c_str()), nullptr);
}

// ---- number reader --------------------------------------------------------

constexpr uint32_t NONE = 0xDEADBEEF;  // no number: the target keeps this

TEST(ScanFloat, TextValueAndWhereItStops) {
  struct Case {
    const char *text;
    uint32_t value;  // bits stored, or NONE when the read fails
    const char *rest;
  } cases[] = {
      // plain forms, and what stops them
      {"1", 0x3F800000, ""},
      {"  \t\n-2.5 7", 0xC0200000, " 7"},
      {"+.5x", 0x3F000000, "x"},
      {"5.", 0x40A00000, ""},
      {"1e3,", 0x447A0000, ","},
      {"1E-1", 0x3DCCCCCD, ""},
      {"0.1", 0x3DCCCCCD, ""},
      {"-0", 0x80000000, ""},
      {"000123.4500e+2", 0x4640E400, ""},  // 12345
      // an exponent marker without digits ends the number
      {"1e x", 0x3F800000, " x"},
      {"2e+;", 0x40000000, ";"},
      // signed capital INF and NAN; nothing else spells a special value
      {"+INF", 0x7F800000, ""},
      {"-INFINITY", 0xFF800000, "INITY"},
      {"+NAN 1", 0x7FC00000, " 1"},
      {"-NAN", 0xFFC00000, ""},
      {"INF", NONE, "INF"},
      {"+inf", NONE, "inf"},
      {"nan", NONE, "nan"},
      {"0x10", 0x00000000, "x10"},  // hex is no format here: 0, then "x"
      // a failed read consumes what began a number, not the stopper
      {"- 2", NONE, " 2"},
      {".", NONE, ""},
      {"+.e5", NONE, "e5"},
      {"+INX", NONE, "X"},
      {"-NA5", NONE, "5"},
      {"abc", NONE, "abc"},
      {"", NONE, ""},
      {"   \n ", NONE, ""},
      // the ends of the range
      {"340282366920938463463374607431768211456", 0x7F800000, ""},  // 2^128
      {"-3.5e38", 0xFF800000, ""},
      {"340282366920938463463374607431768211455", 0x7F7FFFFF, ""},
      {"3.4028235677973366e38", 0x7F7FFFFF, ""},  // nearest would be inf
      {"1.7014119e38", 0x7F000000, ""},  // 2^127 + a little: toward zero
      {"1.7014117e38", 0x7EFFFFFF, ""},  // below 2^127: nearest
      {"1e39", 0x7F800000, ""},
      {"1e999999999999", 0x7F800000, ""},
      {"1e-999999999999", 0x00000000, ""},
      {"1.4012984643248171e-45", 0x00000001, ""},  // 2^-149 and a bit
      {"1.401298464324817e-45", 0x00000000, ""},   // just below 2^-149
      {"-1e-46", 0x80000000, ""},
      {"1.1754943508222875e-38", 0x00800000, ""},  // smallest normal
  };
  for (const auto &c : cases) {
    TextFile *f = open_text(c.text);
    ASSERT_NE(f, nullptr);
    float v;
    uint32_t none = NONE;
    std::memcpy(&v, &none, sizeof v);
    std::feclearexcept(FE_ALL_EXCEPT);
    const bool ok = scan_float(f, &v);
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0) << c.text;
    EXPECT_EQ(ok, c.value != NONE) << c.text;
    EXPECT_EQ(bits(v), c.value) << c.text;
    EXPECT_EQ(rest(f), c.rest) << c.text;
    text_close(f);
  }
}

TEST(ScanFloat, LongTexts) {
  // 5,000 digits of mantissa: the digits past those kept still decide the
  // rounding when the kept ones sit exactly halfway.
  std::string half = "16777217" + std::string(4992, '0');  // 2^24 + 1 ...
  std::string above = half + "1";
  struct Case {
    std::string text;
    uint32_t value;
  } cases[] = {
      {half + "e-4992", 0x4B800000},          // tie: to even, 2^24
      {above + "e-4993", 0x4B800001},         // above the tie: up
      {"0." + std::string(5000, '0') + "1e5001", 0x3F800000},
      {"1" + std::string(5000, '0') + "e-5000", 0x3F800000},
      {"1" + std::string(5000, '0'), 0x7F800000},
  };
  for (const auto &c : cases) {
    TextFile *f = open_text(c.text);
    ASSERT_NE(f, nullptr);
    float v = -1;
    EXPECT_TRUE(scan_float(f, &v));
    EXPECT_EQ(bits(v), c.value) << c.text.substr(0, 40);
    EXPECT_EQ(rest(f), "");
    text_close(f);
  }
}

// The value that the reader must give for a text whose correctly rounded
// (to nearest) bits are nearest: the same, except at the ends of the range.
// The exact value's place against the powers of two is found by an
// independent conversion, to long double with truncation.
uint32_t range_rule(const std::string &text, uint32_t nearest) {
  std::fesetround(FE_TOWARDZERO);
  const long double t = std::fabs(std::strtold(text.c_str(), nullptr));
  std::fesetround(FE_TONEAREST);
  const uint32_t sign = nearest & 0x80000000u;
  if (t >= 0x1p128L) return sign | 0x7F800000u;
  if (t >= 0x1p127L) {
    float r;
    const uint32_t mag = nearest & 0x7FFFFFFFu;
    std::memcpy(&r, &mag, sizeof r);
    // rounded up by nearest: step back toward zero
    return (std::isinf(r) || static_cast<long double>(r) > t) ? sign | (mag - 1)
                                                              : nearest;
  }
  if (t < 0x1p-149L) return sign;
  return nearest;
}

// D * 10^e written without an exponent: "1234", "12.34", "0.001234".
std::string plain_decimal(const std::string &digits, int e) {
  const int len = static_cast<int>(digits.size());
  if (e >= 0) return digits + std::string(static_cast<std::size_t>(e), '0');
  if (-e < len) return digits.substr(0, static_cast<std::size_t>(len + e)) + "." + digits.substr(static_cast<std::size_t>(len + e));
  return "0." + std::string(static_cast<std::size_t>(-e - len), '0') + digits;
}

// Numbers of up to 19 digits with a small exponent, the common case, are
// converted by integer arithmetic, and those written without an exponent
// are read straight from the buffer; the library conversion must agree on
// every one, ties included, and no flag may be raised.
TEST(ScanFloat, ShortNumbersAgreeWithTheLibrary) {
  std::srand(11);
  std::string all;
  std::vector<std::string> texts;
  for (int c = 0; c < 20000; c++) {
    std::string digits;
    const int nd = 1 + c % 19;
    for (int i = 0; i < nd; i++) digits += static_cast<char>('0' + (i == 0 ? 1 + std::rand() % 9 : std::rand() % 10));
    if (c % 7 == 0 && nd > 9) {  // a tie between two floats: 2^24 + 1 and friends
      const uint64_t odd = (1ull << 24) + 1 + 2ull * static_cast<uint64_t>(std::rand() % 1000);
      digits = std::to_string(odd << (c % 11));
    }
    const int e = c % 30 - 19;
    // every third without an exponent, some of them past 19 digits
    texts.push_back(c % 3 == 0 ? plain_decimal(digits, e) : digits + "e" + std::to_string(e));
    all += (c % 2 ? "-" : "") + texts.back() + "\n";
    if (c % 2) texts.back() = "-" + texts.back();
  }
  TextFile *f = open_text(all);
  ASSERT_NE(f, nullptr);
  std::feclearexcept(FE_ALL_EXCEPT);
  for (const std::string &t : texts) {
    float v = 0;
    ASSERT_TRUE(scan_float(f, &v)) << t;
    std::fenv_t env;
    std::feholdexcept(&env);
    const float want = std::strtof(t.c_str(), nullptr);
    std::fesetenv(&env);
    ASSERT_EQ(bits(v), bits(want)) << t;
  }
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
  text_close(f);
}

// Each corpus line is the IEEE bits that correct rounding to nearest gives,
// then the text; the reader meets all of a file's texts as one stream.
// Every line must be of that form, so that a corpus read short fails.
void check_corpus(const char *name) {
  const std::string path = std::string(POLYFIT_SHARED_DATA) + "/" + name;
  std::ifstream in(path);
  if (!in) GTEST_SKIP() << "the shared test data is absent: no " << path;
  std::vector<std::pair<uint32_t, std::string>> lines;
  std::string line, all;
  std::size_t count = 0;
  while (std::getline(in, line)) {
    count++;
    char *end = nullptr;
    const unsigned long v = std::strtoul(line.c_str(), &end, 16);
    if (end != line.c_str() + 8 || line.size() < 10 || line[8] != ' ') break;
    lines.emplace_back(static_cast<uint32_t>(v), line.substr(9));
    all += lines.back().second + "\n";
  }
  ASSERT_EQ(lines.size(), count) << path << ": line " << count << " is not bits and a text";
  ASSERT_GT(count, 1000u) << path;
  TextFile *f = open_text(all);
  ASSERT_NE(f, nullptr);
  int wrong = 0, ruled = 0;
  for (const auto &line : lines) {
    float v = 0;
    ASSERT_TRUE(scan_float(f, &v)) << line.second;
    const uint32_t want = range_rule(line.second, line.first);
    if (want != line.first) ruled++;
    if (bits(v) != want && ++wrong <= 10)
      ADD_FAILURE() << line.second << ": got " << std::hex << bits(v)
                    << " want " << want;
  }
  EXPECT_EQ(wrong, 0) << name;
  EXPECT_GT(ruled, 0) << name;  // the corpus reaches the ends of the range
  text_close(f);
}

TEST(ScanFloat, AgreesWithTheDecimalCorpus) {
  check_corpus("decimal-float32.txt");
}

TEST(ScanFloat, AgreesWithTheLargerDecimalCorpus) {
  check_corpus("decimal-float32-more.txt");
}

// ---- count pass and value pass ---------------------------------------------

void readfile(const std::string &content) {
  N = 0;
  K = -1;
  ended = End::None;
  InFile = open_text(content);
  ASSERT_NE(InFile, nullptr);
  count_num_lines();
  EXPECT_TRUE(text_eof(InFile));
}

TEST(CountNumLines, OnePointPerNonEmptyLine) {
  struct Case {
    const char *name;
    std::string data;
    int16_t n;
  } cases[] = {
      {"empty file", "", 0},
      {"empty lines only", "\n\n\n", 0},
      {"cr lf empty lines", "\r\n\r\n", 0},
      {"cr bytes only", "\r\r\r\r", 0},
      {"ctrl-z only", "\x1a\x1a", 0},
      {"final line feed", "1 2\n3 4\n", 2},
      {"no final line feed", "1 2\n3 4", 2},
      {"empty line inside", "1 2\n3 4\n\n5 6", 3},
      {"blank line counts", "1 2\n3 4\n   \n", 3},
      {"cr lf", "1 2\r\n3 4\r\n\r\n", 2},
      {"lines after ctrl-z", "1 2\n3 4\x1a\n5 6\n7 8\n", 2},
      {"ctrl-z at a line start", "1 2\n\x1a" "5 6\n", 1},
      {"nul is a character", std::string("\0\n", 2), 1},
      {"heading line", "x y\n1 2\n", 2},
      // the data arrive 64 KiB at a time: lines, CR runs and Ctrl-Z across
      // a refill
      {"a line across a refill", std::string(70000, '1') + "\n2\n", 2},
      {"carriage returns across a refill", std::string(65535, '\n') + "\r\r\r\n5 6\n", 1},
      {"a line begun by the last byte before a refill", std::string(65535, '\n') + "5\n", 1},
      {"ctrl-z after a refill", std::string(65536, '\n') + "1 2\n\x1a" "3 4\n", 1},
  };
  for (const auto &c : cases) {
    readfile(c.data);
    EXPECT_EQ(N, c.n) << c.name;
    text_close(InFile);
  }
}

TEST(CountNumLines, StopsAtTheLimit) {
  std::string lines;
  for (int i = 0; i < MAXVALUES; i++) lines += "1\n";
  readfile(lines);
  EXPECT_EQ(N, MAXVALUES);
  EXPECT_TRUE(ended == End::None);
  text_close(InFile);
  // One line more is refused as soon as it begins, before N could wrap.
  N = 0;
  ended = End::None;
  InFile = open_text(lines + "1\n");
  count_num_lines();
  EXPECT_TRUE(ended == End::TooManyPoints);
  EXPECT_EQ(N, MAXVALUES);
  text_close(InFile);
  ended = End::None;
}

TEST(ReadPoints, ValuesAreAStreamOfNumbers) {
  struct Case {
    const char *name;
    std::string data;
    std::vector<float> xy;  // x0 y0 x1 y1 ...
  } cases[] = {
      {"empty line skipped", "1 2\n3 4\n\n5 6", {1, 2, 3, 4, 5, 6}},
      {"blank line is (0, 0)", "1 2\n3 4\n   \n", {1, 2, 3, 4, 0, 0}},
      {"one line, surplus unread", "1 2 3 4", {1, 2}},
      {"one number a line", "1\n2\n3\n4\n", {1, 2, 3, 4, 0, 0, 0, 0}},
      {"heading stops every read", "x y\n1 2\n", {0, 0, 0, 0}},
      {"lone sign skipped", "1 - 2\n3\n", {1, 0, 2, 3}},
      {"comma stops the rest", "1,2\n3 4\n", {1, 0, 0, 0}},
      {"cr lf like lf", "1.5 -2\r\n3e1 4\r\n", {1.5f, -2, 30, 4}},
      {"ctrl-z hides the rest", "1 2\n3\x1a 4\n", {1, 2, 3, 0}},
  };
  for (const auto &c : cases) {
    readfile(c.data);
    ASSERT_EQ(2 * N, static_cast<int>(c.xy.size())) << c.name;
    allocmatrix();
    text_rewind(InFile);
    readpoints();
    for (int16_t k = 0; k < N; k++) {
      EXPECT_EQ(bits(x[k]), bits(c.xy[2 * k])) << c.name << " x" << k;
      EXPECT_EQ(bits(y[k]), bits(c.xy[2 * k + 1])) << c.name << " y" << k;
    }
    EXPECT_TRUE(ended == End::None) << c.name;
    text_close(InFile);
    freematrix();
  }
}

// A file that is not, at the value pass, the one the count pass counted must
// not be fitted: its N no longer says how many points it holds.
TEST(ReadPoints, AFileChangedSinceItWasCountedIsRefused) {
  struct Case {
    const char *name;
    std::string after;  // the file's new content; empty: truncated
    bool rewrite;       // rewritten in place rather than truncated
  } cases[] = {
      {"truncated to nothing", "", false},
      {"truncated to one point", "1 3\n", false},
      {"rewritten in place, same size", "9 9\n8 8\n7 7\n6 6\n", true},
      {"grown", "1 3\n2 5\n3 7\n4 9\n5 11\n", true},
  };
  const std::string four = "1 3\n2 5\n3 7\n4 9\n";
  for (const auto &c : cases) {
    N = 0;
    K = 1;
    ended = End::None;
    const std::string path = scratch_file(four);
    // Written long ago, as a point file usually is: the rewrite's time
    // differs even where its size does not. (A rewrite of the same size
    // within the file system's clock tick of the last write is not seen.)
    const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0);
    InFile = text_open(path.c_str());
    ASSERT_NE(InFile, nullptr);
    count_num_lines();
    ASSERT_EQ(N, 4);
    allocmatrix();
    std::FILE *w = std::fopen(path.c_str(), c.rewrite ? "r+" : "w");
    ASSERT_NE(w, nullptr);
    std::fputs(c.after.c_str(), w);
    std::fclose(w);
    text_rewind(InFile);
    readpoints();
    EXPECT_TRUE(ended == End::FileChanged) << c.name;
    text_close(InFile);
    freematrix();
  }
  ended = End::None;
}

}  // namespace
