// Whole runs of the built program: typed answers and a point file in; the
// exact standard output, standard error and exit status out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/expect.h"
#include "support/runprog.h"
#include "support/scratch.h"

namespace {

// ---- the texts of the dialogue ----------------------------------------------

const std::string CLS(25, '\n');
const std::string ASKFILE = "\nInput filename: ";
const std::string ASKK = "\nInput power of approximation polinom K<N: ";
const std::string ENDED = "\nStandard input ended before an answer.\n";
const std::string UNREADABLE = "\nThe point file cannot be read.\n";
const std::string TOOLONG = "\nFile name is too long: at most 255 characters.\n";
const std::string NOSOLUTION = "\nSolution is not exist.\n";

std::string npoints(int n) { return "\nNumber of points: N=" + std::to_string(n); }

// The dialogue up to the degree prompt, for a file of n points opened at the
// first name.
std::string opened(int n) { return CLS + ASKFILE + npoints(n) + ASKK; }

std::string fault(const char *kind) {
  return std::string("Floating point error: ") + kind +
         ".\nAbnormal program termination\n";
}

std::string repeat(const std::string &s, int times) {
  std::string r;
  for (int i = 0; i < times; i++) r += s;
  return r;
}

struct Row {
  const char *name;
  std::string file;   // the point file, typed as p.txt
  std::string typed;  // standard input
  std::string out;
  std::string err;
  int status;
  Env env = {};          // added to the program's environment
  long address_space = 0;  // a cap on the program's memory, in bytes
  Sinks sinks = {};        // where the two streams go, when not to files
};

// Puts the point file where the program finds it when p.txt is typed: in the
// working directory of its runs, which is returned.
std::string place(const std::string &points) {
  const std::string dir = scratch_dir();
  std::rename(scratch_file(points).c_str(), (dir + "/p.txt").c_str());
  return dir;
}

void check(const std::vector<Row> &rows) {
  for (const Row &r : rows) {
    const std::string dir = place(r.file);
    if (under_valgrind() && (!r.env.empty() || r.address_space != 0 ||
                             r.sinks.out != Sink::File || r.sinks.err != Sink::File))
      continue;  // valgrind brings an allocator and address space of its own,
                 // and writes on the streams itself
    expect_run(run_program(POLYFIT_BINARY, dir, r.typed, r.env, r.address_space, r.sinks),
               r.out, r.err, r.status, r.name);
  }
}

const std::string FOUR = "1 3\n2 5\n3 7\n4 9\n";

// ---- the dialogues ----------------------------------------------------------

TEST(Transcript, Dialogue) {
  check({
      {"negative degree: the report is its line end", FOUR, "p.txt\n-1\n",
       opened(4) + "\n", "", 0},
      {"two names on a line, the first missing", FOUR, "nosuch p.txt\n-1\n",
       CLS + ASKFILE + ASKFILE + npoints(4) + ASKK + "\n", "", 0},
      {"degree N refused, then taken below", FOUR, "p.txt\n4\n5\n-1\n",
       opened(4) + ASKK + ASKK + "\n", "", 0},
      {"empty file: only a negative degree", "", "p.txt\n0\n-1\n",
       opened(0) + ASKK + "\n", "", 0},
      {"empty lines only", "\n\r\n\n", "p.txt\n-7\n", opened(0) + "\n", "", 0},
      {"unreadable reply at K >= N is discarded", "", "p.txt\nabc -x -1\n",
       opened(0) + ASKK + ASKK + "\n", "", 0},
      {"replies wrap modulo 65536", "", "p.txt\n65535\n",
       opened(0) + "\n", "", 0},
      {"32768 is -32768", "", "p.txt\n32768\n", opened(0) + "\n", "", 0},
      {"30 digits, modulo 65536", "",
       // 10^30 mod 65536 = 0, refused at N = 0; 10^30 - 1 gives -1
       "p.txt\n1000000000000000000000000000000 "
       "999999999999999999999999999999\n",
       opened(0) + ASKK + "\n", "", 0},
      {"the rest of the name line feeds the degree", FOUR, "p.txt -1\n",
       opened(4) + "\n", "", 0},
      {"a name of 300 characters is refused", FOUR,
       std::string(300, 'n') + "\np.txt\n-1\n",
       CLS + ASKFILE + TOOLONG + ASKFILE + npoints(4) + ASKK + "\n", "", 0},
      {"a name of 255 characters is tried", FOUR,
       std::string(255, 'n') + "\np.txt\n-1\n",
       CLS + ASKFILE + ASKFILE + npoints(4) + ASKK + "\n", "", 0},
  });
}

TEST(Transcript, InputEnds) {
  check({
      {"nothing typed", FOUR, "", CLS + ASKFILE + ENDED, "", 2},
      {"only names that do not open", FOUR, "a b\n",
       CLS + repeat(ASKFILE, 3) + ENDED, "", 2},
      {"no degree", FOUR, "p.txt\n", opened(4) + ENDED, "", 2},
      {"degree refused, then nothing", FOUR, "p.txt 9",
       opened(4) + ASKK + ENDED, "", 2},
      {"a lone sign, then nothing, at K >= N", "", "p.txt -",
       opened(0) + ASKK + ENDED, "", 2},
  });
}

TEST(Transcript, PointFileEnds) {
  const std::string fifo = scratch_dir() + "/fifo";
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string limit;
  for (int i = 0; i < 16383; i++) limit += "1 1\n";
  const std::string over = "\nToo many points in the file: at most 16383 can be fitted.\n";
  check({
      {"16383 points are taken", limit, "p.txt\n-1\n", opened(16383) + "\n",
       "", 0},
      {"16384 points are refused", limit + "1 1\n", "p.txt\n",
       CLS + ASKFILE + over, "", 2},
      {"40000 points are refused", limit + limit + limit, "p.txt\n",
       CLS + ASKFILE + over, "", 2},
      {"a directory cannot be read", FOUR, ".\n", CLS + ASKFILE + UNREADABLE,
       "", 2},
      {"a device of endless data cannot be read", FOUR, "/dev/zero\n",
       CLS + ASKFILE + UNREADABLE, "", 2},
      {"a FIFO neither blocks nor can be read", FOUR, "fifo\n",
       CLS + ASKFILE + UNREADABLE, "", 2},
  });
}

// A point file rewritten while the degree prompt waits is not fitted with
// the count of the file it was.
TEST(Transcript, PointFileChangedWhileTheDegreePromptWaits) {
  if (under_valgrind()) GTEST_SKIP() << "timing a prompt under valgrind is not worth it";
  const std::string changed =
      "\nThe point file cannot be read: it changed after its points were counted.\n";
  struct Case {
    const char *name;
    std::string after;
  } cases[] = {
      {"truncated", ""},
      {"rewritten with other values", "5 5\n6 6\n7 7\n8 8\n"},
      {"grown", FOUR + FOUR},
  };
  for (const auto &c : cases) {
    const std::string dir = place(FOUR);
    const std::string path = dir + "/p.txt";
    const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0);
    const Transcript t = run_program_paused(
        POLYFIT_BINARY, dir, "p.txt\n", ASKK,
        [&] {
          std::FILE *w = std::fopen(path.c_str(), "w");
          std::fputs(c.after.c_str(), w);
          std::fclose(w);
        },
        "1\n");
    EXPECT_EQ(t.out, opened(4) + changed) << c.name;
    EXPECT_EQ(t.err, "") << c.name;
    EXPECT_EQ(t.status, 2) << c.name;
  }
}

