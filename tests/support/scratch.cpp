#include "scratch.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <unistd.h>

const std::string &scratch_dir() {
  static const std::string dir = [] {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") +
                       "/polyfit-test-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    // The handler outlives this string, so it keeps a copy of its own.
    static char removal[4096];
    std::snprintf(removal, sizeof removal, "rm -rf '%s'", tmpl.c_str());
    // Only the process that made the directory removes it: a forked child
    // (a death test) that exits must not take its parent's files along.
    static pid_t owner = getpid();
    std::atexit([] {
      if (getpid() == owner && std::system(removal) != 0) std::perror("rm");
    });
    return tmpl;
  }();
  return dir;
}

std::string scratch_file(const std::string &content) {
  // Tests that run the program from several threads each get files of
  // their own.
  static std::atomic<int> count{0};
  std::string path = scratch_dir() + "/f" + std::to_string(++count) + ".txt";
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("fopen " + path);
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  return path;
}
