// The program's solver against the plain one, on random problems of many
// shapes: the same values stored in sums, b and a, the same output on both
// streams and the same end, for the portable and the vector kernels and for
// any number of threads.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pointfile/pointfile.h"
#include "pointfile/textfile.h"
#include "solver/fitstate.h"
#include "solver/fparith.h"
#include "solver/kernels.h"
#include "solver/model.h"
#include "solver/parallel.h"
#include "solver/solver.h"
#include "support/scratch.h"

namespace {

struct outcome {
  End end = End::None;
  std::string out, err;
  bool assembled = false;
  std::vector<float> sums, b, a;
};

std::vector<float> matrix_values() {
  std::vector<float> v;
  for (int i = 0; i <= K; i++) v.insert(v.end(), sums[i], sums[i] + K + 1);
  return v;
}

std::string bits(const std::vector<float> &v) {
  return std::string(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(float));
}

// Every kernel table this CPU can run, on one thread and on several.
struct variant {
  const Kernels *kernels;
  int threads;
  std::string name() const {
    return std::string(kernels->name) + ", " + std::to_string(threads) +
           (threads == 1 ? " thread" : " threads");
  }
};

std::vector<variant> variants() {
  const Kernels *const *tables = nullptr;
  const int count = runnable_kernels(&tables);
  std::vector<variant> v;
  for (int t = 0; t < count; t++)
    for (int threads : {1, 2, 5}) v.push_back({tables[t], threads});
  return v;
}

void use(const variant &v) {
  active_kernels = v.kernels;
  solver_threads = v.threads;
}

void use_defaults() {
  const Kernels *const *tables = nullptr;
  runnable_kernels(&tables);
  active_kernels = tables[0];
  solver_threads = 0;
  solver_panel = PANEL;
}

// The stages from the value pass on (from the elimination, without
// `assemble`), with the plain solver or the program's, on a fit state set up
// by `setup`. sums and b are kept after an assembly that ran to its end, and
// sums, b and a after a solve that did: where a stage ends the run, what it
// left half done is not defined.
outcome run_stages(void (*setup)(), bool assemble, bool plain) {
  outcome o;
  ended = End::None;
  setup();
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  solver_plain = plain;
  fault_arm();
  if (assemble) {
    readmatrix();
    if (ended == End::None) {
      o.assembled = true;
      o.sums = matrix_values();
      o.b.assign(b, b + K + 1);
      diagonal();
    }
  }
  if (ended == End::None) {
    gauss();
    if (ended == End::None) {
      o.a.assign(a, a + K + 1);
      o.sums = matrix_values();
      o.b.assign(b, b + K + 1);
    }
  }
  solver_plain = false;
  o.end = ended;
  std::fflush(stdout);
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  if (InFile != nullptr) text_close(InFile);
  InFile = nullptr;
  freematrix();
  ended = End::None;
  return o;
}

void expect_same(const outcome &want, const outcome &got, const std::string &what) {
  EXPECT_EQ(static_cast<int>(got.end), static_cast<int>(want.end)) << what;
  EXPECT_EQ(got.out, want.out) << what;
  EXPECT_EQ(got.err, want.err) << what;
  EXPECT_EQ(got.assembled, want.assembled) << what;
  EXPECT_TRUE(bits(got.sums) == bits(want.sums)) << what << ": sums differ";
  EXPECT_TRUE(bits(got.b) == bits(want.b)) << what << ": b differs";
  EXPECT_TRUE(bits(got.a) == bits(want.a)) << what << ": a differs";
}

// ---- whole problems from points

std::string point_file;
int16_t point_degree;

void setup_points() {
  N = 0;
  K = point_degree;
  InFile = text_open(point_file.c_str());
  count_num_lines();
  allocmatrix();
  text_rewind(InFile);
}

std::string number(float v) {
  if (std::isnan(v)) return std::signbit(v) ? "-NAN" : "+NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "+INF";
  char s[40];
  std::snprintf(s, sizeof s, "%.9g", static_cast<double>(v));
  return s;
}

// A value of one of the kinds that reach every branch of the arithmetic.
float draw(std::mt19937 &g, int kind) {
  std::uniform_real_distribution<float> u(-1, 1);
  std::uniform_int_distribution<int> pick(0, 99);
  const int p = pick(g);
  switch (kind) {
    case 0: return u(g);                                         // [-1, 1]
    case 1: return static_cast<float>(pick(g) % 19 - 9);         // small integers, zeros
    case 2: return u(g) * std::pow(10.0f, static_cast<float>(pick(g) % 13));  // up to 1e12
    case 3: return u(g) * 1e-25f;                                // tiny, underflowing powers
    case 4:                                                      // now and then not finite
      if (p < 4) return std::numeric_limits<float>::infinity();
      if (p < 8) return -std::numeric_limits<float>::infinity();
      if (p < 11) return std::numeric_limits<float>::quiet_NaN();
      if (p < 20) return p < 15 ? 0.0f : -0.0f;
      return u(g) * 4;
    default:                                                     // repeated values
      return static_cast<float>(p % 3) * 0.5f;
  }
}

TEST(FastSolver, WholeProblemsFromPoints) {
  std::mt19937 g(20261222);
  for (int c = 0; c < 260; c++) {
    std::uniform_int_distribution<int> kinds(0, 5);
    const int xkind = kinds(g);
    const int ykind = kinds(g);
    const bool large = c % 20 == 0;
    std::uniform_int_distribution<int> npick(1, large ? 260 : 40);
    const int n = npick(g);
    std::uniform_int_distribution<int> kpick(-1, std::min(n - 1, large ? 200 : 24));
    point_degree = static_cast<int16_t>(kpick(g));
    std::string text;
    for (int k = 0; k < n; k++) text += number(draw(g, xkind)) + " " + number(draw(g, ykind)) + "\n";
    point_file = scratch_file(text);
    const outcome want = run_stages(setup_points, true, true);
    for (const variant &v : variants()) {
      use(v);
      const outcome got = run_stages(setup_points, true, false);
      expect_same(want, got,
                  "case " + std::to_string(c) + " (" + v.name() + "), K = " +
                      std::to_string(point_degree) + ", points:\n" + text.substr(0, 2000));
    }
    use_defaults();
    if (HasFailure()) break;
  }
}

// ---- the elimination on its own, on matrices of any size

std::vector<float> given_sums, given_b;
int given_n;

void setup_matrix() {
  N = static_cast<int16_t>(given_n);
  K = static_cast<int16_t>(given_n - 1);
  allocmatrix();
  for (int i = 0; i < given_n; i++) {
    std::memcpy(sums[i], &given_sums[static_cast<std::size_t>(i) * given_n],
                sizeof(float) * static_cast<std::size_t>(given_n));
    b[i] = given_b[static_cast<std::size_t>(i)];
  }
}

enum {
  WELL, RANDOM, ZERO_PIVOT, OVERFLOWS, INFINITE, NOT_A_NUMBER,
  FAULT_BEFORE_ZERO,  // an overflow at step 0, far right of a zero pivot
  ZERO_BEFORE_FAULT,  // an overflow at a step past the zero pivot
  PIVOT_ROW_FAULT,    // an overflow in pivot row 2, far right, at step 1
  SHAPES
};

void make_matrix(std::mt19937 &g, int n, int shape) {
  std::uniform_real_distribution<float> u(-1, 1);
  std::uniform_int_distribution<int> at(0, n - 1);
  given_n = n;
  given_sums.assign(static_cast<std::size_t>(n) * n, 0);
  given_b.assign(static_cast<std::size_t>(n), 0);
  auto el = [&](int i, int j) -> float & { return given_sums[static_cast<std::size_t>(i) * n + j]; };
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < n; j++) el(i, j) = u(g);
    given_b[static_cast<std::size_t>(i)] = u(g);
    if (shape != RANDOM) el(i, i) += static_cast<float>(n);
  }
  const int r = at(g);
  const int s = at(g);
  switch (shape) {
    case ZERO_PIVOT:  // a row equal to one above it reduces to exact zeros
      if (n > 1) {
        const int lo = std::min(r, s) == std::max(r, s) ? 0 : std::min(r, s);
        const int hi = std::max(lo + 1, std::max(r, s));
        for (int j = 0; j < n; j++) el(hi, j) = el(lo, j);
      }
      break;
    case OVERFLOWS: el(r, s) = 3e38f; el(s, r) = -3e38f; break;
    case INFINITE: el(r, s) = std::numeric_limits<float>::infinity(); break;
    case NOT_A_NUMBER: el(r, s) = std::numeric_limits<float>::quiet_NaN(); break;
    case FAULT_BEFORE_ZERO:
    case ZERO_BEFORE_FAULT:
      // Row 60 reduces to zeros at step 30. With a huge multiplier in row
      // 200 at step k, column 200 overflows at step k: found in the last
      // part of the panel's work, after the zero pivot was met, but first
      // in step order when k < 60.
      if (n > 200) {
        const int k = shape == FAULT_BEFORE_ZERO ? 0 : 100;
        for (int j = 0; j < n; j++) el(60, j) = el(30, j);
        given_b[60] = given_b[30];
        el(200, k) = 1e30f;
        el(k, 200) = 1e12f;
      }
      break;
    case PIVOT_ROW_FAULT:
      // Row 2's multiplier at step 1 is huge, and row 1 is large at the far
      // right: row 2 overflows there at step 1, and nowhere before. Right of
      // a panel, the pivot rows go two at a time, and this is the second
      // row's step from the first.
      if (n > 3) {
        el(2, 1) = 1e30f;
        el(1, n - 1) = 1e12f;
      }
      break;
    default: break;
  }
}