std::string report(const std::vector<const char *> &coefficients) {
  std::string r = "\n";
  for (std::size_t i = 0; i < coefficients.size(); i++)
    r += "a[" + std::to_string(i) + "] = " + coefficients[i] + "\n";
  return r;
}

const std::string DOMAIN = "pow: DOMAIN error\n";
const std::string OVERFLOW = "pow: OVERFLOW error\n";

// ---- the fit --------------------------------------------------------------------

TEST(Transcript, Fits) {
  check({
      {"the line y = 1 + 2x", FOUR, "p.txt\n1\n",
       opened(4) + report({"1.000000", "2.000000"}), "", 0},
      {"K = 0 is the mean of y", FOUR, "p.txt\n0\n",
       opened(4) + report({"6.000000"}), "", 0},
      {"K = 2: the line again", FOUR, "p.txt\n2\n",
       opened(4) + report({"1.000000", "2.000000", "0.000000"}), "", 0},
      {"a reply that is no number keeps K = 0", FOUR, "p.txt\nabc\n",
       opened(4) + report({"6.000000"}), "", 0},
      {"x = 0: two domain reports, one for sums[0][0], one for b[0]",
       "0 1\n1 3\n2 5\n3 7\n", "p.txt\n1\n",
       opened(4) + report({"1.000000", "2.000000"}), DOMAIN + DOMAIN, 0},
      {"a negative x to an odd power", "-2 1\n1 1\n", "p.txt\n1\n",
       opened(2) + report({"1.000000", "0.000000"}), "", 0},
      {"the parabola y = x^2, exact despite a remainder",
       "1 1\n2 4\n3 9\n", "p.txt\n2\n",
       opened(3) + report({"0.000000", "0.000000", "1.000000"}), "", 0},
      {"a tiny negative value keeps its sign", "1 -1e-7\n2 -1e-7\n",
       "p.txt\n0\n", opened(2) + report({"-0.000000"}), "", 0},
      {"an infinite y carries through to an infinite coefficient",
       "1 +INF\n2 1\n", "p.txt\n0\n", opened(2) + report({"inf"}), "", 0},
      {"a NaN x gives NaN coefficients, with a report per power", "+NAN 1\n1 1\n",
       "p.txt\n0\n", opened(2) + report({"nan"}), OVERFLOW + OVERFLOW, 0},
  });
}

