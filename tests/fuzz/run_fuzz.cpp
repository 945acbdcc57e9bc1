// A whole run: arbitrary point-file bytes and arbitrary typed answers through
// the dialogue, the assembly and the solve. The input is a two-byte length,
// the point file of that length (saved as p), and then standard input. Every
// run must end deliberately, by one of the program's own ends, and what it
// wrote must fit that end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/driver.h"
#include "harness.h"
#include "solver/fitstate.h"

namespace {

bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() &&
         s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Every line of standard error is a power report, but for a fault report
// at the end of a run that ended with status 3.
void check_errors(const std::string &err, int status) {
  std::string rest = err;
  if (status == 3) {
    const char *kinds[] = {"Domain", "Divide by 0", "Overflow"};
    bool found = false;
    for (const char *k : kinds) {
      const std::string report = std::string("Floating point error: ") + k +
                                 ".\nAbnormal program termination\n";
      if (ends_with(rest, report)) {
        rest.resize(rest.size() - report.size());
        found = true;
      }
    }
    if (!found) std::abort();
  }
  for (std::size_t at = 0; at < rest.size();) {
    const std::size_t end = rest.find('\n', at);
    if (end == std::string::npos) std::abort();
    const std::string line = rest.substr(at, end - at);
    if (line != "pow: DOMAIN error" && line != "pow: OVERFLOW error")
      std::abort();
    at = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t filesize = data[0] | (static_cast<std::size_t>(data[1]) << 8);
  if (filesize > size - 2) filesize = size - 2;
  enter_scratch_dir();
  write_file("p", data + 2, filesize);
  write_file("typed", data + 2 + filesize, size - 2 - filesize);
  reset_fit_state(true);

  if (std::freopen("typed", "rb", stdin) == nullptr) std::abort();
  char *out = nullptr, *err = nullptr;
  std::size_t outsize = 0, errsize = 0;
  std::FILE *saved_out = stdout, *saved_err = stderr;
  stdout = open_memstream(&out, &outsize);
  stderr = open_memstream(&err, &errsize);

  run();
  const bool freed = ended == End::None;
  const int run_status = report_end(ended);
  std::fclose(stdout);
  std::fclose(stderr);
  stdout = saved_out;
  stderr = saved_err;
  const std::string o(out, outsize), e(err, errsize);
  std::free(out);
  std::free(err);

  switch (run_status) {
    case 0: {
      // the report: a line end and K + 1 coefficient lines
      std::size_t at = o.rfind("K<N: \n");
      if (at == std::string::npos) std::abort();
      int lines = 0;
      for (std::size_t p = at + 6; p < o.size(); p++)
        if (o[p] == '\n') lines++;
      if (lines != (K < 0 ? 0 : K + 1)) std::abort();
      break;
    }
    case 1:
      if (!ends_with(o, "K<N: \nSolution is not exist.\n")) std::abort();
      break;
    case 2:
      if (!ends_with(o, "\nStandard input ended before an answer.\n") &&
          !ends_with(o, "\nThe point file cannot be read.\n") &&
          !ends_with(o, "\nThe point file cannot be read: it changed after its "
                        "points were counted.\n") &&
          !ends_with(o, "\nToo many points in the file: at most 16383 can be "
                        "fitted.\n"))
        std::abort();
      break;
    case 3:
      break;
    default:
      std::abort();  // 255 needs exhausted memory, which the fuzzer never makes
  }
  check_errors(e, run_status);
  reset_fit_state(freed);
  leave_scratch_dir();
  return 0;
}
