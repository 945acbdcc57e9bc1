// The process-ending end_run of the program proper.
#include "driver/ends.h"

#include <cstdio>
#include <cstdlib>

void end_run(int status) {
  std::fflush(stdout);
  std::exit(status);
}
