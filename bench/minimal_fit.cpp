// The least a whole run of the dialogue's small fits could cost here: the
// same file read twice (a count of lines with memchr, then the values with
// a plain decimal parser), single-precision power sums of plain loops, a
// small elimination and the coefficients printed. None of the dialogue's
// rules (exact rounding, faults, the number reader's corner cases); a limit
// to measure beside, not a program to use.
//
//   minimal_fit FILE K
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<char> slurp(const char *path) {
  std::vector<char> text;
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return text;
  char buf[1 << 16];
  ssize_t got;
  while ((got = read(fd, buf, sizeof buf)) > 0) text.insert(text.end(), buf, buf + got);
  close(fd);
  return text;
}

// [-]digits[.digits], as a float by way of a double: enough for six places.
const char *number(const char *p, const char *end, float *out) {
  while (p < end && (*p == ' ' || *p == '\t')) p++;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  double v = 0, scale = 1;
  while (p < end && *p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
  if (p < end && *p == '.') {
    p++;
    while (p < end && *p >= '0' && *p <= '9') {
      v = v * 10 + (*p++ - '0');
      scale *= 10;
    }
  }
  *out = static_cast<float>((negative ? -v : v) / scale);
  return p;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  const int k = std::atoi(argv[2]), m = k + 1;
  std::vector<char> first = slurp(argv[1]);
  long n = 0;
  for (const char *p = first.data(), *end = p + first.size(); p < end; n++) {
    const void *nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    p = nl ? static_cast<const char *>(nl) + 1 : end;
  }
  std::vector<char> text = slurp(argv[1]);
  std::vector<float> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
  const char *p = text.data(), *end = p + text.size();
  for (long i = 0; i < n && p < end; i++) {
    p = number(p, end, &x[static_cast<std::size_t>(i)]);
    p = number(p, end, &y[static_cast<std::size_t>(i)]);
    while (p < end && *p++ != '\n') {
    }
  }
  std::vector<float> s(static_cast<std::size_t>(2 * m - 1), 0), t(static_cast<std::size_t>(m), 0);
  for (long i = 0; i < n; i++) {
    float power = 1;
    for (int e = 0; e < 2 * m - 1; e++) {
      s[static_cast<std::size_t>(e)] += power;
      if (e < m) t[static_cast<std::size_t>(e)] += power * y[static_cast<std::size_t>(i)];
      power *= x[static_cast<std::size_t>(i)];
    }
  }
  std::vector<float> a(static_cast<std::size_t>(m * m)), b = t;
  for (int i = 0; i < m; i++)
    for (int j = 0; j < m; j++) a[static_cast<std::size_t>(i * m + j)] = s[static_cast<std::size_t>(i + j)];
  for (int c = 0; c < m; c++)
    for (int r = c + 1; r < m; r++) {
      const float f = a[static_cast<std::size_t>(r * m + c)] / a[static_cast<std::size_t>(c * m + c)];
      for (int j = c; j < m; j++) a[static_cast<std::size_t>(r * m + j)] -= f * a[static_cast<std::size_t>(c * m + j)];
      b[static_cast<std::size_t>(r)] -= f * b[static_cast<std::size_t>(c)];
    }
  for (int r = m - 1; r >= 0; r--) {
    float v = b[static_cast<std::size_t>(r)];
    for (int j = r + 1; j < m; j++) v -= a[static_cast<std::size_t>(r * m + j)] * b[static_cast<std::size_t>(j)];
    b[static_cast<std::size_t>(r)] = v / a[static_cast<std::size_t>(r * m + r)];
  }
  for (int i = 0; i < m; i++) std::printf("a[%d] = %f\n", i, static_cast<double>(b[static_cast<std::size_t>(i)]));
  return 0;
}
