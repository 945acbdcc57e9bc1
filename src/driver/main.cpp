// The entry point. Without arguments, the dialogue: it asks for all it
// needs. With arguments, the command-line fit, from the module beside the
// program: only a run that fits from the command line loads it, and with
// it FLINT, Arb and the libraries they bring, which would otherwise add
// milliseconds to the start of every dialogue.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/args.h"
#include "driver/driver.h"
#include "solver/fitstate.h"

#ifndef POLYFIT_LIBDIR
#define POLYFIT_LIBDIR "lib"  // where an installed tree keeps the library, beside bin
#endif

namespace {

constexpr int BAD_INPUT = 2;
constexpr int NO_MEMORY = 255;
constexpr const char *MODULE = "polyfit-cli.so";

// Where the module is: beside the program's own file, by its absolute path
// (the kernel's link, never a search, and never the current directory),
// into path (room for a page and the module's name); false where the
// program's own path is not known. Nothing allocated, and no C++ library
// type here: the program carries its own copy of that library, and what it
// would instantiate for one is exported with the solver, for the module.
constexpr std::size_t PAGE = 4096;
bool module_path(char (&path)[PAGE + 32]) {
  // The kernel tells no path longer than a page, and a link cut short is
  // no path at all.
  const ssize_t n = readlink("/proc/self/exe", path, PAGE);
  if (n <= 0 || static_cast<std::size_t>(n) >= PAGE || path[0] != '/') return false;
  path[n] = '\0';
  std::strcpy(std::strrchr(path, '/') + 1, MODULE);
  return true;
}

// Whether the file at fd is an ELF object of this machine's class whose
// loaded segments and section headers all lie within it: a truncated module would otherwise be
// mapped past its end, and the first touch there ends the run with SIGBUS.
bool whole_object(int fd) {
  struct stat st;
  Elf64_Ehdr eh;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (pread(fd, &eh, sizeof eh, 0) != static_cast<ssize_t>(sizeof eh)) return false;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_phentsize != sizeof(Elf64_Phdr))
    return false;
  const auto size = static_cast<unsigned long long>(st.st_size);
  for (unsigned i = 0; i < eh.e_phnum; i++) {
    Elf64_Phdr ph;
    const off_t at = static_cast<off_t>(eh.e_phoff + i * sizeof ph);
    if (pread(fd, &ph, sizeof ph, at) != static_cast<ssize_t>(sizeof ph)) return false;
    if (ph.p_type == PT_LOAD && (ph.p_offset > size || ph.p_filesz > size - ph.p_offset)) return false;
  }
  // The section headers come last: a file cut anywhere loses them.
  const unsigned long long headers = static_cast<unsigned long long>(eh.e_shnum) * eh.e_shentsize;
  return eh.e_shoff <= size && headers <= size - eh.e_shoff;
}

// A message as a JSON string's body: quotes, backslashes and control
// characters escaped, and every byte that is not part of valid UTF-8
// replaced by U+FFFD.
void put_json_text(const char *s) {
  const auto *p = reinterpret_cast<const unsigned char *>(s);
  while (*p != 0) {
    const unsigned char c = *p;
    if (c == '"' || c == '\\') {
      std::printf("\\%c", c);
      p++;
      continue;
    }
    if (c < 0x20) {
      std::printf("\\u%04x", c);
      p++;
      continue;
    }
    // The length of a valid UTF-8 sequence starting here, or 0.
    std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    for (std::size_t k = 1; k < len; k++)
      if ((p[k] & 0xC0) != 0x80) {
        len = 0;
        break;
      }
    // overlong forms, surrogates, and past U+10FFFF
    if ((len == 3 && ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0))) ||
        (len == 4 && ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90))))
      len = 0;
    if (len == 0) {
      std::fputs("\xEF\xBF\xBD", stdout);
      p++;
      continue;
    }
    std::fwrite(p, 1, len, stdout);
    p += len;
  }
}

// The one line of a run that cannot reach the module (and its JSON object
// where one was asked for), with what the streams allow: a report that
// cannot be written ends as any other, with 4.
int cannot_load(int argc, char **argv, const char *why, int status = BAD_INPUT) {
  std::fprintf(stderr, "polyfit: the command-line fit cannot be loaded: %s\n", why);
  if (json_asked(argc, argv)) {
    std::fputs("{\"error\":{\"message\":\"the command-line fit cannot be loaded: ", stdout);
    put_json_text(why);
    std::printf("\",\"status\":%d}}\n", status);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "polyfit: standard output could not be written: %s\n", std::strerror(errno));
      return 4;
    }
  }
  return status;
}

int command_line(int argc, char **argv) {
  char path[PAGE + 32];
  if (!module_path(path)) return cannot_load(argc, argv, "the program's own path is not known");
  char why[PAGE + 256];
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    std::snprintf(why, sizeof why, "%s: %s", path, std::strerror(error));
    return cannot_load(argc, argv, why, error == ENOMEM ? NO_MEMORY : BAD_INPUT);
  }
  const bool whole = whole_object(fd);
  close(fd);
  if (!whole) {
    std::snprintf(why, sizeof why, "%s: not a whole module (cut short?)", path);
    return cannot_load(argc, argv, why);
  }
  // Every symbol bound now: a binding that found no memory later would end
  // the run in the loader, untold.
  void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  using entry = int (*)(int, char **);
  entry fit = module != nullptr ? reinterpret_cast<entry>(dlsym(module, "polyfit_cli_main")) : nullptr;
  if (fit == nullptr) {
    const char *error = dlerror();
    std::snprintf(why, sizeof why, "%s", error != nullptr ? error : path);
    // The module stands on the exact library: say where it was looked for.
    if (std::strstr(why, "libpolyfit.so") != nullptr && std::strstr(why, "cannot open") != nullptr) {
      const char *slash = std::strrchr(path, '/');
      const int dir = slash != nullptr ? static_cast<int>(slash - path) : 1;
      const char *shown = slash != nullptr ? path : ".";
      const std::size_t used = std::strlen(why);
      std::snprintf(why + used, sizeof why - used, " (looked for beside the module in %.*s, and in %.*s/../%s)", dir,
                    shown, dir, shown, POLYFIT_LIBDIR);
    }
    // The loader says memory ran out only in its words.
    return cannot_load(argc, argv, why, std::strstr(why, "annot allocate memory") != nullptr ? NO_MEMORY : BAD_INPUT);
  }
  return fit(argc, argv);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) return command_line(argc, argv);
  run();
  return report_end(ended);
}
