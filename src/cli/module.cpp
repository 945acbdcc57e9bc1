// The command-line fit as a module the program loads: one entry, by a name
// dlsym can find.
#include "cli/cli.h"

extern "C" __attribute__((visibility("default"))) int polyfit_cli_main(int argc, char **argv) {
  return cli_main(argc, argv);
}
