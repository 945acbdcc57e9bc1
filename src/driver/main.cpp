// The entry point. The command line is ignored: the program asks for all it
// needs.
#include "driver/driver.h"
#include "solver/fitstate.h"

int main() {
  run();
  return report_end(ended);
}
