// The fit state's variables and the allocation and release of its arrays.
#include "solver/fitstate.h"

#include <cstdlib>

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
  // Zeroed by the allocator: memory fresh from the system comes zeroed and
  // is not written again, so a large matrix's pages are first touched
  // where its rows are filled, by every thread, not here by one.
  void *p = std::calloc(static_cast<std::size_t>(count), size);
  if (p == nullptr) *failed = true;
  return p;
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

  for (int16_t i = 0; i <= K; i++) {
    sums[i] = static_cast<float *>(allocarray(M, sizeof(float), &failed));
    if (failed) {
      ended = End::NoMemoryRows;
      return;
    }
  }
}

void freematrix() {
  for (int16_t i = 0; sums != nullptr && i <= K; i++) std::free(sums[i]);
  std::free(a);
  std::free(b);
  std::free(x);
  std::free(y);
  std::free(sums);
}
