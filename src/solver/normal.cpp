// The normal equations of the least-squares fit: for y ~ a[0] + ... +
// a[K] x^K, sum_j (sum_k x_k^(i+j)) a[j] = sum_k x_k^i y_k for i = 0..K.
//
// Every entry of sums with the same exponent i + j is the same sum, taken
// over the points in the same order, so one sum per exponent (2K + 1 of
// them) gives the whole matrix. The sums are built point by point, all
// exponents at once: each point's powers are formed once, from its own
// table, and serve both sums and b. While they are built, the sums lie
// side by side in one array, exponent by exponent, and every row is copied
// from it at the end.
//
// buildequations goes in five steps: plan the threads' shares of the
// exponents, assemble the sums, merge the faults the threads found, write
// the power reports, and fill the rows.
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

// The first fault of one stage: the least exponent whose sum faults, the
// point at which it first does, and its kind.
struct firstfault {
  int exponent = INT_MAX;
  int point = 0;
  int kind = FAULT_NONE;
};

void note(firstfault *f, int exponent, int point, int kind) {
  if (exponent < f->exponent) *f = {exponent, point, kind};
}

// One thread's exponents [lo, hi), and the faults found in them.
struct share {
  int lo, hi;
  firstfault sums, rhs;
};

struct assembly {
  share parts[MAXTHREADS];
  int threads;
  const Kernels *kern;
};

// The power sums while they are built, one per exponent 0 .. 2K, side by
// side, so that a point's steps go through them in one run of groups of
// four; row i of the matrix is then sum_of[i .. i + K].
float sum_of[2 * MAXVALUES];

float *sum_at(int n) { return sum_of + n; }

void advance(const powtable *table, dd *anchor, int *anchor_step, int target) {
  for (; *anchor_step < target; ++*anchor_step) *anchor = dd_mul(*anchor, table->step);
}

// ---- step 1: the shares

// Equal shares of the work, in groups of four exponents: an exponent up to
// K costs two steps (its sum and b), one above it a single step.
void plan_shares(assembly *work) {
  const int exps = 2 * K + 1;
  const double weight = 2.0 * (K + 1) + K;
  int threads = threads_for(static_cast<double>(N) * weight);
  if (threads > exps / 16) threads = std::max(1, exps / 16);
  int start = 0;
  for (int p = 0; p < threads; p++) {
    const double goal = weight * (p + 1) / threads;
    int end = exps;
    if (p + 1 < threads) {
      end = goal <= 2.0 * (K + 1) ? static_cast<int>(goal / 2)
                                  : static_cast<int>(goal - (K + 1));
      end = std::max(start, std::min(exps, (end + 3) & ~3));
    }
    work->parts[p] = {start, end, {}, {}};
    start = end;
  }
  work->threads = threads;
}

// ---- step 2: the sums

// Point k's steps for exponents [from, to), one at a time: the sums while
// n < *s_end and the right-hand sides while n < *b_end. A fault in a sum
// makes every right-hand side irrelevant: the run ends before they are used.
void point_scalar(share *part, int k, const powtable *table, dd anchor,
                  int anchor_step, int from, int to, int *s_end, int *b_end) {
  const float xk = x[k];
  const bool tabled = std::isfinite(xk) && xk != 0;
  for (int n = from; n < to && (n < *s_end || n < *b_end); n++) {
    bool huge = false;
    dd p;
    if (tabled) {
      advance(table, &anchor, &anchor_step, n / POWSTEP);
      const int r = n % POWSTEP;
      p = power_as_used(dd_mul(anchor, {table->Rh[r], table->Rl[r]}), &huge);
    } else {
      p = power_value(xk, n, &huge);
    }
    int fault = FAULT_NONE;
    if (n < *s_end) {
      float *s = sum_at(n);
      *s = sum_op(*s, p, huge, &fault);
      if (fault != FAULT_NONE) {
        note(&part->sums, n, k, fault);
        *s_end = n;
        *b_end = 0;
      }
    }
    if (n < *b_end) {
      b[n] = rhs_op(b[n], p, huge, y[k], &fault);
      if (fault != FAULT_NONE) {
        note(&part->rhs, n, k, fault);
        *b_end = n;
      }
    }
  }
}

