// The fit state: every value the program works on, held in module-level
// variables that each procedure reads and writes directly, and the two
// procedures that create and destroy its arrays.
#pragma once

#include <cstdint>

#include "common/end.h"

struct TextFile;

// Each array is one allocation of at most 65,535 bytes, so it holds at most
// this many single-precision values; it bounds N, and through K < N, K + 1.
constexpr int16_t MAXVALUES = 16383;

extern int16_t N;          // number of points, counted by count_num_lines
extern int16_t K;          // degree of the polynomial, 0 until the user answers
extern float *a;           // coefficients a[0..K]; a[i] multiplies x^i
extern float *b;           // right-hand sides of the normal equations, b[0..K]
extern float *x;           // abscissas of the points, x[0..N-1]
extern float *y;           // ordinates of the points, y[0..N-1]
extern float **sums;       // normal-equation matrix: row handles sums[0..K],
                           // each row its own allocation of K + 1 values
extern char filename[256]; // the point file's name as typed, zero-terminated
extern TextFile *InFile;   // the open point file; null until it opens
extern End ended;          // the end a stage has met; End::None while the
                           // run goes on. A stage that sets it stops there,
                           // and the driver runs no further stage.

// Allocates a, b, x, y, sums and every row of sums, sized by the current N
// and K, and sets every value to 0. When an allocation fails it stops there,
// releasing nothing, with ended = End::NoMemory (a, b, x, y or the row
// table) or End::NoMemoryRows (the first row that fails); rows not had are
// then null. An array of no elements
// (N = 0, or K + 1 <= 0) is left null: there is nothing to allocate, and a
// negative size never reaches the allocator.
void allocmatrix();

// Releases the rows sums[0..K] in increasing order, then a, b, x, y and last
// the row table. The run's own ends never call it; a harness that runs again
// in the same process may, after any end.
void freematrix();
