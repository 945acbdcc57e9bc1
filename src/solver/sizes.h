// Every size and limit of the fast solver, named once. None of them changes a
// result: each element takes its updates in the same order whatever they are.
#pragma once

// Pivots per panel of the elimination, at most, and so the stride of a
// row's panel values in the buffers of the panel-row kernel. Where memory is
// short the elimination takes narrower panels: down to PANEL_BEFORE_THREADS
// rather than run with fewer threads (a narrower panel reads the trailing
// block more often, which costs less than a thread until then), and down to
// MIN_PANEL, a single pivot, rather than fall back on the plain loops (a
// panel of one still takes its updates in vectors, and checks its faults a
// tile at a time rather than an operation at a time).
constexpr int PANEL = 128;
constexpr int PANEL_BEFORE_THREADS = 32;
constexpr int MIN_PANEL = 1;

// Bounds on any kernel table's register tile (its own sizes are in the
// table), for the copies that a fault replay works on.
constexpr int TILE_ROWS_MAX = 8;
constexpr int TILE_COLS_MAX = 32;

// Columns of a pivot row that the upper-row kernel holds in registers.
constexpr int UPPER_COLS = 64;

// Rows below a panel that take its steps together, on copies.
constexpr int PANEL_GROUP = 16;

// Tile strips of the trailing block that share the cache at once.
constexpr int STRIP_CHUNK = 32;

// Threads, at most, and the work (element operations) below which a stage
// runs on one: starting threads would cost more than they save.
constexpr int MAXTHREADS = 64;
constexpr double THREAD_WORK_MIN = 4e6;

// The stack each worker thread gets, mapped for the work at hand and
// unmapped after it. The kernels keep little on it, and the system's default
// of several megabytes a thread would take address space that a large
// matrix under a memory limit needs.
constexpr unsigned long THREAD_STACK = 256ul << 10;

// The MXCSR bits of the faults: invalid operation (IE), division by zero
// (ZE) and overflow (OE). Underflow, inexact and denormal are not faults.
constexpr unsigned MXCSR_FAULTS = 0x1 | 0x4 | 0x8;
