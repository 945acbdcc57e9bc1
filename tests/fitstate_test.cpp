// The fit state's storage: sizes and zeros after allocmatrix.
#include <gtest/gtest.h>

#include <cstring>

#include "solver/fitstate.h"

namespace {

TEST(AllocMatrix, EverythingZeroAndSizedByNAndK) {
  N = 4;
  K = 2;
  allocmatrix();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(sums, nullptr);
  // Each array is at least as long as its indices reach: a, b and three rows
  // of three, x and y of four. The zeros are +0, bit for bit.
  const float zero = 0.0f;
  for (int i = 0; i <= K; i++) {
    EXPECT_EQ(std::memcmp(&a[i], &zero, 4), 0);
    EXPECT_EQ(std::memcmp(&b[i], &zero, 4), 0);
    for (int j = 0; j <= K; j++) EXPECT_EQ(std::memcmp(&sums[i][j], &zero, 4), 0);
  }
  for (int k = 0; k < N; k++) {
    EXPECT_EQ(std::memcmp(&x[k], &zero, 4), 0);
    EXPECT_EQ(std::memcmp(&y[k], &zero, 4), 0);
  }
  freematrix();
}

}  // namespace