// Single precision throughout, or double precision kept in the variables,
// would print other digits for these: they guard the rule that each
// assignment is computed exactly (wider than double) and rounded once to single.
// (The expected figures come from an exact model, tests/tools.)
TEST(Transcript, ArithmeticRule) {
  check({
      {"cubic through a line", FOUR, "p.txt\n3\n",
       opened(4) + report({"0.999956", "2.000071", "-0.000032", "0.000004"}),
       "", 0},
      {"quadratic, six points",
       "-7 8.375\n-1 -0.25\n-6 -5.75\n6 -9.375\n5 3.125\n6 -11.5\n",
       "p.txt\n2\n",
       opened(6) + report({"-0.615540", "-0.720270", "-0.052027"}), "", 0},
      {"cubic, five points, one at x = 0",
       "-2 5.375\n5 8.125\n0 -9.25\n-9 -6.5\n4 7.75\n", "p.txt\n3\n",
       opened(5) +
           report({"-4.409217", "-2.562744", "0.633012", "0.104633"}),
       DOMAIN + DOMAIN, 0},
      {"cubic, five points", "1 -2.75\n7 -3.375\n4 6.375\n7 3.5\n-3 3.75\n",
       "p.txt\n3\n",
       opened(5) +
           report({"-4.954165", "1.385068", "0.971528", "-0.152431"}),
       "", 0},
  });
}

TEST(Transcript, NoSolutionAndFaults) {
  check({
      {"equal x: the last pivot is zero", "2 1\n2 2\n2 3\n", "p.txt\n1\n",
       opened(3) + NOSOLUTION, "", 1},
      {"a heading line: every point (0, 0), 2N domain reports",
       "x y\n1 2\n3 4\n", "p.txt\n1\n", opened(3) + NOSOLUTION,
       repeat(DOMAIN, 6), 1},
      {"x = 1000 to the 13th overflows sums[6][7]",
       "1 1\n2 1\n3 1\n4 1\n5 1\n6 1\n7 1\n1000 1\n", "p.txt\n7\n",
       opened(8), fault("Overflow"), 3},
      {"a large x squared overflows sums[1][1]", "1e30 1\n1 1\n",
       "p.txt\n1\n", opened(2), fault("Overflow"), 3},
      {"an infinite x: inf/inf in the first multiplier", "+INF 1\n1 1\n",
       "p.txt\n1\n", opened(2),
       repeat(OVERFLOW, 6) + fault("Domain"), 3},
      {"-INF and +INF in one power sum: inf - inf", "-INF 1\n+INF 1\n",
       "p.txt\n0\n", opened(2), repeat(OVERFLOW, 2) + fault("Domain"), 3},
      {"an overflow from the right-hand side alone", "1e20 1e20\n1 1\n",
       "p.txt\n1\n", opened(2), fault("Overflow"), 3},
  });
}

