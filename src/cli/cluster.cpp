#include "cli/cluster.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef POLYFIT_PYTHON
#define POLYFIT_PYTHON "/usr/bin/python3"
#endif

extern char **environ;

namespace {

bool is_file(const std::string &path) {
  struct stat s;
  return ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

// Where the package is: beside the program in its build (build/python),
// or where it is installed beside it (bin/../lib/python3/site-packages);
// "" where neither holds it, and then the interpreter's own path must.
std::string package_dir() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string dir(self, static_cast<std::size_t>(n));
  dir.erase(dir.find_last_of('/') + 1);
  for (const char *below : {"python", "../lib/python3/site-packages"})
    if (is_file(dir + below + "/polyfit/_cluster.py")) return dir + below;
  return "";
}

ClusterAnswer unavailable(const std::string &why) {
  ClusterAnswer a;
  a.kind = ClusterAnswer::Kind::Unavailable;
  a.message = why;
  return a;
}

// The last line of what the interpreter wrote on standard error: the
// exception that ended it, where one did.
std::string last_line(std::FILE *f) {
  std::string text;
  std::rewind(f);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const std::size_t at = text.find_last_of('\n');
  return at == std::string::npos ? text : text.substr(at + 1);
}

bool write_all(int fd, const std::string &s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

ClusterAnswer answer_of(const nlohmann::json &answer);

// The interpreter's process group while it runs, for the signal handler:
// a Ctrl-C or a kill that ends the run is passed on to it once, so that it
// stops its cluster and its workers, and then ends this process too, once
// the run's temporary files are gone (see cli.cpp).
volatile sig_atomic_t run_group = 0;
volatile sig_atomic_t run_signal = 0;

void pass_on(int sig) {
  run_signal = sig;
  if (run_group > 0) ::kill(-static_cast<pid_t>(run_group), sig);
}

// A copy of fd above the standard descriptors and the points' one, closed
// on exec.
int high_copy(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 10); }

// Bytes as hex, for JSON, which holds only UTF-8.
std::string hex_of(const std::string &bytes) {
  static const char *const DIGITS = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += DIGITS[static_cast<unsigned char>(c) >> 4];
    out += DIGITS[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

std::string bytes_of_hex(const std::string &hex) {
  std::string out;
  const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
    out += static_cast<char>(digit(hex[k]) * 16 + digit(hex[k + 1]));
  return out;
}

}  // namespace

ClusterAnswer cluster_sums(const ClusterAsk &ask) {
  std::vector<std::string> paths;
  for (const std::string &p : ask.paths) paths.push_back(hex_of(p));
  nlohmann::json request = {
      {"paths_hex", paths},       {"x", ask.x},
      {"y", ask.y},               {"w", ask.w},
      {"degree", ask.degree},     {"sep", ask.sep},
      {"header", ask.header},     {"decimal_comma", ask.decimal_comma},
      {"na", ask.na},             {"missing", ask.missing_is_error ? "error" : "omit"},
      {"max_digits", ask.max_digits}, {"max_degree", ask.max_degree},
      {"blocksize", ask.block_size},  {"scheduler", ask.scheduler},
      {"timeout", ask.timeout},   {"workers", ask.workers},
      {"points", ask.points_fd >= 0}, {"digits", ask.digits},
      {"choose", ask.choose},     {"max_bits", ask.max_bits}};
  if (ask.plot)
    request["plot"] = {{"terminal", ask.plot_terminal}, {"columns", ask.plot_columns}, {"rows", ask.plot_rows}};
  request["predict_at"] = ask.predict_at;
  request["level"] = ask.level;

  std::string text;
  try {
    text = request.dump();
  } catch (const nlohmann::json::exception &) {
    return unavailable("a column's name or a missing value's text (--na) is not UTF-8, which the cluster's run "
                       "cannot be given");
  }
  std::string path = package_dir();
  if (const char *more = std::getenv("PYTHONPATH"); more != nullptr && *more != '\0')
    path += (path.empty() ? "" : ":") + std::string(more);
  // The interpreter's environment: this one's, with the package on its path.
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; e++)
    if (std::strncmp(*e, "PYTHONPATH=", 11) != 0) env.emplace_back(*e);
  if (!path.empty()) env.push_back("PYTHONPATH=" + path);
  std::vector<char *> envp;
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0)
    return unavailable(std::string("no pipe to the interpreter: ") + std::strerror(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in[0]);
    ::close(in[1]);
    return unavailable(std::string("no pipe from the interpreter: ") + std::strerror(e));
  }
  // What Dask logs, its workers' too, is kept apart: a run that answers
  // prints nothing of it.
  std::FILE *err = std::tmpfile();
  // The interpreter's descriptors 0 to 3 made from copies above them, none
  // of which it keeps: a descriptor already 0 to 3 here (a closed standard
  // one taken again, the points' file) is then never left as it was, close
  // on exec, by a dup2 onto itself.
  const int points = ask.points_fd >= 0 ? high_copy(ask.points_fd) : -1;
  const int from[] = {high_copy(in[0]), high_copy(out[1]), err != nullptr ? high_copy(fileno(err)) : -1, points};
  if (from[0] < 0 || from[1] < 0 || (ask.points_fd >= 0 && points < 0)) {
    const std::string why = std::strerror(errno);
    for (const int fd : {from[0], from[1], from[2], from[3], in[0], in[1], out[0], out[1]})
      if (fd >= 0) ::close(fd);
    if (err != nullptr) std::fclose(err);
    return unavailable("no descriptor for the interpreter: " + why);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int to = 0; to < 4; to++)
    if (from[to] >= 0) posix_spawn_file_actions_adddup2(&actions, from[to], to);
  // -P: no module of the working folder in place of the package's.
  std::string python = POLYFIT_PYTHON, flag = "-P", m = "-m", module = "polyfit._cluster";
  char *argv[] = {python.data(), flag.data(), m.data(), module.data(), nullptr};
  pid_t pid = 0;
  // In a process group of its own, which a terminal's Ctrl-C does not
  // reach but through this process: the interpreter is told once.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  struct sigaction passing = {}, old_int = {}, old_term = {};
  passing.sa_handler = pass_on;
  sigemptyset(&passing.sa_mask);
  run_signal = 0;
  ::sigaction(SIGINT, &passing, &old_int);
  ::sigaction(SIGTERM, &passing, &old_term);
  // Taken while the run lasts, where a caller holds them back (a file
  // being written, which this run is the writing of): the handler passes
  // them on, and the caller, told of the signal, cleans up. The
  // interpreter starts with none held back.
  sigset_t passed, held;
  sigemptyset(&passed);
  sigaddset(&passed, SIGINT);
  sigaddset(&passed, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &passed, &held);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  const int spawned = ::posix_spawn(&pid, python.c_str(), &actions, &attributes, argv, envp.data());
  if (spawned == 0) run_group = pid;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // a signal that came before the group was known
  if (spawned == 0 && run_signal != 0) ::kill(-pid, run_signal);
  for (const int fd : from)
    if (fd >= 0) ::close(fd);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) {
    pthread_sigmask(SIG_SETMASK, &held, nullptr);
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGTERM, &old_term, nullptr);
    ::close(in[1]);
    ::close(out[0]);
    if (err != nullptr) std::fclose(err);
    return unavailable(python + ": " + std::strerror(spawned));
  }
  // An interpreter that ended before it read the request is told by its
  // status, not by a SIGPIPE here.
  struct sigaction ignore = {}, before = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &before);
  write_all(in[1], text + "\n");
  ::close(in[1]);
  ::sigaction(SIGPIPE, &before, nullptr);
  std::string reply;
  char buf[65536];
  // Once a signal has been passed on, the interpreter has a few seconds
  // to stop its cluster; then it and its workers are killed, so that a
  // Ctrl-C always ends the run.
  constexpr int GRACE_MS = 5000, TICK_MS = 200;
  int waited_ms = 0;
  for (;;) {
    struct pollfd ready = {out[0], POLLIN, 0};
    const int got = ::poll(&ready, 1, run_signal != 0 ? TICK_MS : -1);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) {
      waited_ms += TICK_MS;
      if (waited_ms < GRACE_MS) continue;
      ::kill(-pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run_group = 0;
  // held back again before the caller's handlers are back
  pthread_sigmask(SIG_SETMASK, &held, nullptr);
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGTERM, &old_term, nullptr);
  if (run_signal != 0) {
    if (err != nullptr) std::fclose(err);
    ClusterAnswer a;
    a.kind = ClusterAnswer::Kind::Signal;
    a.signal = run_signal;
    return a;
  }
  const std::string said = err != nullptr ? last_line(err) : "";
  if (err != nullptr) std::fclose(err);

  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(reply);
  } catch (const nlohmann::json::exception &) {
    std::string how = WIFEXITED(status)     ? "status " + std::to_string(WEXITSTATUS(status))
                      : WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                            : "an unknown end";
    return unavailable(python + " ended with " + how + " and no answer" + (said.empty() ? "" : ": " + said));
  }
  try {
    return answer_of(answer);
  } catch (const nlohmann::json::exception &e) {
    return unavailable(python + " gave an answer of another form: " + e.what());
  }
}

