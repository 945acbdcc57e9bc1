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
constexpr int UPPER_COLS = 32;

// Rows below a panel that take its steps together, on copies.
constexpr int PANEL_GROUP = 16;

// Panels to a wide panel. The trailing block right of and below a wide
// panel takes all its steps at once, so it is read and written once a wide
// panel rather than once a panel: a quarter of the memory traffic, which
// many cores share.
constexpr int WIDE_PANELS = 4;

// The pieces of a trailing update that threads take one at a time:
// BLOCK_CHUNK blocks of rows (their multipliers stay in the second-level
// cache) by STRIP_GROUP strips (the packed strips that all threads read at
// once, 2 MiB at 512 steps of 16 columns, stay in the last-level cache);
// or, for an update of few rows, all of them by GROUP_STRIPS strips. A
// strip's steps are taken STEP_CHUNK at a time: a wide panel's, all at once,
// so that each tile of the matrix is loaded and stored once a wide panel.
// Its strip (64 KiB at 32 columns) then passes through the first-level
// cache from the second, where the CPU's own prefetch keeps ahead of it;
// strips kept in the first-level cache were slower (whole runs at K =
// 16,382 on one core: by 5% at 256 steps a pass, more at 128), the tiles'
// loads and stores costing more than the strips' misses.
constexpr int BLOCK_CHUNK = 16;
constexpr int STRIP_GROUP = 64;
constexpr int GROUP_STRIPS = 4;
constexpr int STEP_CHUNK = PANEL * WIDE_PANELS;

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
