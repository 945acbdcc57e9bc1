// The entry point. Without arguments, the dialogue: it asks for all it
// needs. With arguments, the command-line fit, from the module beside the
// program: only a run that fits from the command line loads it, and with
// it FLINT, Arb and the libraries they bring, which would otherwise add
// milliseconds to the start of every dialogue.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "driver/driver.h"
#include "solver/fitstate.h"

namespace {

// Where the module is: beside the program's own file.
std::string module_path() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = ".";
  if (n > 0) {
    dir.assign(self, static_cast<std::size_t>(n));
    const std::size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
  }
  return dir + "/polyfit-cli.so";
}

int command_line(int argc, char **argv) {
  const std::string path = module_path();
  void *module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  const char *why = module == nullptr ? dlerror() : nullptr;
  using entry = int (*)(int, char **);
  entry fit = nullptr;
  if (module != nullptr) {
    fit = reinterpret_cast<entry>(dlsym(module, "polyfit_cli_main"));
    if (fit == nullptr) why = dlerror();
  }
  if (fit == nullptr) {
    std::fprintf(stderr, "polyfit: the command-line fit cannot be loaded: %s\n", why ? why : path.c_str());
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
