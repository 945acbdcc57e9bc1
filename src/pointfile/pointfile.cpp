// The count pass and the value pass over the point file.
#include "pointfile/pointfile.h"

#include "pointfile/numread.h"
#include "pointfile/textfile.h"
#include "solver/fitstate.h"

void count_num_lines() {
  text_note(InFile);
  // Lines are counted a buffer at a time; one past the most a fit can hold
  // ends the run as soon as it begins.
  const long lines = text_count_lines(InFile, MAXVALUES - N);
  if (lines > MAXVALUES - N) {
    N = MAXVALUES;
    ended = End::TooManyPoints;
    return;
  }
  N = static_cast<int16_t>(N + lines);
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
