// The end of a run that memory ran out for, wherever the fit meets it: in
// GMP, in FLINT and Arb (through their allocation functions, which this
// sets), or as std::bad_alloc. Every such end is the same: one line on
// standard error, the JSON error object where one was asked for, and
// status 255; nothing else reaches standard output.
#pragma once

// Makes GMP's and FLINT's allocations end the run this way when they fail,
// rather than abort it (or, in FLINT, print on standard output and abort).
// std::bad_alloc that reaches std::terminate ends it so too. json: whether
// the error object is written too.
void install_memory_end(bool json);

// Ends the run for want of memory, allocating nothing on the way.
[[noreturn]] void memory_end();
