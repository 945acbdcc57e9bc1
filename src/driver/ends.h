// The one way the run ends: every end, normal or not, comes through end_run.
#pragma once

// Flushes standard output and ends the process with the given status:
//   0 normal end, 1 no solution, 2 the input cannot go on (standard input
//   ended, the point file cannot be read or holds too many points),
//   3 arithmetic fault, 255 memory exhausted.
// It is defined apart from the rest of the program so that a harness that
// drives whole runs in one process can supply its own.
[[noreturn]] void end_run(int status);
