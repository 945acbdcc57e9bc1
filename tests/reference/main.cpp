// The reference program: the dialogue of the program itself over the plain
// solver, every entry summed on its own and every elimination step in turn.
// Whole runs of the two are compared, and timed, side by side.
#include "driver/driver.h"
#include "solver/fitstate.h"
#include "solver/solver.h"

int main() {
  solver_plain = true;
  run();
  return report_end(ended);
}
