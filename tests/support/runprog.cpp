/*
 * Runs a program in a forked child with its standard streams redirected, waits for it to end and
 * returns what it wrote with its status. Output goes to scratch files that are read back and
 * deleted once the child has been waited for. One entry point supplies all input from a file; the
 * other feeds it through a pipe, so that the caller can act between two parts of it. The child
 * reports its own set-up failures by exit statuses 120 to 123.
 */
#include "runprog.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "scratch.h"

namespace {

std::string slurp(const std::string &path) {
  // A file that cannot be opened reads as an empty string, so polling for output may begin before
  // the child has created it.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Puts a failing sink on descriptor fd of the child; a File sink is left to
// the caller. False when it cannot be set up.
bool sink_to(Sink sink, int fd) {
  switch (sink) {
    case Sink::File:
      return true;
    case Sink::Full: {
      const int f = open("/dev/full", O_WRONLY);
      return f >= 0 && dup2(f, fd) >= 0;
    }
    case Sink::Closed:
      close(fd);
      return true;
    case Sink::GonePipe: {
      int ends[2];
      if (pipe(ends) != 0) return false;
      close(ends[0]);  // the reader is gone before anything is written
      signal(SIGPIPE, SIG_IGN);  // an ignored signal stays ignored across exec
      return dup2(ends[1], fd) >= 0;
    }
  }
  return false;
}

void exec_program(const std::string &program, const std::vector<std::string> &args = {}) {
  // Has to outlive argv, which keeps only a pointer into it.
  const std::string code = "--error-exitcode=" + std::to_string(VALGRIND_ERROR);
  std::vector<const char *> argv;
  if (under_valgrind())
    argv = {"valgrind", "-q", code.c_str(), "--leak-check=full",
            "--errors-for-leak-kinds=definite"};
  argv.push_back(program.c_str());
  for (const std::string &a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  // The child has already changed directory, so a relative path containing a slash is resolved
  // from there. The call returns only on failure.
  execvp(argv[0], const_cast<char *const *>(argv.data()));
  // Unlike exit, this leaves the stdio buffers copied from the parent unflushed, so its pending
  // text is not written twice.
  _exit(121);
}

Transcript collect(pid_t pid, const std::string &out, const std::string &err) {
  int st = 0;
  // A wait interrupted by a signal is resumed.
  while (waitpid(pid, &st, 0) < 0) {
  }
  Transcript t;
  t.out = slurp(out);
  t.err = slurp(err);
  // For example, a run killed by signal 9 gets 137.
  t.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return t;
}

}  // namespace

bool under_valgrind() {
  const char *v = std::getenv("POLYFIT_VALGRIND");
  // Unset, empty or beginning with 0 means off; other text, even "no", means on.
  return v != nullptr && *v != '\0' && *v != '0';
}

Transcript run_program(const std::string &program, const std::string &dir,
                       const std::string &input, const Env &env,
                       long address_space, Sinks sinks,
                       const std::vector<std::string> &args) {
  // Files rather than pipes: no deadlock whatever the program writes.
  const std::string in = scratch_file(input);
  const std::string out = in + ".out", err = in + ".err";
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    for (const auto &kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    if (address_space > 0) {
      // Setting the hard limit too keeps an unprivileged program from raising it again. The limit
      // survives exec, so under valgrind it covers valgrind as well.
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
    close(i);
    close(o);
    close(e);
    // Done after the redirection, so a failing sink replaces the file, which stays empty in the
    // transcript.
    if (!sink_to(sinks.out, 1) || !sink_to(sinks.err, 2)) _exit(123);
    exec_program(program, args);
  }
  Transcript t = collect(pid, out, err);
  std::remove(in.c_str());
  return t;
}

Transcript run_program_paused(const std::string &program, const std::string &dir,
                              const std::string &first, const std::string &prompt,
                              const std::function<void()> &meanwhile,
                              const std::string &rest) {
  const std::string out = scratch_file("") + ".out", err = out + ".err";
  int typing[2];
  if (pipe(typing) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || chdir(dir.c_str()) != 0) _exit(120);
    dup2(typing[0], 0);
    dup2(o, 1);
    dup2(e, 2);
    close(typing[0]);
    // With its own copy of the write end open, the child would never see the end of its input.
    close(typing[1]);
    close(o);
    close(e);
    exec_program(program);
  }
  close(typing[0]);
  auto type = [&](const std::string &s) {
    // A pipe may accept only part of the text, so the rest is offered again.
    for (std::size_t at = 0; at < s.size();) {
      const ssize_t put = write(typing[1], s.data() + at, s.size() - at);
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
    }
  };
  type(first);
  // The prompt is flushed before the program reads: once it is in the file,
  // the program waits for the answer.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const std::string seen = slurp(out);
    // With 10 bytes seen and a 3-byte prompt, the comparison starts at byte 7.
    if (seen.size() >= prompt.size() &&
        seen.compare(seen.size() - prompt.size(), prompt.size(), prompt) == 0)
      break;
    // On timeout the remaining steps still run, and the transcript shows how far the program got.
    if (std::chrono::steady_clock::now() > give_up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  meanwhile();
  type(rest);
  // Must precede the wait: a program reading to the end of its input would otherwise never finish.
  close(typing[1]);
  return collect(pid, out, err);
}
