// The command-line fit: polyfit [options] FILE.
#pragma once

// Runs one fit as the arguments say and returns the exit status; every
// failure is told in one line on standard error.
int cli_main(int argc, char **argv);
