// A whole run: arbitrary point-file bytes and arbitrary typed answers through
// the dialogue, the assembly and the solve. The input is a two-byte length,
// the point file of that length (saved as p), and then standard input. Every
// run must end deliberately, by one of the program's own ends, and what it
// wrote must fit that end.
//
// An input that begins with the length FF FF is a generated problem instead,
// large enough for many panels of the elimination from a few bytes:
//   bytes 2-3  K, modulo 300 (little-endian)
//   bytes 4-5  N - K - 1, modulo 200
//   byte 6     the widest panel the elimination may take (0: the widest
//              there is; below the narrowest: the plain loops)
//   byte 7     threads, 1 + the byte modulo 4
//   the rest   values, repeated in turn for x0 y0 x1 y1 ...: each byte
//              one of a few hundred numbers, from -1 to 1 in fiftieths to
//              large, tiny and not finite ones (see value_of)
// Its run must also give, byte for byte, the transcript of the same run
// with the plain elimination: the fault order across panels is fuzzed too.
//
// An input that begins with FF FE is a matrix for the elimination alone,
// where faults and zero pivots can stand anywhere (normal equations rarely
// put one past the first panel):
//   bytes 2-3  n - 1 equations, modulo 400
//   byte 4     the widest panel, as above
//   byte 5     threads, as above; an odd byte 6 adds n to each diagonal entry
//   the rest   values, repeated in turn over the rows of sums and then b,
//              each byte a number as value_of gives it
// The elimination and back substitution must end as the plain ones do, and
// after a normal end leave the same bits in a.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "harness.h"
#include "solver/fitstate.h"
#include "solver/fparith.h"
#include "solver/kernels.h"
#include "solver/solver.h"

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

struct transcript {
  std::string out, err;
  int status;
};

// One whole run of point file p with the typed answers in file typed.
transcript run_once() {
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
  transcript t = {std::string(out, outsize), std::string(err, errsize), run_status};
  std::free(out);
  std::free(err);
  const std::string &o = t.out;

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
  check_errors(t.err, run_status);
  reset_fit_state(freed);
  return t;
}

// A byte as a value of a generated point file.
std::string value_of(uint8_t v) {
  static const char *const special[] = {
      "+INF", "-INF", "+NAN", "0", "-0", "1e30", "-1e30", "1e-30", "3e38",
      "1e10", "-1e10", "1e-20", "65504", "1e19", "-7e-10", "2",
  };
  char text[32];
  if (v < 101) {  // -1 .. 1 in fiftieths: few values, repeated x, zero pivots
    std::snprintf(text, sizeof text, "%g", (v - 50) / 50.0);
  } else if (v < 200) {  // larger and smaller numbers, of both signs
    std::snprintf(text, sizeof text, "%de%d", v % 19 - 9, v % 13 - 6);
  } else if (v < 240) {
    std::snprintf(text, sizeof text, "%g", (v - 220) * 0.1234567);
  } else {
    return special[v - 240];
  }
  return text;
}

void generate(const uint8_t *data, std::size_t size) {
  const int k = (data[2] | (data[3] << 8)) % 300;
  const int n = k + 1 + (data[4] | (data[5] << 8)) % 200;
  solver_panel = data[6] == 0 ? PANEL : data[6];
  solver_threads = 1 + data[7] % 4;
  const uint8_t *values = data + 8;
  const std::size_t count = size - 8;
  std::string file;
  for (std::size_t i = 0; i < 2 * static_cast<std::size_t>(n); i++) {
    file += count == 0 ? "1" : value_of(values[i % count]);
    file += i % 2 ? "\n" : " ";
  }
  write_file("p", reinterpret_cast<const uint8_t *>(file.data()), file.size());
  const std::string typed = "p " + std::to_string(k) + "\n";
  write_file("typed", reinterpret_cast<const uint8_t *>(typed.data()), typed.size());
}

void elimination_only(const uint8_t *data, std::size_t size) {
  const int n = 1 + (data[2] | (data[3] << 8)) % 400;
  const bool boost = data[6] % 2 == 1;
  const uint8_t *values = data + 7;
  const std::size_t count = size - 7;
  std::vector<float> given(static_cast<std::size_t>(n) * (n + 1));
  for (std::size_t i = 0; i < given.size(); i++)
    given[i] = count == 0 ? 1.0f : std::strtof(value_of(values[i % count]).c_str(), nullptr);
  std::vector<float> result[2];
  End end[2];
  for (int pass = 0; pass < 2; pass++) {
    reset_fit_state(true);
    N = static_cast<int16_t>(n);
    K = static_cast<int16_t>(n - 1);
    allocmatrix();
    if (ended != End::None) std::abort();
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < n; j++) sums[i][j] = given[static_cast<std::size_t>(i) * n + j];
      if (boost) sums[i][i] += static_cast<float>(n);
      b[i] = given[static_cast<std::size_t>(n) * n + i];
    }
    solver_plain = pass == 1;
    solver_panel = data[4] == 0 ? PANEL : data[4];
    solver_threads = 1 + data[5] % 4;
    fault_arm();
    gauss();
    end[pass] = ended;
    if (ended == End::None) result[pass].assign(a, a + n);
    solver_plain = false;
    solver_panel = PANEL;
    solver_threads = 0;
    reset_fit_state(false);
  }
  if (end[0] != end[1]) std::abort();
  if (end[0] == End::None &&
      std::memcmp(result[0].data(), result[1].data(), sizeof(float) * static_cast<std::size_t>(n)) != 0)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  if (data[0] == 0xFF && data[1] == 0xFE) {
    if (size >= 7) elimination_only(data, size);
    return 0;
  }
  enter_scratch_dir();
  if (data[0] == 0xFF && data[1] == 0xFF) {
    if (size < 8) {
      leave_scratch_dir();
      return 0;
    }
    generate(data, size);
    const transcript fast = run_once();
    solver_panel = 0;  // the plain elimination
    solver_threads = 1;
    const transcript plain = run_once();
    solver_panel = PANEL;
    solver_threads = 0;
    if (fast.out != plain.out || fast.err != plain.err || fast.status != plain.status)
      std::abort();
  } else {
    std::size_t filesize = data[0] | (static_cast<std::size_t>(data[1]) << 8);
    if (filesize > size - 2) filesize = size - 2;
    write_file("p", data + 2, filesize);
    write_file("typed", data + 2 + filesize, size - 2 - filesize);
    run_once();
  }
  leave_scratch_dir();
  return 0;
}
