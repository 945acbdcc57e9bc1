// The least an exact fit of degree K could spend on a file of the bench's
// form before it solves anything: the file read, each x and y parsed into
// a whole number of millionths, and the exact power sums of the normal
// equations, sum x^j for j <= 2K and sum x^j y for j <= K, formed in
// multi-limb integers on every core the process may use. No checks of the
// file beyond its form, no solve, no statistics: a limit to measure
// beside, not a program to use.
//
//   parse_sum_limit FILE K [--parse-only]
//
// Lines are "x y", each a decimal of at most six places (what the bench
// writes). It prints the number of points and, in hexadecimal, every sum
// (so the bench can hold them against sums of its own, and so no compiler
// can leave the work out). --parse-only stops after the parse.
#include <fcntl.h>
#include <gmp.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

// A decimal of at most six places, times 10^6. Returns the end, or null
// where the text is not of that form.
const char *millionths(const char *p, const char *end, std::int64_t *out) {
  while (p < end && *p == ' ') p++;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  std::int64_t v = 0;
  int whole = 0, places = 0;
  while (p < end && *p >= '0' && *p <= '9' && whole < 12) v = v * 10 + (*p++ - '0'), whole++;
  if (p < end && *p == '.') {
    p++;
    while (p < end && *p >= '0' && *p <= '9' && places < 6) v = v * 10 + (*p++ - '0'), places++;
  }
  if (whole + places == 0 || (p < end && *p >= '0' && *p <= '9')) return nullptr;
  static const std::int64_t scale[7] = {1000000, 100000, 10000, 1000, 100, 10, 1};
  *out = (negative ? -v : v) * scale[places];
  return p;
}

// Lazy carries: each limb of a sum is a 64-bit word and a count of the
// times it wrapped, so an addition never runs a carry along the number.
struct Accumulator {
  std::vector<u64> lo, wraps;
  void grow(std::size_t limbs) {
    if (lo.size() < limbs) lo.resize(limbs), wraps.resize(limbs);
  }
  void add(const u64 *p, std::size_t len) {
    for (std::size_t l = 0; l < len; l++) {
      const u64 s = lo[l] + p[l];
      wraps[l] += s < p[l];
      lo[l] = s;
    }
  }
  void into(mpz_t out) const {
    mpz_t t;
    mpz_init(t);
    mpz_set_ui(out, 0);
    for (std::size_t l = 0; l < lo.size(); l++) {
      mpz_import(t, 1, 1, sizeof(u64), 0, 0, &lo[l]);
      mpz_mul_2exp(t, t, 64 * l);
      mpz_add(out, out, t);
      mpz_import(t, 1, 1, sizeof(u64), 0, 0, &wraps[l]);
      mpz_mul_2exp(t, t, 64 * (l + 1));
      mpz_add(out, out, t);
    }
    mpz_clear(t);
  }
};

// p * m into q; returns q's length.
std::size_t times(const u64 *p, std::size_t len, u64 m, u64 *q) {
  u64 carry = 0;
  for (std::size_t l = 0; l < len; l++) {
    const u128 t = static_cast<u128>(p[l]) * m + carry;
    q[l] = static_cast<u64>(t);
    carry = static_cast<u64>(t >> 64);
  }
  q[len] = carry;
  return len + (carry != 0);
}

struct Sums {
  // [sign][j]: the terms of each sign apart, so every limb only grows.
  std::vector<Accumulator> s[2], t[2];
  long points = 0;
  bool bad = false;
};

