// The plain solver under names of its own, to be linked beside the
// program's and compared with it in one process.
#define readmatrix plain_readmatrix
#define gauss plain_gauss
#include "reference/plain_solver.cpp"
