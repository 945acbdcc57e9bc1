// The entry point. Without arguments, the dialogue: it asks for all it
// needs. With arguments, the command-line fit.
#include "cli/cli.h"
#include "driver/driver.h"
#include "solver/fitstate.h"

int main(int argc, char **argv) {
  if (argc > 1) return cli_main(argc, argv);
  run();
  return report_end(ended);
}