// Point k's steps for the share's exponents: by the table's sums kernel
// where it can (a point with a table, a finite y), one at a time elsewhere
// and in a group of four where the kernel met a fault. start, when not
// null, is the table's anchor where the share starts.
void point(const Kernels *kern, share *part, int k, powtable *table, bool built,
           const dd *start, int *s_end, int *b_end) {
  const float xk = x[k];
  const int lo = part->lo;
  if (!(std::isfinite(xk) && xk != 0)) {
    point_scalar(part, k, nullptr, {1, 0}, 0, lo, std::max(*s_end, *b_end),
                 s_end, b_end);
    return;
  }
  if (!built) kern->powtable_make(xk, table, std::max(*s_end, *b_end) + 3);
  dd anchor = {1, 0};
  int anchor_step = 0;
  if (start != nullptr) {
    anchor = *start;
    anchor_step = lo / POWSTEP;
  }
  advance(table, &anchor, &anchor_step, lo / POWSTEP);
  const bool y_finite = std::isfinite(y[k]);
  int pos = lo;
  while (pos < *s_end || pos < *b_end) {
    // A scalar run's ends are taken before it: a fault in it moves them.
    if (pos >= *s_end) {  // only right-hand sides left
      const int stop = *b_end;
      point_scalar(part, k, table, anchor, anchor_step, pos, stop, s_end, b_end);
      pos = stop;
      continue;
    }
    const int end = *s_end;
    const int bcount = std::max(0, *b_end - pos);  // the right-hand sides go first
    if (bcount > 0 && !y_finite) {
      const int stop = *b_end;
      point_scalar(part, k, table, anchor, anchor_step, pos, stop, s_end, b_end);
      pos = stop;
      continue;
    }
    advance(table, &anchor, &anchor_step, pos / POWSTEP);
    const int done = kern->sums(sum_at(pos), bcount > 0 ? b + pos : nullptr, pos, end - pos,
                                bcount, table, anchor, y[k]);
    pos += done;
    if (pos < end) {  // a fault in this group of four: find it
      const int stop = std::min(end, (pos + 4) & ~3);
      point_scalar(part, k, table, anchor, anchor_step, pos, stop, s_end, b_end);
      pos = stop;
    }
  }
}

void assemble_share(int index, void *ctx) {
  assembly *work = static_cast<assembly *>(ctx);
  share *part = &work->parts[index];
  int s_end = part->hi;
  int b_end = std::min(part->hi, K + 1);
  // Tables eight points at a time where there are eight, then four, their
  // chains side by side, and so too the anchors where the share starts: a
  // point's chain up to a share far along is hundreds of dependent steps.
  powtable tables[8];
  powtable *const batch[8] = {&tables[0], &tables[1], &tables[2], &tables[3],
                              &tables[4], &tables[5], &tables[6], &tables[7]};
  dd starts[8];
  for (dd &d : starts) d = {1, 0};
  const int m = part->lo / POWSTEP;
  for (int k = 0; k < N && (s_end > part->lo || b_end > part->lo); k++) {
    const int first = k - k % 8;  // of this point's eight
    const int upto = std::max(s_end, b_end) + 3;
    if (k == first && first + 8 <= N) {
      work->kern->powtable_make8(x + k, batch, upto);
      if (m > 0) {
        work->kern->anchor4(batch, m, starts);
        work->kern->anchor4(batch + 4, m, starts + 4);
      }
    } else if (k == first && first + 4 <= N) {
      work->kern->powtable_make4(x + k, batch, upto);
      if (m > 0) work->kern->anchor4(batch, m, starts);
    }
    const bool built = first + 8 <= N || (k - first < 4 && first + 4 <= N);
    point(work->kern, part, k, &tables[k % 8], built, built ? &starts[k % 8] : nullptr, &s_end,
          &b_end);
  }
}

// ---- step 3: the faults

// The first fault of each stage over all the shares: shares hold disjoint
// exponents, so the least exponent is the first in any order.
void merge_faults(const assembly &work, firstfault *in_sums, firstfault *in_rhs) {
  for (int p = 0; p < work.threads; p++) {
    const share &part = work.parts[p];
    note(in_sums, part.sums.exponent, part.sums.point, part.sums.kind);
    note(in_rhs, part.rhs.exponent, part.rhs.point, part.rhs.kind);
  }
}

// ---- step 4: the power reports

bool reported(float v) { return !std::isfinite(v) || v == 0; }

// Standard error is unbuffered; the reports go out in large writes.
struct reportbuf {
  char data[1 << 16];
  std::size_t used;
};

void flush(reportbuf *out) {
  if (out->used > 0) std::fwrite(out->data, 1, out->used, stderr);
  out->used = 0;
}

void put(reportbuf *out, const char *line) {
  const std::size_t len = std::strlen(line);
  if (out->used + len > sizeof out->data) flush(out);
  std::memcpy(out->data + out->used, line, len);
  out->used += len;
}