TEST(FastSolver, EliminationOfMatricesOfManySizes) {
  std::mt19937 g(7);
  const int sizes[] = {1, 2, 3, 7, 16, 17, 127, 128, 129, 200, 257, 300, 390, 520};
  int c = 0;
  for (int n : sizes) {
    for (int shape = WELL; shape < SHAPES; shape++, c++) {
      make_matrix(g, n, shape);
      const outcome want = run_stages(setup_matrix, false, true);
      if (n > 200 && shape == FAULT_BEFORE_ZERO) EXPECT_TRUE(want.end == End::FaultOverflow);
      if (n > 200 && shape == ZERO_BEFORE_FAULT) EXPECT_TRUE(want.end == End::NoSolution);
      if (n > 3 && shape == PIVOT_ROW_FAULT) EXPECT_TRUE(want.end == End::FaultOverflow);
      for (const variant &v : variants()) {
        use(v);
        const outcome got = run_stages(setup_matrix, false, false);
        expect_same(want, got, "size " + std::to_string(n) + ", shape " +
                                   std::to_string(shape) + " (" + v.name() + ")");
      }
      use_defaults();
      if (HasFailure()) return;
    }
  }
  EXPECT_EQ(c, 14 * SHAPES);
}

// Narrower panels, which the elimination takes where the storage for wide
// ones cannot be had, and the plain loops below the narrowest: the same
// results and the same ends, the fault order across panels included. Widths
// of whole strips go WIDE_PANELS to a wide panel, so that 16 and 32 give
// matrices of many wide panels, each with a rest of the trailing block that
// takes its steps late.
// Every table, on one thread and on three: a table's own tile width
// decides which panel widths keep the strips' boundaries.
TEST(FastSolver, EliminationAtEveryPanelWidth) {
  std::mt19937 g(11);
  // 100: the rows below a panel go in parts of 32, 32, 32 and 4 columns,
  // and the tiles right of the first 64 end in a part of a strip.
  const int widths[] = {100, PANEL / 2, 32, 17, 16, 8, 3, MIN_PANEL, MIN_PANEL - 1};
  const Kernels *const *tables = nullptr;
  const int count = runnable_kernels(&tables);
  for (int n : {130, 257}) {
    for (int shape = WELL; shape < SHAPES; shape++) {
      make_matrix(g, n, shape);
      const outcome want = run_stages(setup_matrix, false, true);
      for (int t = 0; t < count; t++)
        for (int threads : {1, 3})
          for (int width : widths) {
            const variant v = {tables[t], threads};
            use(v);
            solver_panel = width;
            const outcome got = run_stages(setup_matrix, false, false);
            expect_same(want, got, "size " + std::to_string(n) + ", shape " +
                                       std::to_string(shape) + ", panels of " +
                                       std::to_string(width) + " (" + v.name() + ")");
          }
      use_defaults();
      if (HasFailure()) return;
    }
  }
}

