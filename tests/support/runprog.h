// Runs the built program as a user would: typed answers on standard input,
// standard output, standard error and the exit status collected.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct Transcript {
  std::string out;
  std::string err;
  int status;  // the exit status, or 128 + signal number for a killed run
};

// True when POLYFIT_VALGRIND is set: every run then goes through valgrind's
// memcheck, which ends a run that has a memory error with status 97. Its
// arithmetic does not keep the exception flags, so such a run is judged by
// that status alone.
bool under_valgrind();
constexpr int VALGRIND_ERROR = 97;

using Env = std::vector<std::pair<std::string, std::string>>;

// Where the program's standard output or standard error goes: a file the
// transcript is read from, or a place where every write fails.
enum class Sink {
  File,
  Full,      // /dev/full: no space left
  Closed,    // the descriptor is closed
  GonePipe,  // a pipe whose reader has gone, SIGPIPE ignored
};
struct Sinks {
  Sink out = Sink::File;
  Sink err = Sink::File;
};

// Runs program in directory dir with the given standard input and
// arguments (none by default: the dialogue). env adds
// variables (LD_PRELOAD, ...) to the inherited environment; a non-zero
// address_space caps the program's address space, in bytes.
Transcript run_program(const std::string &program, const std::string &dir,
                       const std::string &input, const Env &env = {},
                       long address_space = 0, Sinks sinks = {},
                       const std::vector<std::string> &args = {});

// Runs program in directory dir as a user at the keyboard would: types
// `first`, waits until standard output ends with `prompt`, calls `meanwhile`
// while the program waits there, then types `rest` and ends the input.
Transcript run_program_paused(const std::string &program, const std::string &dir,
                              const std::string &first, const std::string &prompt,
                              const std::function<void()> &meanwhile,
                              const std::string &rest);