namespace {

ClusterAnswer answer_of(const nlohmann::json &answer) {
  ClusterAnswer a;
  if (answer.contains("error")) {
    const std::string kind = answer["error"].value("kind", "");
    a.message = bytes_of_hex(answer["error"].value("message_hex", ""));
    a.kind = kind == "read"        ? ClusterAnswer::Kind::Read
             : kind == "changed"   ? ClusterAnswer::Kind::Changed
             : kind == "bounds"    ? ClusterAnswer::Kind::Bounds
             : kind == "scheduler" ? ClusterAnswer::Kind::Scheduler
                                   : ClusterAnswer::Kind::Unavailable;
    return a;
  }
  if (answer["sums"].is_string()) a.sums = answer["sums"].get<std::string>();
  a.rows_missing = answer.value("rows_missing", 0L);
  a.rows = answer.value("rows", 0L);
  a.points_written = answer.value("points_written", false);
  if (answer.contains("passes"))
    for (const auto &p : answer["passes"]) a.passes.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
  if (answer.contains("largest_cooks") && answer["largest_cooks"].is_array()) {
    a.largest_file = answer["largest_cooks"][0].get<int>();
    a.largest_line = answer["largest_cooks"][1].get<long>();
    a.largest_text = answer["largest_cooks"][2].get<std::string>();
  }
  if (answer.contains("leverage_one"))
    for (const auto &p : answer["leverage_one"]) a.leverage_one.emplace_back(p[0].get<int>(), p[1].get<long>());
  if (answer.contains("plot"))
    for (const auto &[name, hex] : answer["plot"].items()) a.plot.emplace_back(name, bytes_of_hex(hex.get<std::string>()));
  return a;
}

}  // namespace