// ---- each elimination kernel against its definition (kernels.h), on every
// shape a table's lanes and masks can meet: partial vectors at both ends,
// tiles of every height and width, and values whose results are NaN,
// infinite or overflow. A kernel that reports a fault stores nothing; one
// that does not gives the definition's bits.

enum { SMALL, NANS, INFINITIES, HUGE_VALUES, VALUE_KINDS };

float value_of(std::mt19937 &g, int kind) {
  std::uniform_real_distribution<float> u(-1, 1);
  std::uniform_int_distribution<int> pick(0, 9);
  if (kind == SMALL || pick(g) != 0) return u(g);
  if (kind == NANS) return NAN_STORED;
  if (kind == INFINITIES) return pick(g) < 5 ? INFINITY : -INFINITY;
  return u(g) * 3e38f;
}

// Columns of slack each side of a row, which no kernel may write.
constexpr int SLACK = 8;

struct row_buffer {
  std::vector<float> v;
  row_buffer(std::mt19937 &g, int len, int kind) : v(static_cast<std::size_t>(len + 2 * SLACK)) {
    for (float &x : v) x = value_of(g, kind);
  }
  float *at() { return v.data() + SLACK; }
};

// The flags of a kernel run: cleared before it, read after.
template <typename F>
int faults_of(F f) {
  std::feclearexcept(FE_ALL_EXCEPT);
  f();
  const int kind = fault_raised();
  std::feclearexcept(FE_ALL_EXCEPT);
  return kind;
}