// A report that could not be written is no success: each stream where every
// write fails, for a normal end, a message end and a fault.
TEST(Transcript, WritesThatFail) {
  const std::string nospace =
      "polyfit: standard output could not be written: No space left on device\n";
  const std::string closed =
      "polyfit: standard output could not be written: Bad file descriptor\n";
  const std::string gone = "polyfit: standard output could not be written: Broken pipe\n";
  const std::string err_failed = "polyfit: standard error could not be written\n";
  const std::string typed = "p.txt\n1\n";
  check({
      {"a full disk", FOUR, typed, "", nospace, 4, {}, 0, {Sink::Full}},
      {"standard output closed", FOUR, typed, "", closed, 4, {}, 0, {Sink::Closed}},
      {"a reader that went away", FOUR, typed, "", gone, 4, {}, 0, {Sink::GonePipe}},
      {"no solution, told into a full disk", "2 1\n2 2\n2 3\n", typed, "", nospace, 4,
       {}, 0, {Sink::Full}},
      {"standard input ended, told into a full disk", FOUR, "", "", nospace, 4,
       {}, 0, {Sink::Full}},
      {"the fault report into a full disk", "1e30 1\n1 1\n", typed, opened(2), "", 4,
       {}, 0, {Sink::File, Sink::Full}},
      {"the fault report with standard error closed", "1e30 1\n1 1\n", typed,
       opened(2), "", 4, {}, 0, {Sink::File, Sink::Closed}},
      {"power reports into a full disk", "0 1\n1 3\n", typed,
       opened(2) + report({"1.000000", "2.000000"}), "", 4, {}, 0,
       {Sink::File, Sink::Full}},
      {"both streams full", "1e30 1\n1 1\n", typed, "", "", 4, {}, 0,
       {Sink::Full, Sink::Full}},
  });
}

// ---- hostile input -----------------------------------------------------------------

// Bytes that are neither white space, digits, signs, points nor line ends:
// every read stops at them.
std::string garbage(std::size_t size, unsigned seed) {
  std::string g;
  for (std::size_t i = 0; i < size; i++) {
    seed = seed * 1103515245u + 12345u;
    g += static_cast<char>(0x80 | ((seed >> 16) & 0x7F));
  }
  return g;
}

TEST(Transcript, HostileInput) {
  std::string garbage_lines;
  for (unsigned i = 0; i < 100; i++) garbage_lines += garbage(50, i) + "\n";
  const std::string ten_mb_pairs = [] {
    std::string s;
    for (int i = 0; i < 5 * 1024 * 1024; i++) s += "1 ";
    return s;
  }();
  check({
      {"binary garbage on one line is the point (0, 0)", garbage(4096, 7),
       "p.txt 0", opened(1) + report({"0.000000"}), DOMAIN + DOMAIN, 0},
      {"100 lines of garbage: no solution", garbage_lines, "p.txt 1",
       opened(100) + NOSOLUTION, repeat(DOMAIN, 200), 1},
      {"NUL bytes stop the reads and make lines",
       std::string("\0\0\0\n\0\n", 6), "p.txt 1", opened(2) + NOSOLUTION,
       repeat(DOMAIN, 4), 1},
      {"a NUL where x stands", std::string("1 2\n\0 5\n", 8), "p.txt 1",
       opened(2) + report({"0.000000", "2.000000"}), DOMAIN + DOMAIN, 0},
      {"a 10 MB line of numbers is one point", ten_mb_pairs, "p.txt 0",
       opened(1) + report({"1.000000"}), "", 0},
      {"a 10 MB number is an infinity; inf * 0 for b[0]",
       std::string(10 * 1024 * 1024, '7'), "p.txt 0", opened(1),
       OVERFLOW + OVERFLOW + fault("Domain"), 3},
      {"a number of 5,000 digits",
       "1" + std::string(4999, '0') + "e-4999 3\n2 5\n", "p.txt 1",
       opened(2) + report({"1.000000", "2.000000"}), "", 0},
      {"twelve-digit exponents either way",
       "1e-999999999999 5\n1 5e+000000000000\n", "p.txt 0",
       opened(2) + report({"5.000000"}), DOMAIN + DOMAIN, 0},
      {"a twelve-digit exponent makes an infinity", "1e999999999999 1\n",
       "p.txt 0", opened(1), OVERFLOW + OVERFLOW + fault("Domain"), 3},
      {"a file of CR bytes only", std::string(1000, '\r'), "p.txt 0 -1",
       opened(0) + ASKK + "\n", "", 0},
      {"a file of Ctrl-Z only", std::string(1000, '\x1a'), "p.txt -1",
       opened(0) + "\n", "", 0},
      {"a name holding a NUL byte opens nothing",
       FOUR, std::string("p\0.txt p.txt -1", 15),
       CLS + ASKFILE + ASKFILE + npoints(4) + ASKK + "\n", "", 0},
      {"a word of 1 MB at the file-name prompt", FOUR,
       std::string(1 << 20, 'w') + " p.txt -1",
       CLS + ASKFILE + TOOLONG + ASKFILE + npoints(4) + ASKK + "\n", "", 0},
  });
}

