// The normal equations of the least-squares fit: for y ~ a[0] + ... +
// a[K] x^K, sum_j (sum_k x_k^(i+j)) a[j] = sum_k x_k^i y_k for i = 0..K.
//
// Every entry of sums with the same exponent i + j is the same sum, taken
// over the points in the same order, so one sum per exponent (2K + 1 of
// them) gives the whole matrix. The sums are built point by point, all
// exponents at once: each point's powers are formed once, from its own
// table, and serve both sums and b. While they are built, the sums of
// exponents 0..K live in row 0 of the matrix and those of K+1..2K in row K,
// where they belong; the other rows are copied from them at the end.
//
// What the entry-by-entry order decides is kept: which store ends the run
// with a fault (the first in that order) and how many power reports come
// before it. Reports depend only on which points are 0 or not finite, so they
// are counted, not made one call at a time.
#include <algorithm>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pointfile/pointfile.h"
#include "solver/fitstate.h"
#include "solver/fparith.h"
#include "solver/kernels.h"
#include "solver/model.h"
#include "solver/parallel.h"
#include "solver/plain.h"
#include "solver/power.h"
#include "solver/solver.h"

namespace {

// One thread's exponents, and the faults found in them: for the sums and for
// the right-hand sides, the least exponent whose sum faults and the point at
// which it first does.
struct share {
  int lo, hi;
  int s_n, s_k, s_kind;
  int b_n, b_k, b_kind;
};

float *sum_at(int n) { return n <= K ? sums[0] + n : sums[K] + (n - K); }

void advance(const powtable *t, dd *A, int *m, int target) {
  for (; *m < target; ++*m) *A = dd_mul(*A, t->step);
}

// Point k's steps for exponents [from, to), one at a time: the sums while
// n < *s_end and the right-hand sides while n < *b_end. A fault in a sum
// makes every right-hand side irrelevant: the run ends before they are used.
void point_scalar(share *sh, int k, const powtable *t, dd A, int m, int from,
                  int to, int *s_end, int *b_end) {
  const float xk = x[k];
  const bool tabled = std::isfinite(xk) && xk != 0;
  for (int n = from; n < to && (n < *s_end || n < *b_end); n++) {
    bool huge = false;
    dd p;
    if (tabled) {
      advance(t, &A, &m, n / POWSTEP);
      const int r = n % POWSTEP;
      p = power_as_used(dd_mul(A, {t->Rh[r], t->Rl[r]}), &huge);
    } else {
      p = power_value(xk, n, &huge);
    }
    int fault = FAULT_NONE;
    if (n < *s_end) {
      float *s = sum_at(n);
      *s = sum_op(*s, p, huge, &fault);
      if (fault != FAULT_NONE) {
        sh->s_n = n;
        sh->s_k = k;
        sh->s_kind = fault;
        *s_end = n;
        *b_end = 0;
      }
    }
    if (n < *b_end) {
      b[n] = rhs_op(b[n], p, huge, y[k], &fault);
      if (fault != FAULT_NONE) {
        sh->b_n = n;
        sh->b_k = k;
        sh->b_kind = fault;
        *b_end = n;
      }
    }
  }
}

void point(share *sh, int k, powtable *t, bool built, bool vector, int *s_end,
           int *b_end) {
  const float xk = x[k];
  const int lo = sh->lo;
  if (!(std::isfinite(xk) && xk != 0)) {
    point_scalar(sh, k, nullptr, {1, 0}, 0, lo, std::max(*s_end, *b_end),
                 s_end, b_end);
    return;
  }
  if (!built) powtable_make(xk, t, std::max(*s_end, *b_end) + 3);
  dd A = {1, 0};
  int m = 0;
  advance(t, &A, &m, lo / POWSTEP);
  const bool y_ok = std::isfinite(y[k]);
  int pos = lo;
  while (pos < *s_end || pos < *b_end) {
    int end = *s_end;
    bool with_b = false;
    if (pos >= *s_end) {  // only right-hand sides left
      end = *b_end;
    } else if (pos <= K) {
      end = std::min(K + 1, *s_end);
      with_b = pos < *b_end;
      if (with_b) end = std::min(end, *b_end);
    }
    if (!vector || pos >= *s_end || (with_b && !y_ok)) {
      point_scalar(sh, k, t, A, m, pos, end, s_end, b_end);
      pos = end;
      continue;
    }
    advance(t, &A, &m, pos / POWSTEP);
    const int done = sums_avx2(sum_at(pos), with_b ? b + pos : nullptr, pos,
                               end - pos, t, A, y[k]);
    pos += done;
    if (pos < end) {  // a fault in this group of four: find it
      const int stop = std::min(end, (pos + 4) & ~3);
      point_scalar(sh, k, t, A, m, pos, stop, s_end, b_end);
      pos = stop;
    }
  }
}

struct assembly {
  share parts[64];
  bool vector;
};

void assemble_share(int index, void *ctx) {
  assembly *as = static_cast<assembly *>(ctx);
  share *sh = &as->parts[index];
  int s_end = sh->hi;
  int b_end = std::min(sh->hi, K + 1);
  // Tables four points at a time, their chains side by side.
  powtable t[4];
  powtable *const tp[4] = {&t[0], &t[1], &t[2], &t[3]};
  for (int k = 0; k < N && (s_end > sh->lo || b_end > sh->lo); k++) {
    const bool batch = k % 4 == 0 && k + 4 <= N;
    if (batch) powtable_make4(x + k, tp, std::max(s_end, b_end) + 3);
    const bool built = k + 4 - k % 4 <= N;
    point(sh, k, &t[k % 4], built, as->vector, &s_end, &b_end);
  }
}

// ---- the power reports

bool reported(float v) { return !std::isfinite(v) || v == 0; }

// Standard error is unbuffered; the reports go out in large writes.
struct reportbuf {
  char data[1 << 16];
  std::size_t used;
};

void flush(reportbuf *r) {
  if (r->used > 0) std::fwrite(r->data, 1, r->used, stderr);
  r->used = 0;
}

void put(reportbuf *r, const char *line) {
  const std::size_t len = std::strlen(line);
  if (r->used + len > sizeof r->data) flush(r);
  std::memcpy(r->data + r->used, line, len);
  r->used += len;
}

// Many overflow reports: whole blocks of them, written straight out.
void put_overflows(reportbuf *r, uint64_t count) {
  constexpr std::size_t LEN = sizeof POW_OVERFLOW_LINE - 1;
  constexpr uint64_t PER = sizeof r->data / LEN;
  static char block[PER * LEN];
  if (count < 64) {
    for (; count > 0; count--) put(r, POW_OVERFLOW_LINE);
    return;
  }
  flush(r);
  if (block[0] == 0)
    for (uint64_t i = 0; i < PER; i++) std::memcpy(block + i * LEN, POW_OVERFLOW_LINE, LEN);
  for (; count >= PER; count -= PER) std::fwrite(block, 1, sizeof block, stderr);
  std::fwrite(block, 1, count * LEN, stderr);
}

// The reports of the first entry of each stage (exponent 0) for points
// 0..last: a domain report for x = 0, an overflow report for an x that is
// not finite.
void put_first_entry(reportbuf *r, int last) {
  for (int k = 0; k <= last; k++) {
    if (x[k] == 0) put(r, POW_DOMAIN_LINE);
    else if (!std::isfinite(x[k])) put(r, POW_OVERFLOW_LINE);
  }
}

uint64_t infinite_upto(int last) {
  uint64_t n = 0;
  for (int k = 0; k <= last; k++) n += !std::isfinite(x[k]);
  return n;
}

// The reports of a stage's entries before the one with the given position
// in its loop order, and of that entry's calls up to point last.
void put_stage(reportbuf *r, uint64_t entry, int last, uint64_t F) {
  if (entry == 0) {
    put_first_entry(r, last);
    return;
  }
  put_first_entry(r, N - 1);
  put_overflows(r, (entry - 1) * F + infinite_upto(last));
}

struct rowcopy {
  int parts;
};

void copy_rows(int index, void *ctx) {
  const int parts = static_cast<rowcopy *>(ctx)->parts;
  for (int i = 1 + index; i < K; i += parts) {
    std::memcpy(sums[i], sums[0] + i, sizeof(float) * static_cast<std::size_t>(K + 1 - i));
    std::memcpy(sums[i] + (K + 1 - i), sums[K] + 1, sizeof(float) * static_cast<std::size_t>(i));
  }
}

}  // namespace

