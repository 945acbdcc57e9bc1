#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "driver/ends.h"
#include "pointfile/textfile.h"
#include "solver/fitstate.h"

std::jmp_buf run_ended;
int run_status;

// The harness's end of a run: no process exit, a jump back to the target.
void end_run(int status) {
  std::fflush(stdout);
  run_status = status;
  std::longjmp(run_ended, 1);
}

namespace {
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
  // With K >= 0 a run that reached allocmatrix has its row table; one that
  // ended before it has nothing to release. With K < 0 freematrix touches no
  // rows and releases only what exists.
  if (!freed && (K < 0 || sums != nullptr)) freematrix();
  if (InFile != nullptr) text_close(InFile);
  a = b = x = y = nullptr;
  sums = nullptr;
  InFile = nullptr;
  N = 0;
  K = 0;
  filename[0] = '\0';
}
