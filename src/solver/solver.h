// The least-squares solver's stages, run by the driver in this order on the
// fit state.
#pragma once

// Reads the points into x and y, then builds the normal equations: the matrix
// sums and the right-hand sides b.
void readmatrix();

// The second part of readmatrix: the normal equations from x and y.
void buildequations();

// Exchanges equations where a diagonal entry of sums is zero, when a partner
// row can put non-zero values on both diagonals.
void diagonal();

// Gaussian elimination without pivot search and back substitution: turns sums
// and b into the coefficients a. A zero pivot ends the run with status 1.
void gauss();