std::vector<const Kernels *> tables_here() {
  const Kernels *const *tables = nullptr;
  const int count = runnable_kernels(&tables);
  return {tables, tables + count};
}

TEST(FastSolver, TileUpdateOfEveryShape) {
  std::mt19937 g(5);
  for (const Kernels *kern : tables_here()) {
    const int tc = kern->tile_cols;
    for (int kind = SMALL; kind < VALUE_KINDS; kind++)
      for (int rows = 1; rows <= kern->tile_rows; rows++)
        for (int cols : {1, 7, 8, 9, 15, 16, 17, 24, 31, 32}) {
          if (cols > tc) continue;
          const int steps = 1 + static_cast<int>(g() % 40), ldm = 48, col = 3;
          std::vector<row_buffer> c;
          for (int i = 0; i < rows; i++) c.emplace_back(g, col + tc, kind);
          std::vector<float> M(static_cast<std::size_t>(rows * ldm)), U(static_cast<std::size_t>(steps * tc), 0);
          // Finite or NaN multipliers: an infinite one times a zero past
          // the strip may raise a flag in a lane, which only costs a replay.
          for (float &x : M) x = value_of(g, kind == NANS ? NANS : SMALL);
          for (int s = 0; s < steps; s++)
            for (int j = 0; j < cols; j++) U[static_cast<std::size_t>(s * tc + j)] = value_of(g, kind);
          const std::vector<row_buffer> before = c;
          std::vector<row_buffer> want = c;
          const int want_fault = faults_of([&] {
            for (int s = 0; s < steps; s++)
              for (int i = 0; i < rows; i++)
                for (int j = 0; j < cols; j++) {
                  float &e = want[static_cast<std::size_t>(i)].at()[col + j];
                  e = update_op(e, M[static_cast<std::size_t>(i * ldm + s)], U[static_cast<std::size_t>(s * tc + j)]);
                }
          });
          float *rp[TILE_ROWS_MAX];
          for (int i = 0; i < rows; i++) rp[i] = c[static_cast<std::size_t>(i)].at();
          bool stored = false;
          faults_of([&] { stored = kern->tile_update(rp, col, rows, cols, M.data(), ldm, U.data(), steps); });
          const std::string what = std::string(kern->name) + ": " + std::to_string(rows) + " x " +
                                   std::to_string(cols) + ", value kind " + std::to_string(kind);
          EXPECT_EQ(stored, want_fault == FAULT_NONE) << what;
          for (int i = 0; i < rows; i++) {
            const auto r = static_cast<std::size_t>(i);
            EXPECT_TRUE(bits(c[r].v) == bits(stored ? want[r].v : before[r].v)) << what << ", row " << i;
          }
        }
  }
}