void buildequations() {
  if (solver_plain) {
    ended = plain_equations();
    return;
  }
  if (K < 0) return;
  const int exps = 2 * K + 1;
  const double weight = 2.0 * (K + 1) + K;  // sums and b below K + 1
  int threads = threads_for(static_cast<double>(N) * weight);
  if (threads > exps / 16) threads = std::max(1, exps / 16);
  static assembly as;
  as.vector = isa_in_use() == ISA_AVX2;  // settled before any thread asks
  int start = 0;
  for (int p = 0; p < threads; p++) {
    // Equal shares of work: an exponent up to K costs two steps, one above.
    const double goal = weight * (p + 1) / threads;
    int end = exps;
    if (p + 1 < threads) {
      end = goal <= 2.0 * (K + 1) ? static_cast<int>(goal / 2)
                                  : static_cast<int>(goal - (K + 1));
      end = std::max(start, std::min(exps, (end + 3) & ~3));
    }
    as.parts[p] = {start, end, INT_MAX, 0, 0, INT_MAX, 0, 0};
    start = end;
  }
  for (int n = 0; n < exps; n++) *sum_at(n) = 0;
  parallel_for(threads, assemble_share, &as);

  share s = {0, 0, INT_MAX, 0, 0, INT_MAX, 0, 0};
  for (int p = 0; p < threads; p++) {
    const share &q = as.parts[p];
    if (q.s_n < s.s_n) { s.s_n = q.s_n; s.s_k = q.s_k; s.s_kind = q.s_kind; }
    if (q.b_n < s.b_n) { s.b_n = q.b_n; s.b_k = q.b_k; s.b_kind = q.b_kind; }
  }

  uint64_t F = 0;
  bool any = false;
  for (int k = 0; k < N; k++) {
    F += !std::isfinite(x[k]);
    any = any || reported(x[k]);
  }
  static reportbuf r;
  r.used = 0;
  std::fflush(stdout);
  const uint64_t eqs = static_cast<uint64_t>(K) + 1;
  if (s.s_n != INT_MAX) {
    // The first entry of this exponent in row order is the first to fault.
    const int i = std::max(0, s.s_n - K);
    if (any) put_stage(&r, static_cast<uint64_t>(i) * eqs + static_cast<uint64_t>(s.s_n - i), s.s_k, F);
    flush(&r);
    ended = fault_end(s.s_kind);
    return;
  }
  if (any) put_stage(&r, eqs * eqs - 1, N - 1, F);
  if (s.b_n != INT_MAX) {
    if (any) put_stage(&r, static_cast<uint64_t>(s.b_n), s.b_k, F);
    flush(&r);
    ended = fault_end(s.b_kind);
    return;
  }
  if (any) put_stage(&r, eqs - 1, N - 1, F);
  flush(&r);

  rowcopy rc = {std::max(1, std::min(threads, K / 256))};
  parallel_for(rc.parts, copy_rows, &rc);
  if (K > 0) sums[K][0] = sums[0][K];
  // Faults were decided from the values; what the power chains left in the
  // flags is not the run's arithmetic.
  std::feclearexcept(FE_ALL_EXCEPT);
}

void readmatrix() {
  readpoints();
  if (ended != End::None) return;
  buildequations();
}