// Many overflow reports: whole blocks of them, written straight out.
void put_overflows(reportbuf *out, uint64_t count) {
  constexpr std::size_t LEN = sizeof POW_OVERFLOW_LINE - 1;
  constexpr uint64_t PER = sizeof out->data / LEN;
  static char block[PER * LEN];
  if (count < 64) {
    for (; count > 0; count--) put(out, POW_OVERFLOW_LINE);
    return;
  }
  flush(out);
  if (block[0] == 0)
    for (uint64_t i = 0; i < PER; i++) std::memcpy(block + i * LEN, POW_OVERFLOW_LINE, LEN);
  for (; count >= PER; count -= PER) std::fwrite(block, 1, sizeof block, stderr);
  std::fwrite(block, 1, count * LEN, stderr);
}

// The reports of the first entry of each stage (exponent 0) for points
// 0..last: a domain report for x = 0, an overflow report for an x that is
// not finite.
void put_first_entry(reportbuf *out, int last) {
  for (int k = 0; k <= last; k++) {
    if (x[k] == 0) put(out, POW_DOMAIN_LINE);
    else if (!std::isfinite(x[k])) put(out, POW_OVERFLOW_LINE);
  }
}

uint64_t infinite_upto(int last) {
  uint64_t n = 0;
  for (int k = 0; k <= last; k++) n += !std::isfinite(x[k]);
  return n;
}

// The reports of a stage's entries before the one with the given position
// in its loop order, and of that entry's calls up to point last. Every
// entry past the first writes one overflow report per x that is not
// finite, overflows_per_entry in all.
void put_stage(reportbuf *out, uint64_t entry, int last, uint64_t overflows_per_entry) {
  if (entry == 0) {
    put_first_entry(out, last);
    return;
  }
  put_first_entry(out, N - 1);
  put_overflows(out, (entry - 1) * overflows_per_entry + infinite_upto(last));
}

// Writes the reports that the entry-by-entry order writes up to its first
// fault, or all of them, and returns that fault's end (End::None without).
End write_reports(const firstfault &in_sums, const firstfault &in_rhs) {
  uint64_t overflows_per_entry = 0;
  bool any = false;
  for (int k = 0; k < N; k++) {
    overflows_per_entry += !std::isfinite(x[k]);
    any = any || reported(x[k]);
  }
  static reportbuf out;
  out.used = 0;
  std::fflush(stdout);  // the streams in the order they were written
  const uint64_t eqs = static_cast<uint64_t>(K) + 1;
  if (in_sums.exponent != INT_MAX) {
    // The first entry of this exponent in row order is the first to fault.
    const int row = std::max(0, in_sums.exponent - K);
    const uint64_t entry = static_cast<uint64_t>(row) * eqs +
                           static_cast<uint64_t>(in_sums.exponent - row);
    if (any) put_stage(&out, entry, in_sums.point, overflows_per_entry);
    flush(&out);
    return fault_end(in_sums.kind);
  }
  if (any) put_stage(&out, eqs * eqs - 1, N - 1, overflows_per_entry);
  if (in_rhs.exponent != INT_MAX) {
    if (any) put_stage(&out, static_cast<uint64_t>(in_rhs.exponent), in_rhs.point, overflows_per_entry);
    flush(&out);
    return fault_end(in_rhs.kind);
  }
  if (any) put_stage(&out, eqs - 1, N - 1, overflows_per_entry);
  flush(&out);
  return End::None;
}

// ---- step 5: the rows

struct rowcopy {
  int parts;
};

// Row i holds the exponents i .. i + K.
void copy_rows(int index, void *ctx) {
  const int parts = static_cast<rowcopy *>(ctx)->parts;
  for (int i = index; i <= K; i += parts)
    std::memcpy(sums[i], sum_of + i, sizeof(float) * static_cast<std::size_t>(K + 1));
}

// Rows copied per thread, at least: below that a thread costs more than
// the copy.
constexpr int ROWS_PER_COPY_PART = 256;

void fill_rows(int threads) {
  rowcopy rc = {std::max(1, std::min(threads, K / ROWS_PER_COPY_PART))};
  parallel_for(rc.parts, copy_rows, &rc);
}

}  // namespace

void buildequations() {
  if (solver_plain) {
    ended = plain_equations();
    return;
  }
  if (K < 0) return;
  static assembly work;
  work.kern = active_kernels;
  plan_shares(&work);
  for (int n = 0; n < 2 * K + 1; n++) *sum_at(n) = 0;
  parallel_for(work.threads, assemble_share, &work);
  firstfault in_sums, in_rhs;
  merge_faults(work, &in_sums, &in_rhs);
  ended = write_reports(in_sums, in_rhs);
  if (ended != End::None) return;
  fill_rows(work.threads);
  // Faults were decided from the values; what the power chains left in the
  // flags is not the run's arithmetic.
  std::feclearexcept(FE_ALL_EXCEPT);
}

void readmatrix() {
  readpoints();
  if (ended != End::None) return;
  buildequations();
}
