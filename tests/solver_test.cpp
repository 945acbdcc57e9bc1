// The solver's stages on the fit state: the normal equations, the row
// exchange, the elimination, and the arithmetic fault report.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "pointfile/pointfile.h"
#include "pointfile/textfile.h"
#include "solver/fitstate.h"
#include "solver/fparith.h"
#include "solver/solver.h"
#include "support/scratch.h"

namespace {

using Matrix = std::vector<std::vector<float>>;

// Runs the driver's steps up to the normal equations on a point file, with
// the degree k.
void load(const std::string &points, int16_t k) {
  N = 0;
  K = k;
  ended = End::None;
  InFile = text_open(scratch_file(points).c_str());
  ASSERT_NE(InFile, nullptr);
  count_num_lines();
  allocmatrix();
  text_rewind(InFile);
  fault_arm();
  readmatrix();
  text_close(InFile);
}

// The same, returning what the power routine wrote on standard error. Not in
// a death test, which captures standard error itself.
std::string assemble(const std::string &points, int16_t k) {
  testing::internal::CaptureStderr();
  load(points, k);
  return testing::internal::GetCapturedStderr();
}

Matrix matrix() {
  Matrix m(static_cast<std::size_t>(K + 1));
  for (int i = 0; i <= K; i++) m[i].assign(sums[i], sums[i] + K + 1);
  return m;
}

std::vector<float> rhs() { return std::vector<float>(b, b + K + 1); }

std::string domain(int times) {
  std::string s;
  for (int i = 0; i < times; i++) s += "pow: DOMAIN error\n";
  return s;
}

// ---- normal equations ---------------------------------------------------------

TEST(NormalEquations, PowerSumsAndRightHandSides) {
  struct Case {
    const char *name;
    std::string points;
    int16_t k;
    Matrix sums;
    std::vector<float> b;
    std::string err;
  } cases[] = {
      {"line, K = 1", "1 3\n2 5\n3 7\n4 9\n", 1, {{4, 10}, {10, 30}}, {24, 70},
       ""},
      {"line, K = 2", "1 3\n2 5\n3 7\n4 9\n", 2,
       {{4, 10, 30}, {10, 30, 100}, {30, 100, 354}}, {24, 70, 230}, ""},
      {"x = 0 reports twice", "0 1\n1 3\n2 5\n3 7\n", 1, {{4, 6}, {6, 14}},
       {16, 34}, domain(2)},
      {"negative x, odd power", "-2 1\n1 1\n", 1, {{2, -1}, {-1, 5}}, {2, -1},
       ""},
      {"all (0, 0) after a heading", "x y\n1 2\n3 4\n", 2,
       {{3, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {0, 0, 0}, domain(6)},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(assemble(c.points, c.k), c.err) << c.name;
    EXPECT_EQ(matrix(), c.sums) << c.name;
    EXPECT_EQ(rhs(), c.b) << c.name;
    freematrix();
  }
}

TEST(NormalEquations, EqualExponentsGiveEqualEntries) {
  // Values whose power sums round: entries of one exponent must still agree.
  assemble("0.1 1\n0.7 2\n1.3 3\n-2.9 4\n3.3 5\n", 4);
  for (int i = 0; i <= K; i++)
    for (int j = 0; j <= K; j++)
      for (int p = 0; p <= K; p++) {
        const int q = i + j - p;
        if (q >= 0 && q <= K) EXPECT_EQ(sums[i][j], sums[p][q]);
      }
  freematrix();
}

TEST(NormalEquations, PowerSumBeyondSinglePrecisionEndsTheRun) {
  // x = 1000 raises sums[6][7] to 10^39, the first entry in loop order that
  // exceeds single precision; the run ends with the overflow report.
  load("1 1\n2 1\n3 1\n4 1\n5 1\n6 1\n7 1\n1000 1\n", 7);
  EXPECT_TRUE(ended == End::FaultOverflow);
  freematrix();
  ended = End::None;
}

// ---- row exchange ----------------------------------------------------------------

void set_state(const Matrix &m, const std::vector<float> &r) {
  N = 0;
  K = static_cast<int16_t>(m.size() - 1);
  allocmatrix();
  for (int i = 0; i <= K; i++) {
    for (int j = 0; j <= K; j++) sums[i][j] = m[i][j];
    b[i] = r[i];
  }
}

TEST(Diagonal, ExchangesRowsWithAZeroDiagonal) {
  struct Case {
    const char *name;
    Matrix before;
    std::vector<float> b;
    Matrix after;
    std::vector<float> bafter;
  } cases[] = {
      {"nothing to do", {{1, 2}, {3, 4}}, {5, 6}, {{1, 2}, {3, 4}}, {5, 6}},
      {"partner above: row 0 is not visited again",
       {{1, 2, 3}, {2, 0, 5}, {3, 5, 6}}, {7, 8, 9},
       {{2, 0, 5}, {1, 2, 3}, {3, 5, 6}}, {8, 7, 9}},
      {"a partner needs both entries non-zero",
       {{0, 0, 4}, {0, 3, 1}, {4, 1, 5}}, {1, 2, 3},
       {{4, 1, 5}, {0, 3, 1}, {0, 0, 4}}, {3, 2, 1}},
      {"no partner: unchanged", {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {1, 0, 0},
       {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {1, 0, 0}},
      {"-0 is zero too", {{-0.0f, 2}, {3, 4}}, {5, 6}, {{3, 4}, {-0.0f, 2}},
       {6, 5}},
  };
  for (const auto &c : cases) {
    set_state(c.before, c.b);
    diagonal();
    EXPECT_EQ(matrix(), c.after) << c.name;
    EXPECT_EQ(rhs(), c.bafter) << c.name;
    freematrix();
  }
}

// ---- elimination -----------------------------------------------------------------

TEST(Gauss, LeavesTheRoundingRemainderBelowThePivot) {
  // 14/3 rounded to single precision is not 14/3, so the reduced entry
  // keeps a remainder of about 5e-7 rather than being set to 0; the
  // coefficients still come out exactly 0, 0 and 1.
  assemble("1 1\n2 4\n3 9\n", 2);
  diagonal();
  gauss();
  EXPECT_NE(sums[2][0], 0.0f);
  EXPECT_LT(std::fabs(sums[2][0]), 1e-6f);
  EXPECT_EQ(std::vector<float>(a, a + 3), (std::vector<float>{0, 0, 1}));
  freematrix();
}

TEST(Gauss, ZeroPivotEndsWithNoSolution) {
  struct Case {
    const char *name;
    std::string points;
    int16_t k;
  } cases[] = {
      {"last pivot zero after elimination", "2 1\n2 2\n2 3\n", 1},
      {"points all (0, 0)", "x y\n0 0\n", 1},
  };
  for (const auto &c : cases) {
    load(c.points, c.k);
    ASSERT_TRUE(ended == End::None) << c.name;
    diagonal();
    gauss();
    EXPECT_TRUE(ended == End::NoSolution) << c.name;
    freematrix();
  }
  ended = End::None;
}

// ---- the fault rule ----------------------------------------------------------------

TEST(Checked, EachFlagIsTheEndOfItsKindAndTheFirstEndStays) {
  struct Case {
    int flag;
    End end;
  } cases[] = {
      {FE_INVALID, End::FaultDomain},
      {FE_DIVBYZERO, End::FaultDivZero},
      {FE_OVERFLOW, End::FaultOverflow},
      // an invalid operation names the fault when flags of several kinds
      // are up, as the report's order of kinds has it
      {FE_OVERFLOW | FE_INVALID, End::FaultDomain},
  };
  for (const auto &c : cases) {
    End end = End::None;
    fault_arm();
    std::feraiseexcept(c.flag);
    EXPECT_EQ(checked(1.5f, &end), 1.5f);
    EXPECT_TRUE(end == c.end) << c.flag;
    // a later fault of another kind leaves the first in place
    fault_arm();
    std::feraiseexcept(c.flag == FE_DIVBYZERO ? FE_OVERFLOW : FE_DIVBYZERO);
    checked(1.0f, &end);
    EXPECT_TRUE(end == c.end) << c.flag;
  }
  // Underflow and inexact results pass.
  End end = End::None;
  fault_arm();
  std::feraiseexcept(FE_UNDERFLOW | FE_INEXACT);
  EXPECT_EQ(checked(1e-30f, &end), 1e-30f);
  EXPECT_TRUE(end == End::None);
  fault_arm();
}

}  // namespace
