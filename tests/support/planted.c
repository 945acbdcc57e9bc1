/* A module that must never run: planted where a careless loader might
   look, it says so on standard output and ends with a status no run of the
   program has. */
#include <stdio.h>

int polyfit_cli_main(int argc, char **argv) {
  (void)argc;
  (void)argv;
  puts("planted module ran");
  return 99;
}
