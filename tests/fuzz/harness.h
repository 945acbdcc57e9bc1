// What the fuzz targets share: a scratch directory for the point file and
// a fresh fit state for each input.
#pragma once

#include <cstddef>
#include <cstdint>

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