void sum_range(const char *p, const char *end, int k, bool parse_only, Sums *out) {
  const std::size_t powers = 2 * static_cast<std::size_t>(k) + 1;
  // |x| <= 10^6 < 2^20, so x^j fits in 20 j bits and x^j y in 20 (j + 1).
  const std::size_t limbs = (20 * powers + 20) / 64 + 2;
  for (auto *v : {&out->s[0], &out->s[1]}) {
    v->resize(powers);
    for (std::size_t j = 0; j < powers; j++) (*v)[j].grow((20 * j) / 64 + 2);
  }
  for (auto *v : {&out->t[0], &out->t[1]}) {
    v->resize(static_cast<std::size_t>(k) + 1);
    for (std::size_t j = 0; j <= static_cast<std::size_t>(k); j++) (*v)[j].grow((20 * (j + 1)) / 64 + 2);
  }
  std::vector<u64> pw(limbs + 1), next(limbs + 1), xy(limbs + 1);
  std::int64_t parsed = 0;
  while (p < end) {
    std::int64_t x, y;
    const char *q = millionths(p, end, &x);
    if (q) q = millionths(q, end, &y);
    if (!q) {
      out->bad = true;
      return;
    }
    while (q < end && *q != '\n') q++;
    p = q + 1;
    out->points++;
    if (parse_only) {
      parsed += x ^ y;
      continue;
    }
    const u64 ax = static_cast<u64>(x < 0 ? -x : x), ay = static_cast<u64>(y < 0 ? -y : y);
    const int nx = x < 0, ny = y < 0;
    pw[0] = 1;
    std::size_t len = 1;
    for (std::size_t j = 0; j < powers; j++) {
      const int odd = static_cast<int>(j & 1) & nx;
      out->s[odd][j].add(pw.data(), len);
      if (j <= static_cast<std::size_t>(k) && ay) {
        const std::size_t n = times(pw.data(), len, ay, xy.data());
        out->t[odd ^ ny][j].add(xy.data(), n);
      }
      if (j + 1 < powers) {
        if (ax == 0) break;
        len = times(pw.data(), len, ax, next.data());
        pw.swap(next);
      }
    }
  }
  if (parsed == 42) std::fputc(' ', stderr);  // keeps the parse-only loop
}

std::vector<char> slurp(const char *path) {
  std::vector<char> text;
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return text;
  struct stat st;
  if (fstat(fd, &st) == 0) text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  ssize_t got;
  while (have < text.size() && (got = read(fd, text.data() + have, text.size() - have)) > 0)
    have += static_cast<std::size_t>(got);
  text.resize(have);
  close(fd);
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: parse_sum_limit FILE K [--parse-only]\n");
    return 2;
  }
  const int k = std::atoi(argv[2]);
  const bool parse_only = argc > 3 && std::strcmp(argv[3], "--parse-only") == 0;
  std::vector<char> text = slurp(argv[1]);
  if (text.empty()) {
    std::fprintf(stderr, "parse_sum_limit: %s: nothing to read\n", argv[1]);
    return 2;
  }
  cpu_set_t set;
  unsigned threads = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) threads = static_cast<unsigned>(CPU_COUNT(&set));
  // Small files are not worth a thread's start.
  threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(text.size() / (1 << 16)) + 1));
  const char *begin = text.data(), *end = begin + text.size();
  std::vector<const char *> cut{begin};
  for (unsigned i = 1; i < threads; i++) {
    const char *c = begin + text.size() * i / threads;
    if (c < cut.back()) c = cut.back();
    const void *nl = std::memchr(c, '\n', static_cast<std::size_t>(end - c));
    cut.push_back(nl ? static_cast<const char *>(nl) + 1 : end);
  }
  cut.push_back(end);
  std::vector<Sums> parts(threads);
  std::vector<std::thread> crew;
  for (unsigned i = 1; i < threads; i++)
    crew.emplace_back(sum_range, cut[i], cut[i + 1], k, parse_only, &parts[i]);
  sum_range(cut[0], cut[1], k, parse_only, &parts[0]);
  for (auto &t : crew) t.join();
  long points = 0;
  for (const Sums &s : parts) {
    if (s.bad) {
      std::fprintf(stderr, "parse_sum_limit: %s: a line not of the form \"x y\" with six places\n", argv[1]);
      return 2;
    }
    points += s.points;
  }
  std::printf("points %ld\n", points);
  if (parse_only) return 0;
  mpz_t total, part;
  mpz_init(total);
  mpz_init(part);
  // The two signs' sums subtracted only here, once for the whole file.
  auto print = [&](char name, std::size_t j, std::vector<Accumulator> (Sums::*which)[2]) {
    mpz_set_ui(total, 0);
    for (const Sums &s : parts) {
      (s.*which)[0][j].into(part);
      mpz_add(total, total, part);
      (s.*which)[1][j].into(part);
      mpz_sub(total, total, part);
    }
    std::printf("%c%zu ", name, j);
    mpz_out_str(stdout, 16, total);
    std::printf("\n");
  };
  for (std::size_t j = 0; j <= 2 * static_cast<std::size_t>(k); j++) print('s', j, &Sums::s);
  for (std::size_t j = 0; j <= static_cast<std::size_t>(k); j++) print('t', j, &Sums::t);
  mpz_clear(total);
  mpz_clear(part);
  return 0;
}