// Rows below a panel in one part of it, at most 32 columns (the widest part
// the elimination gives the kernel): the multipliers too, and the part's
// columns only (a row's values past w are zeros, as the elimination pads
// them). A lane past w may raise a flag of its own, which only costs a
// replay, where a multiplier is infinite.
TEST(FastSolver, PanelRowsOfEveryShape) {
  constexpr int PART_MAX = 32;
  std::mt19937 g(6);
  for (const Kernels *kern : tables_here())
    for (int kind : {SMALL, NANS, INFINITIES})
      for (int count : {1, 3, 4, 8, 9, 17})
        for (int w : {1, 5, 8, 13, 16, 17, 24, 31, 32}) {
          const int steps = 1 + static_cast<int>(g() % static_cast<unsigned>(w)), ldm = 40;
          std::vector<float> T(static_cast<std::size_t>(count * PANEL), 0), P(static_cast<std::size_t>(w * PANEL), 0);
          for (int r = 0; r < count; r++)
            for (int j = 0; j < w; j++) T[static_cast<std::size_t>(r * PANEL + j)] = value_of(g, kind);
          const float *pivots[PART_MAX];
          for (int s = 0; s < steps; s++) {
            for (int j = 0; j < w; j++) P[static_cast<std::size_t>(s * PANEL + j)] = value_of(g, kind);
            P[static_cast<std::size_t>(s * PANEL + s)] += 4;  // no pivot of 0
            pivots[s] = &P[static_cast<std::size_t>(s * PANEL)];
          }
          std::vector<float> want = T, got = T;
          std::vector<float> want_m(static_cast<std::size_t>(count * ldm), 0), got_m = want_m;
          const int want_fault = faults_of([&] {
            for (int r = 0; r < count; r++)
              for (int s = 0; s < steps; s++) {
                float *t = &want[static_cast<std::size_t>(r * PANEL)];
                const float m = t[s] / pivots[s][s];
                want_m[static_cast<std::size_t>(r * ldm + s)] = m;
                for (int j = s; j < w; j++) t[j] = update_op(t[j], m, pivots[s][j]);
              }
          });
          const int got_fault = faults_of([&] {
            kern->panel_rows(got.data(), count, w, steps, pivots, got_m.data(), ldm);
          });
          const std::string what = std::string(kern->name) + ": " + std::to_string(count) +
                                   " rows of " + std::to_string(w) + ", value kind " +
                                   std::to_string(kind);
          if (want_fault != FAULT_NONE) {
            EXPECT_NE(got_fault, FAULT_NONE) << what;
            continue;
          }
          if (kind != INFINITIES) EXPECT_EQ(got_fault, FAULT_NONE) << what;
          if (got_fault != FAULT_NONE) continue;
          for (int r = 0; r < count; r++)
            for (int j = 0; j < w; j++)
              EXPECT_TRUE(bits({got[static_cast<std::size_t>(r * PANEL + j)]}) ==
                          bits({want[static_cast<std::size_t>(r * PANEL + j)]}))
                  << what << ", row " << r << ", column " << j;
          EXPECT_TRUE(bits(got_m) == bits(want_m)) << what << ": multipliers";
        }
}

