// The command-line fit: polyfit [options] FILE.
#pragma once

#include <memory>

// Runs one fit as the arguments say and returns the exit status; every
// failure is told in one line on standard error. Where kept is given, the
// fit's points and figures are handed to it rather than freed: a process
// about to end has the system take them back at once, where freeing them
// one by one (tens of thousands of figures at a high degree) took a tenth
// of the run.
int cli_main(int argc, char **argv, std::shared_ptr<const void> *kept = nullptr);
