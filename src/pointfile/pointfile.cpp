// The count pass and the value pass over the point file.
#include "pointfile/pointfile.h"

#include <cstdio>

#include "driver/ends.h"
#include "pointfile/numread.h"
#include "pointfile/textfile.h"
#include "solver/fitstate.h"

namespace {

[[noreturn]] void unreadable() {
  std::printf("\nThe point file cannot be read.\n");
  end_run(2);
}

}  // namespace

void count_num_lines() {
  int16_t nelf = 0;  // 1 once the current line is known not to be empty
  do {
    nelf = 0;
    for (;;) {
      const int c = text_getc(InFile);
      // The end of the data is known from the indicator after the read, not
      // from the value it returned; an error ends the pass as well.
      if (c == '\n' || text_eof(InFile) || text_error(InFile)) break;
      if (nelf == 0 && N == MAXVALUES) {
        std::printf("\nToo many points in the file: at most %d can be fitted.\n",
                    MAXVALUES);
        end_run(2);
      }
      nelf = 1;
    }
    if (nelf == 1) N++;
  } while (!text_eof(InFile) && !text_error(InFile));
  if (text_error(InFile)) unreadable();
}

void readpoints() {
  if (text_error(InFile)) unreadable();  // a rewind that did not take
  for (int16_t k = 0; k < N; k++) {
    scan_float(InFile, &x[k]);
    scan_float(InFile, &y[k]);
  }
  if (text_error(InFile)) unreadable();
}