// ---- exhausted memory ---------------------------------------------------------

// Fails the nth allocation of exactly size bytes, from outside the program.
Env failing(int size, int nth) {
  return {{"LD_PRELOAD", FAILALLOC_LIBRARY},
          {"FAILALLOC_SIZE", std::to_string(size)},
          {"FAILALLOC_NTH", std::to_string(nth)}};
}

TEST(Transcript, MemoryEnds) {
#ifdef POLYFIT_SANITIZED
  GTEST_SKIP() << "the sanitizers own the allocator and the address space";
#endif
  // N = 5, K = 3: a, b and each row are 16 bytes, x and y 20, the row table
  // 32, so each allocation of the fit state can be picked out by its size.
  const std::string five = "1 1\n2 2\n3 3\n4 4\n5 5\n";
  const std::string first =
      opened(5) + "\nNot enough memory to allocate. N=5, K=3\n";
  const std::string row =
      opened(5) + "\nNot enough memory to allocate for 4 equations.\n";
  std::string big;
  for (int i = 0; i < 16383; i++) big += "1 1\n";
  check({
      {"a fails", five, "p.txt 3", first, "", 255, failing(16, 1)},
      {"b fails", five, "p.txt 3", first, "", 255, failing(16, 2)},
      {"x fails", five, "p.txt 3", first, "", 255, failing(20, 1)},
      {"y fails", five, "p.txt 3", first, "", 255, failing(20, 2)},
      {"the row table fails", five, "p.txt 3", first, "", 255, failing(32, 1)},
      {"the first row fails", five, "p.txt 3", row, "", 255, failing(16, 3)},
      {"the last row fails", five, "p.txt 3", row, "", 255, failing(16, 6)},
      {"the largest matrix does not fit in 256 MB", big, "p.txt 16382",
       opened(16383) +
           "\nNot enough memory to allocate for 16383 equations.\n",
       "", 255, {}, 256L << 20},
  });
}

// The sanitizers and valgrind bring allocators of their own, which the
// allocation-failure library does not reach.
bool allocator_owned_elsewhere() {
#ifdef POLYFIT_SANITIZED
  return true;
#else
  return under_valgrind();
#endif
}

// A fit of N = 1000 points for K = 400, large enough for several panels of
// the elimination and several threads: x from -1 to 1 in steps of 1/500.
std::string thousand_points() {
  std::string points;
  for (int i = 0; i < 1000; i++)
    points += std::to_string(i / 500.0 - 1) + " " + std::to_string(i % 7) + "\n";
  return points;
}

