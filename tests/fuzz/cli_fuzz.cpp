// The whole command line of the exact method, options, fields and file
// together: arbitrary arguments over an arbitrary data file must end in one
// of the documented statuses, with standard output that is valid JSON
// whenever JSON was asked for, whatever the bytes; and in bounded time, for
// the work bounds are set low here and cannot be lifted by the input.
//
// Input: the data file's bytes, then two NUL bytes, then the arguments,
// each ended by a NUL. The file is "d" in a scratch folder, named first on
// the command line; an argument that holds a '/' (a path out of the folder)
// or is "--" is dropped, and so is any that sets a bound.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "harness.h"

namespace {

// The standard streams while one input runs: its output to a file, read
// back afterwards; its messages to nowhere; no input at all.
struct Streams {
  int out = -1, err = -1, in = -1;
  Streams() {
    std::fflush(stdout);
    out = dup(1);
    err = dup(2);
    in = dup(0);
    const int file = open("stdout", O_RDWR | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_RDWR);
    if (out < 0 || err < 0 || in < 0 || file < 0 || null < 0) std::abort();
    dup2(file, 1);
    dup2(null, 2);
    dup2(null, 0);
    close(file);
    close(null);
  }
  std::string finish() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out, 1);
    dup2(err, 2);
    dup2(in, 0);
    close(out);
    close(err);
    close(in);
    std::string text;
    if (std::FILE *f = std::fopen("stdout", "rb")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
    }
    return text;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char *>(data), size);
  const std::size_t cut = all.find(std::string_view("\0\0", 2));
  if (cut == std::string_view::npos) return 0;
  std::vector<std::string> args = {"polyfit", "d", "--max-digits", "300", "--max-degree", "6"};
  bool json = false;
  for (std::size_t at = cut + 2; at < size;) {
    const std::size_t end = all.find('\0', at);
    const std::string arg(all.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end == std::string_view::npos ? size : end + 1;
    if (arg.find('/') != std::string::npos || arg == "--" || arg.rfind("--max-", 0) == 0) continue;
    json = json || arg == "json" || arg == "--format=json";
    args.push_back(arg);
  }
  enter_scratch_dir();
  write_file("d", data, cut);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Streams streams;
  const int status = cli_main(static_cast<int>(args.size()), argv.data());
  const std::string out = streams.finish();
  leave_scratch_dir();
  if (status != 0 && status != 1 && status != 2 && status != 3) {
    std::fprintf(stderr, "status %d\n", status);
    std::abort();
  }
  // "json" may have been another option's value; where the report is JSON
  // it must be one whole, valid object.
  if (json && !out.empty() && out[0] == '{') {
    // A figure past a double's range is a JSON number all the same
    // (1e+400), which this parser would refuse as an overflow: such
    // numbers are put by before it looks.
    const std::string plain = std::regex_replace(out, std::regex("[0-9.]+e[+-][0-9]{3,}"), "0");
    if (!nlohmann::json::accept(plain)) {
      std::fprintf(stderr, "not JSON: %s\n", out.c_str());
      std::abort();
    }
  }
  return 0;
}