// The pivot rows right of a panel, one at a time and two at a time, with
// and without the second row's step from the first, in blocks of every
// width up to UPPER_COLS.
TEST(FastSolver, UpperRowsOfEveryWidth) {
  std::mt19937 g(8);
  for (const Kernels *kern : tables_here())
    for (int kind = SMALL; kind < VALUE_KINDS; kind++)
      for (int cols : {1, 7, 8, 15, 16, 17, 31, 32})
        for (bool chained : {false, true}) {
          const int steps = static_cast<int>(g() % 20);
          std::vector<row_buffer> rows;
          for (int i = 0; i < steps + 2; i++) rows.emplace_back(g, cols, kind);
          const float *U[PANEL];
          for (int s = 0; s < steps; s++) U[s] = rows[static_cast<std::size_t>(s + 2)].at();
          std::vector<float> M0(static_cast<std::size_t>(steps + 1)), M1 = M0;
          for (float &x : M0) x = value_of(g, kind == NANS ? NANS : SMALL);
          for (float &x : M1) x = value_of(g, kind == NANS ? NANS : SMALL);
          row_buffer r0 = rows[0], r1 = rows[1];
          row_buffer want0 = r0, want1 = r1, one = r0;
          const int first_fault = faults_of([&] {
            for (int s = 0; s < steps; s++)
              for (int j = 0; j < cols; j++)
                want0.at()[j] = update_op(want0.at()[j], M0[static_cast<std::size_t>(s)], U[s][j]);
          });
          const int second_fault = faults_of([&] {
            for (int s = 0; s < steps; s++)
              for (int j = 0; j < cols; j++)
                want1.at()[j] = update_op(want1.at()[j], M1[static_cast<std::size_t>(s)], U[s][j]);
            if (chained)
              for (int j = 0; j < cols; j++)
                want1.at()[j] = update_op(want1.at()[j], M1[static_cast<std::size_t>(steps)], want0.at()[j]);
          });
          const std::string what = std::string(kern->name) + ": " + std::to_string(cols) +
                                   " columns, " + std::to_string(steps) + " steps, value kind " +
                                   std::to_string(kind) + (chained ? ", chained" : "");
          bool stored = false;
          faults_of([&] { stored = kern->upper_update(one.at(), U, M0.data(), steps, cols); });
          EXPECT_EQ(stored, first_fault == FAULT_NONE) << what;
          EXPECT_TRUE(bits(one.v) == bits(stored ? want0.v : r0.v)) << what << ": one row";
          faults_of([&] {
            stored = kern->upper_pair(r0.at(), r1.at(), U, M0.data(), M1.data(), steps, chained, cols);
          });
          const bool clean = first_fault == FAULT_NONE && second_fault == FAULT_NONE;
          EXPECT_EQ(stored, clean) << what;
          EXPECT_TRUE(bits(r0.v) == bits(clean ? want0.v : rows[0].v)) << what << ": first of two";
          EXPECT_TRUE(bits(r1.v) == bits(clean ? want1.v : rows[1].v)) << what << ": second of two";
        }
}

