// Arbitrary bytes as a point file, through the text-mode layer, the count
// pass and the value pass. Besides crashes it checks what can be checked
// independently: the count, the ends of the pass, and that reading numbers
// never raises a floating-point flag.
#include <cfenv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "harness.h"
#include "pointfile/pointfile.h"
#include "pointfile/textfile.h"
#include "solver/fitstate.h"

namespace {

// One point per non-empty line, CR bytes dropped, data ended by Ctrl-Z.
long count_lines(const uint8_t *data, std::size_t size) {
  long n = 0;
  bool inline_ = false;
  for (std::size_t i = 0; i < size && data[i] != 0x1A; i++) {
    if (data[i] == '\r') continue;
    if (data[i] == '\n') {
      n += inline_;
      inline_ = false;
    } else {
      inline_ = true;
    }
  }
  return n + inline_;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  enter_scratch_dir();
  write_file("p", data, size);
  reset_fit_state(true);
  const long expect = count_lines(data, size);

  InFile = text_open("p");
  if (InFile == nullptr) std::abort();
  count_num_lines();
  if (ended == End::None) {
    if (N != expect) std::abort();
    K = -1;
    allocmatrix();
    std::feclearexcept(FE_ALL_EXCEPT);
    text_rewind(InFile);
    readpoints();
    if (ended != End::None) std::abort();
    if (std::fetestexcept(FE_ALL_EXCEPT) != 0) std::abort();
    // The same file read again gives the same bits.
    const std::vector<float> xs(x, x + N), ys(y, y + N);
    for (int16_t k = 0; k < N; k++) x[k] = y[k] = 0;
    text_rewind(InFile);
    readpoints();
    if (N > 0 && (std::memcmp(xs.data(), x, sizeof(float) * N) != 0 ||
                  std::memcmp(ys.data(), y, sizeof(float) * N) != 0))
      std::abort();
  } else if (ended != End::TooManyPoints || expect <= MAXVALUES) {
    std::abort();  // only too many points end this part of a run
  }
  reset_fit_state(false);
  leave_scratch_dir();
  return 0;
}
