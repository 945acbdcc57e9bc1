// Whether a command line asks for its report as JSON (--format json or
// --format=json): the program and the command-line fit both need to know
// before the options are read, to give a failure as a JSON object too.
// Nothing is allocated: it is asked where memory may already be short.
#pragma once

#include <cstring>

inline bool json_asked(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--format=json") == 0) return true;
    if (std::strcmp(argv[i], "--format") == 0 && i + 1 < argc && std::strcmp(argv[i + 1], "json") == 0) return true;
  }
  return false;
}