TEST(FastSolver, RowUpdateOfEveryLength) {
  std::mt19937 g(9);
  for (const Kernels *kern : tables_here())
    for (int kind = SMALL; kind < VALUE_KINDS; kind++)
      for (int len = 0; len <= 40; len++) {
        row_buffer r(g, len, kind), u(g, len, kind);
        const float m = value_of(g, kind == NANS ? NANS : SMALL);
        row_buffer want = r;
        const int want_fault = faults_of([&] {
          for (int j = 0; j < len; j++) want.at()[j] = update_op(want.at()[j], m, u.at()[j]);
        });
        const int got_fault = faults_of([&] { kern->row_update(r.at(), u.at(), m, len); });
        const std::string what = std::string(kern->name) + ": length " + std::to_string(len) +
                                 ", value kind " + std::to_string(kind);
        EXPECT_EQ(got_fault != FAULT_NONE, want_fault != FAULT_NONE) << what;
        if (want_fault == FAULT_NONE) EXPECT_TRUE(bits(r.v) == bits(want.v)) << what;
      }
}

// One point's steps in the power sums, by every table against the
// portable one, from every start in the first two blocks of the table and
// for runs and right-hand-side counts that end anywhere in a group: the
// same count done, and the same bits stored, before a fault and after it.
TEST(FastSolver, PowerSumsOfEveryRange) {
  enum { NONE, SUM_AT_MAX, RHS_AT_MAX, SUM_INFINITE };
  const struct {
    const char *what;
    float x, y;
    int plant;    // one value of the sums or right-hand sides, set at random
    bool faults;  // some runs stop at a fault
  } cases[] = {
      {"x near 1", 1.0001f, 0.5f, NONE, false},
      {"y zero", -0.75f, 0.0f, NONE, false},
      {"powers below TINY", 1e-20f, 3.0f, NONE, false},
      {"sums overflow, then powers pass the doubles", 1e10f, -1.0f, NONE, true},
      {"a sum at the float maximum", 10.0f, 1.0f, SUM_AT_MAX, true},
      {"a right-hand side at the float maximum", 10.0f, 1.0f, RHS_AT_MAX, true},
      {"an infinite sum", -1.5f, 1.0f, SUM_INFINITE, false},
  };
  std::mt19937 g(11);
  std::uniform_real_distribution<float> u(-1, 1);
  for (const auto &c : cases) {
    powtable t;
    powtable_build(c.x, &t);
    int stopped = 0;
    for (int n = 0; n < 2 * POWSTEP + 8; n += 1 + n % 3)
      for (int count : {1, 3, 4, 5, 8, 11, 16, 29, 64, 70}) {
        std::uniform_int_distribution<int> upto(0, count);
        const int bcount = upto(g);
        std::vector<float> S0(static_cast<std::size_t>(count)), B0(static_cast<std::size_t>(count));
        for (float &v : S0) v = u(g);
        for (float &v : B0) v = u(g);
        std::uniform_int_distribution<int> at(0, count - 1);
        const auto j = static_cast<std::size_t>(at(g));
        if (c.plant == SUM_AT_MAX) S0[j] = 3.4028235e38f;
        if (c.plant == RHS_AT_MAX && bcount > 0) B0[j % static_cast<std::size_t>(bcount)] = 3.4028235e38f;
        if (c.plant == SUM_INFINITE) S0[j] = -INFINITY;
        const dd A = powtable_anchor(&t, n / POWSTEP);
        std::vector<float> wantS = S0, wantB = B0;
        const int want = portable_kernels.sums(wantS.data(), bcount > 0 ? wantB.data() : nullptr,
                                               n, count, bcount, &t, A, c.y);
        stopped += want < count;
        for (const Kernels *kern : tables_here()) {
          std::vector<float> S = S0, B = B0;
          const int got = kern->sums(S.data(), bcount > 0 ? B.data() : nullptr, n, count, bcount,
                                     &t, A, c.y);
          const std::string what = std::string(kern->name) + ": " + c.what + ", n " +
                                   std::to_string(n) + ", count " + std::to_string(count) +
                                   ", bcount " + std::to_string(bcount);
          EXPECT_EQ(got, want) << what;
          EXPECT_TRUE(bits(S) == bits(wantS)) << what << ": sums differ";
          EXPECT_TRUE(bits(B) == bits(wantB)) << what << ": right-hand sides differ";
        }
      }
    EXPECT_EQ(stopped > 0, c.faults) << c.what;
  }
}

