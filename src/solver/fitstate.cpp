// The fit state's variables and the allocation and release of its arrays.
#include "solver/fitstate.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int16_t N = 0;
int16_t K = 0;
float *a = nullptr;
float *b = nullptr;
float *x = nullptr;
float *y = nullptr;
float **sums = nullptr;
char filename[256] = "";
TextFile *InFile = nullptr;
End ended = End::None;

namespace {

// Allocates count elements of the given size. A count of zero or less is an
// empty array: it yields null without asking the allocator, and *failed is
// left alone, so only a real request can fail.
void *allocarray(int count, std::size_t size, bool *failed) {
  if (count <= 0) return nullptr;
  // Zeroed by the allocator, which need not write memory fresh from the
  // system (see rows_fresh).
  void *p = std::calloc(static_cast<std::size_t>(count), size);
  if (p == nullptr) *failed = true;
  return p;
}

// glibc's calloc clears a block carved from memory the heap already holds,
// and with its usual padding (128 KiB) the heap grows ahead of the rows, so
// that two rows in three were cleared here, one thread writing most of the
// matrix. Without the padding each row is memory fresh from the system,
// which comes zeroed, and is first written where the rows are filled, by
// every thread. The padding is put back after the rows.
void rows_fresh(bool on) {
#if defined(__GLIBC__)
  constexpr int GLIBC_TOP_PAD = 128 << 10;
  mallopt(M_TOP_PAD, on ? 0 : GLIBC_TOP_PAD);
#else
  (void)on;
#endif
}

}  // namespace

void allocmatrix() {
  const int M = K + 1;  // number of equations and of coefficients
  bool failed = false;

  a = static_cast<float *>(allocarray(M, sizeof(float), &failed));
  b = static_cast<float *>(allocarray(M, sizeof(float), &failed));
  x = static_cast<float *>(allocarray(N, sizeof(float), &failed));
  y = static_cast<float *>(allocarray(N, sizeof(float), &failed));
  sums = static_cast<float **>(allocarray(M, sizeof(float *), &failed));
  // Rows not yet had are null, so that freematrix after an early end
  // releases exactly what exists.
  for (int16_t i = 0; sums != nullptr && i <= K; i++) sums[i] = nullptr;
  if (failed) {
    ended = End::NoMemory;
    return;
  }

  rows_fresh(true);
  for (int16_t i = 0; i <= K; i++) {
    sums[i] = static_cast<float *>(allocarray(M, sizeof(float), &failed));
    if (failed) {
      ended = End::NoMemoryRows;
      break;
    }
  }
  rows_fresh(false);
}

void freematrix() {
  for (int16_t i = 0; sums != nullptr && i <= K; i++) std::free(sums[i]);
  std::free(a);
  std::free(b);
  std::free(x);
  std::free(y);
  std::free(sums);
}
