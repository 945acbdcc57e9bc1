// The normal equations of the least-squares fit.
#include "pointfile/pointfile.h"
#include "solver/solver.h"

void readmatrix() { readpoints(); }
