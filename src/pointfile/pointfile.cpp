// The count pass and the value pass over the point file.
#include "pointfile/pointfile.h"

#include "pointfile/numread.h"
#include "pointfile/textfile.h"
#include "solver/fitstate.h"

void count_num_lines() {
  int16_t nelf = 0;  // 1 once the current line is known not to be empty
  text_note(InFile);
  do {
    nelf = 0;
    for (;;) {
      const int c = text_getc(InFile);
      // The end of the data is known from the indicator after the read, not
      // from the value it returned; an error ends the pass as well.
      if (c == '\n' || text_eof(InFile) || text_error(InFile)) break;
      if (nelf == 0 && N == MAXVALUES) {
        ended = End::TooManyPoints;
        return;
      }
      nelf = 1;
    }
    if (nelf == 1) N++;
  } while (!text_eof(InFile) && !text_error(InFile));
  if (text_error(InFile)) ended = End::Unreadable;
}

void readpoints() {
  if (text_error(InFile)) {  // a rewind that did not take
    ended = End::Unreadable;
    return;
  }
  // N was counted from the file as it was then; a file truncated or
  // rewritten since would be fitted with values it no longer holds.
  if (text_changed(InFile)) {
    ended = End::FileChanged;
    return;
  }
  for (int16_t k = 0; k < N; k++) {
    scan_float(InFile, &x[k]);
    scan_float(InFile, &y[k]);
  }
  if (text_error(InFile)) ended = End::Unreadable;
  else if (text_changed(InFile)) ended = End::FileChanged;
}
