// The least-squares solver's stages, run by the driver in this order on the
// fit state. A stage that meets an end sets ended and stops.
#pragma once

// Reads the points into x and y, then builds the normal equations: the matrix
// sums and the right-hand sides b.
void readmatrix();

// The second part of readmatrix: the normal equations from x and y. Ends
// with an arithmetic fault at the first store, in the plain per-entry order,
// that is one.
void buildequations();

// Exchanges equations where a diagonal entry of sums is zero, when a partner
// row can put non-zero values on both diagonals.
void diagonal();

// Gaussian elimination without pivot search and back substitution: turns sums
// and b into the coefficients a. Ends with End::NoSolution at a zero pivot,
// or with the first arithmetic fault in the plain step-by-step order.
void gauss();

// The plain loops of solver/plain.h in place of the fast ones, in every
// stage: for the reference build and the tests. The results are the same.
extern bool solver_plain;

// The widest panel of pivots the elimination may take: PANEL by default.
// Narrower panels give the same results; below MIN_PANEL the plain loops
// do the elimination. For the tests.
extern int solver_panel;
