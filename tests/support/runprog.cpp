#include "runprog.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "scratch.h"

namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

bool under_valgrind() {
  const char *v = std::getenv("POLYFIT_VALGRIND");
  return v != nullptr && *v != '\0' && *v != '0';
}

Transcript run_program(const std::string &program, const std::string &dir,
                       const std::string &input, const Env &env,
                       long address_space) {
  // Files rather than pipes: no deadlock whatever the program writes.
  const std::string in = scratch_file(input);
  const std::string out = in + ".out", err = in + ".err";
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    for (const auto &kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    if (address_space > 0) {
      const rlimit lim{static_cast<rlim_t>(address_space),
                       static_cast<rlim_t>(address_space)};
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(122);
    }
    int i = open(in.c_str(), O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (i < 0 || o < 0 || e < 0 || chdir(dir.c_str()) != 0) _exit(120);
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    if (under_valgrind()) {
      const std::string code =
          "--error-exitcode=" + std::to_string(VALGRIND_ERROR);
      execlp("valgrind", "valgrind", "-q", code.c_str(),
             "--leak-check=full", "--errors-for-leak-kinds=definite",
             program.c_str(), static_cast<char *>(nullptr));
    } else {
      execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
    }
    _exit(121);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0) {
  }
  Transcript t;
  t.out = slurp(out);
  t.err = slurp(err);
  t.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(err.c_str());
  return t;
}
