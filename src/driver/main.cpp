// The entry point. The command line is ignored: the program asks for all it
// needs.
#include "driver/driver.h"
#include "driver/ends.h"

int main() {
  run();
  end_run(0);
}