// ---- the threads

struct ran {
  std::atomic<int> times[16];
  pthread_t by[16];
};

void note_index(int i, void *ctx) {
  ran *r = static_cast<ran *>(ctx);
  r->by[i] = pthread_self();
  r->times[i].fetch_add(1);
}

// Every index exactly once, the last on the caller's thread, whether a crew
// stands, is too small for the call or larger, and across calls in a row and
// crews one after another (a crew's threads must not take the jobs of the
// crew before them for their own).
TEST(FastSolver, ParallelRunsEveryIndexOnce) {
  struct row {
    int crew, n;
  } rows[] = {{0, 1}, {0, 5}, {3, 1}, {3, 2}, {3, 4}, {3, 9}, {7, 3}, {1, 16}};
  // Every call's record is kept to the end and looked at again there: a
  // job run a second time, late, shows then.
  std::vector<std::unique_ptr<ran>> records;
  std::vector<int> sizes;
  for (int round = 0; round < 2; round++)
    for (const row &r : rows) {
      const int crew = r.crew > 0 ? crew_begin(r.crew) : 0;
      for (int call = 0; call < 3; call++) {
        records.push_back(std::make_unique<ran>());
        sizes.push_back(r.n);
        ran &seen = *records.back();
        for (auto &t : seen.times) t = 0;
        parallel_for(r.n, note_index, &seen);
        for (int i = 0; i < 16; i++)
          EXPECT_EQ(seen.times[i].load(), i < r.n ? 1 : 0)
              << "crew " << r.crew << ", " << r.n << " indices, index " << i;
        EXPECT_TRUE(pthread_equal(seen.by[r.n - 1], pthread_self()))
            << "crew " << r.crew << ", " << r.n << " indices";
        for (int i = 0; i < std::min(crew, r.n - 1); i++)
          EXPECT_FALSE(pthread_equal(seen.by[i], pthread_self()))
              << "crew " << r.crew << ", " << r.n << " indices, index " << i;
      }
      if (r.crew > 0) crew_end();
    }
  for (std::size_t c = 0; c < records.size(); c++)
    for (int i = 0; i < 16; i++)
      EXPECT_EQ(records[c]->times[i].load(), i < sizes[c] ? 1 : 0) << "call " << c << ", index " << i;
}

// ---- the powers

TEST(FastSolver, PowersAreWithinTwoToTheMinus58OfExact) {
  // The extended library power function is good to about 2^-63 here, which
  // leaves room to see a power chain's error of 2^-58.
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<int> npick(1, 32764);
  int checked_powers = 0;
  for (int c = 0; c < 20000; c++) {
    // An x whose n-th power lies well inside the double range.
    const int n = c % 4 == 0 ? 1 + c % 200 : npick(g);
    const double t = (u(g) * 1900 - 890) / n;
    const float xv = static_cast<float>(std::exp2(t)) * (c % 3 == 0 ? -1.0f : 1.0f);
    const long double exact = std::pow(static_cast<long double>(xv), n);
    if (!(std::fabs(exact) > 0x1p-899L && std::fabs(exact) < 0x1p1020L)) continue;
    bool huge = false;
    const dd p = power_value(xv, n, &huge);
    ASSERT_FALSE(huge);
    const long double got = static_cast<long double>(p.hi) + p.lo;
    ASSERT_LE(std::fabs(got / exact - 1), 0x1p-58L) << xv << "^" << n;
    checked_powers++;
  }
  EXPECT_GT(checked_powers, 19000);
}

}  // namespace
