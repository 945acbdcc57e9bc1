// Elimination and back substitution.
#include "solver/solver.h"

void gauss() {}
