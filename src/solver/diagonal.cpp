// The exchange of equations with a zero diagonal entry.
#include "solver/solver.h"

void diagonal() {}
