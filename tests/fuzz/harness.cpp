/*
 * Files are written by name into the current directory, so enter_scratch_dir must come before
 * write_file; the solver's globals outlive a run and are reset between runs.
 */
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "pointfile/textfile.h"
#include "solver/fitstate.h"

namespace {
// Must be a writable array: mkdtemp puts the real name over the X's, and later calls reuse it.
char scratch[] = "/tmp/polyfit-fuzz-XXXXXX";
int home = -1;
}  // namespace

void enter_scratch_dir() {
  if (home < 0) {
    home = open(".", O_RDONLY | O_DIRECTORY);
    if (home < 0 || mkdtemp(scratch) == nullptr) std::abort();
  }
  if (chdir(scratch) != 0) std::abort();
}

void leave_scratch_dir() {
  if (fchdir(home) != 0) std::abort();
}

void write_file(const char *name, const uint8_t *data, std::size_t size) {
  std::FILE *f = std::fopen(name, "wb");
  if (f == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

void reset_fit_state(bool freed) {
  // freematrix releases exactly what exists, whichever end the run met.
  if (!freed) freematrix();
  if (InFile != nullptr) text_close(InFile);
  // When freed is true, these pointers are dropped without a release, so no matrix may still be
  // allocated.
  a = b = x = y = nullptr;
  sums = nullptr;
  InFile = nullptr;
  N = 0;
  K = 0;
  filename[0] = '\0';
  ended = End::None;
}
