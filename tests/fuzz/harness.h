// What the fuzz targets share: an end_run that returns to the harness, and
// a scratch directory for the point file.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

// Where end_run jumps back to, and the status it was given.
extern std::jmp_buf run_ended;
extern int run_status;

// Enters a scratch directory (made once), so that a typed "p" names the
// point file; leave_scratch_dir goes back, for libFuzzer reads its corpus by
// relative paths while it runs.
void enter_scratch_dir();
void leave_scratch_dir();

// Writes bytes to the named file in the current directory.
void write_file(const char *name, const uint8_t *data, std::size_t size);

// Puts the fit state back as it is at the start of a run, releasing what an
// early end left allocated and closing the point file if it is open.
void reset_fit_state(bool freed);