// The elimination's working storage (the multipliers and packed strips of a
// panel) may not be had after the matrix was: narrower panels give the same
// output. N = 1000, K = 400: the fit state's largest block is the row table
// of 3,208 bytes; the storage is about 205 KB and 213 KB for panels of 128
// pivots, half that for 64, and 3,208 and 3,328 bytes for 2. (The plain
// loops, for storage too small even for one pivot, are compared with the
// panels in fast_solver_test and in the reference program.)
TEST(Transcript, WorkingStorageThatCannotBeHad) {
  if (allocator_owned_elsewhere()) GTEST_SKIP() << "the sanitizers or valgrind own the allocator";
  const std::string dir = place(thousand_points());
  const Transcript normal = run_program(POLYFIT_BINARY, dir, "p.txt 400\n");
  ASSERT_EQ(normal.status, 0);
  struct Case {
    const char *name;
    long above;
  } cases[] = {
      {"panels of 64", 150000},
      {"panels of 16", 30000},
      {"panels of 2", 6000},
  };
  for (const auto &c : cases) {
    const Transcript t = run_program(
        POLYFIT_BINARY, dir, "p.txt 400\n",
        {{"LD_PRELOAD", FAILALLOC_LIBRARY}, {"FAILALLOC_ABOVE", std::to_string(c.above)}});
    EXPECT_EQ(t.out, normal.out) << c.name;
    EXPECT_EQ(t.err, normal.err) << c.name;
    EXPECT_EQ(t.status, normal.status) << c.name;
  }
}

// Makes the nth allocation of a whole run fail, for n = 1, 2, 3, ... until a
// run completes without meeting the failure. Each run must end with the
// message of the fit-state allocation that failed and status 255, or, where
// the failed allocation was the runtime's own (stdio buffers), exactly as a
// run with no failure ends. Returns how many runs ended each way.
struct Sweep {
  int first = 0, row = 0, unharmed = 0;
};

Sweep sweep(const std::string &points, int n, int k) {
  const std::string dir = place(points);
  const std::string typed = "p.txt " + std::to_string(k) + "\n";
  const std::string mark = dir + "/failed";
  const Transcript normal = run_program(POLYFIT_BINARY, dir, typed);
  EXPECT_EQ(normal.status, 0);
  const std::string first = opened(n) + "\nNot enough memory to allocate. N=" +
                            std::to_string(n) + ", K=" + std::to_string(k) +
                            "\n";
  const std::string row = opened(n) + "\nNot enough memory to allocate for " +
                          std::to_string(k + 1) + " equations.\n";
  Sweep counts;
  for (int nth = 1;; nth++) {
    std::remove(mark.c_str());
    const Transcript t = run_program(
        POLYFIT_BINARY, dir, typed,
        {{"LD_PRELOAD", FAILALLOC_LIBRARY},
         {"FAILALLOC_NTH", std::to_string(nth)},
         {"FAILALLOC_MARK", mark}});
    const bool met = std::remove(mark.c_str()) == 0;
    if (t.status == 255 && t.out == first && t.err.empty()) {
      counts.first++;
    } else if (t.status == 255 && t.out == row && t.err.empty()) {
      counts.row++;
    } else if (t.status == normal.status && t.out == normal.out &&
               t.err == normal.err) {
      if (!met) break;  // past the last allocation of the run
      counts.unharmed++;
    } else {
      ADD_FAILURE() << "allocation " << nth << " failed: status " << t.status
                    << "\n" << t.out.substr(t.out.size() > 200 ? t.out.size() - 200 : 0)
                    << "\n" << t.err;
      break;
    }
  }
  return counts;
}

TEST(Transcript, AllocationFailureSweep) {
  if (allocator_owned_elsewhere()) GTEST_SKIP() << "the sanitizers or valgrind own the allocator";
  const std::string large = thousand_points();
  struct Case {
    const char *name;
    std::string points;
    int n, k;
  } cases[] = {
      {"N = 5, K = 3", "1 1\n2 2\n3 3\n4 4\n5 5\n", 5, 3},
      // several panels of the elimination, on several threads
      {"N = 1000, K = 400", large, 1000, 400},
  };
  for (const auto &c : cases) {
    const Sweep s = sweep(c.points, c.n, c.k);
    // a, b, x, y and the row table; then each of the K + 1 rows
    EXPECT_EQ(s.first, 5) << c.name;
    EXPECT_EQ(s.row, c.k + 1) << c.name;
    // Any other failed allocation leaves the run as it was: the runtime's
    // stdio buffers, a thread that cannot start (its share runs on the
    // caller's thread), the elimination's working storage (it takes the
    // slow way to the same result). How many there are depends on the
    // cores, so only their outcome is checked, above.
  }
}

}  // namespace
