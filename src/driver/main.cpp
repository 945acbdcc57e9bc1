// The entry point. Without arguments, the dialogue: it asks for all it
// needs. With arguments, the command-line fit, from the module beside the
// program: only a run that fits from the command line loads it, and with
// it FLINT, Arb and the libraries they bring, which would otherwise add
// milliseconds to the start of every dialogue.
#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "solver/fitstate.h"

namespace {

// Where the module is: beside the program's own file. No C++ library type
// here: the program carries its own copy of that library, and what it
// would instantiate for one is exported with the solver, for the module.
void module_path(char *path, std::size_t room) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::size_t dir = 0;
  if (n > 0) {
    self[n] = '\0';
    const char *slash = std::strrchr(self, '/');
    dir = slash != nullptr ? static_cast<std::size_t>(slash - self) : 0;
  }
  if (dir == 0) std::snprintf(path, room, "./polyfit-cli.so");
  else std::snprintf(path, room, "%.*s/polyfit-cli.so", static_cast<int>(dir), self);
}

int command_line(int argc, char **argv) {
  char path[4200];
  module_path(path, sizeof path);
  void *module = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
  const char *why = module == nullptr ? dlerror() : nullptr;
  using entry = int (*)(int, char **);
  entry fit = nullptr;
  if (module != nullptr) {
    fit = reinterpret_cast<entry>(dlsym(module, "polyfit_cli_main"));
    if (fit == nullptr) why = dlerror();
  }
  if (fit == nullptr) {
    std::fprintf(stderr, "polyfit: the command-line fit cannot be loaded: %s\n", why ? why : path);
    return 2;
  }
  return fit(argc, argv);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) return command_line(argc, argv);
  run();
  return report_end(ended);
}
