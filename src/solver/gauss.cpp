// Gaussian elimination without pivot search, then back substitution.
//
// The elimination goes by panels of NB pivots. A panel's pivot rows and
// multipliers are found first; then every element below and to the right
// receives the panel's NB updates in one pass, in register tiles, in the
// order k = k0, k0+1, ... and rounded after each, exactly as the step-by-step
// loops would give it. Only the order in which different elements are
// visited changes, and no element's value depends on that.
//
// A fault must be the one the step-by-step order meets first, and a zero
// pivot counts only if no fault comes before it. So each piece of work is
// done on copies or in registers, its flags are looked at before it is
// stored, and a piece with a fault is done again one operation at a time to
// find where. The faults of a panel are ordered by (step, row, position in
// the row) and the least one is reported once the panel is complete; every
// later panel's operations come after all of this one's.
#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "solver/fitstate.h"
#include "solver/fparith.h"
#include "solver/kernels.h"
#include "solver/model.h"
#include "solver/parallel.h"
#include "solver/plain.h"
#include "solver/solver.h"

namespace {

constexpr int NB = PANEL;   // pivots per panel
constexpr int MR = 6;       // rows of a register tile
constexpr int NR = 16;      // columns of a register tile
constexpr int CHUNK = 32;   // tile strips that share the cache at once

constexpr uint64_t NOFAULT = UINT64_MAX;

// The place of an operation in the step-by-step order: step k, row i, and
// in the row the multiplier (slot 0), column j (slot 1 + j) or b (K + 2).
uint64_t key(int k, int i, int slot) {
  return (static_cast<uint64_t>(k) << 40) | (static_cast<uint64_t>(i) << 20) |
         static_cast<uint64_t>(slot);
}

struct faultrec {
  uint64_t at;
  int kind;
};

// The least fault found by any thread, for pruning: work past it is moot.
std::atomic<uint64_t> first_fault{NOFAULT};

void record(faultrec *f, uint64_t at, int kind) {
  if (at < f->at) {
    f->at = at;
    f->kind = kind;
  }
  uint64_t seen = first_fault.load(std::memory_order_relaxed);
  while (at < seen &&
         !first_fault.compare_exchange_weak(seen, at, std::memory_order_relaxed)) {
  }
}

int stepkey(uint64_t at) { return static_cast<int>(at >> 40); }

// One operation with its fault looked at.
float op_checked(float v, faultrec *f, uint64_t at) {
  volatile float r = v;
  const int kind = fault_raised();
  if (kind != FAULT_NONE) {
    record(f, at, kind);
    std::feclearexcept(FE_ALL_EXCEPT);
  }
  return r;
}

struct panel {
  int n;          // K + 1 equations
  int k0, k1;     // the panel's pivots [k0, k1)
  int kend;       // pivots done: k1, or the zero pivot
  float *Mrow;    // multipliers: row i at step k in Mrow[(i-k0)*NB + k-k0]
  float *Upack;   // rows kend.. of the panel, columns k1.., in strips of NR
  int parts;
  faultrec found[64];
  float Ppack[NB * NB];  // the pivot rows' panel values, zero-padded
};

float *mult(panel *p, int i, int k) { return p->Mrow + static_cast<std::size_t>(i - p->k0) * NB + (k - p->k0); }

// Step k of row i over columns [j0, j1), with the multiplier first when
// with_m and b last when with_b, one operation at a time.
void rowstep_checked(panel *p, int k, int i, int j0, int j1, bool with_m,
                     bool with_b, faultrec *f) {
  if (with_m)
    *mult(p, i, k) = op_checked(sums[i][k] / sums[k][k], f, key(k, i, 0));
  const float M = *mult(p, i, k);
  for (int j = j0; j < j1; j++)
    sums[i][j] = op_checked(update_op(sums[i][j], M, sums[k][j]), f, key(k, i, 1 + j));
  if (with_b) b[i] = op_checked(update_op(b[i], M, b[k]), f, key(k, i, K + 2));
}

// The panel's own columns of its pivot rows, one step after another. Stops at
// a zero pivot: the steps before it are all that the step-by-step order
// does before it looks at that pivot.
void factor_block(panel *p, faultrec *f) {
  float save[NB + 1];
  p->kend = p->k1;
  for (int k = p->k0; k < p->k1; k++) {
    if (sums[k][k] == 0) {
      p->kend = k;
      return;
    }
    for (int i = k + 1; i < p->k1; i++) {
      const int len = p->k1 - k;
      std::memcpy(save, sums[i] + k, sizeof(float) * static_cast<std::size_t>(len));
      save[len] = b[i];
      const float M = sums[i][k] / sums[k][k];
      *mult(p, i, k) = M;
      row_update(sums[i] + k, sums[k] + k, M, len);
      b[i] = update_op(b[i], M, b[k]);
      if (fault_raised() != FAULT_NONE) {
        std::feclearexcept(FE_ALL_EXCEPT);
        std::memcpy(sums[i] + k, save, sizeof(float) * static_cast<std::size_t>(len));
        b[i] = save[len];
        rowstep_checked(p, k, i, k, p->k1, true, true, f);
      }
    }
  }
}

// Rows below the panel, in the panel's columns: each row takes all the
// panel's steps in turn, its multipliers found as it goes; a group of rows
// at a time, on copies.
constexpr int GROUP = 16;

void lower_rows(int index, void *ctx) {
  panel *p = static_cast<panel *>(ctx);
  std::feclearexcept(FE_ALL_EXCEPT);
  faultrec *f = &p->found[index];
  const int rows = p->n - p->k1;
  const int lo = p->k1 + static_cast<int>(static_cast<long>(rows) * index / p->parts);
  const int hi = p->k1 + static_cast<int>(static_cast<long>(rows) * (index + 1) / p->parts);
  const int width = p->k1 - p->k0;
  const int steps = p->kend - p->k0;
  const float *pivots[NB];
  for (int s = 0; s < steps; s++) pivots[s] = p->Ppack + s * NB;
  static thread_local float T[GROUP * NB];
  for (int g0 = lo; g0 < hi; g0 += GROUP) {
    const int count = std::min(GROUP, hi - g0);
    for (int r = 0; r < count; r++) {
      std::memcpy(T + r * NB, sums[g0 + r] + p->k0, sizeof(float) * static_cast<std::size_t>(width));
      for (int j = width; j < NB; j++) T[r * NB + j] = 0;
    }
    panel_rows(T, count, width, steps, pivots, mult(p, g0, p->k0), NB);
    if (fault_raised() == FAULT_NONE) {
      for (int r = 0; r < count; r++)
        std::memcpy(sums[g0 + r] + p->k0, T + r * NB, sizeof(float) * static_cast<std::size_t>(width));
      continue;
    }
    std::feclearexcept(FE_ALL_EXCEPT);
    for (int i = g0; i < g0 + count; i++)
      for (int k = p->k0; k < p->kend; k++) {
        if (k > stepkey(first_fault.load(std::memory_order_relaxed))) break;
        rowstep_checked(p, k, i, k, p->k1, true, false, f);
      }
  }
}

void pack_pivots(panel *p) {
  const int width = p->k1 - p->k0;
  for (int s = 0; s < p->kend - p->k0; s++) {
    float *dst = p->Ppack + s * NB;
    std::memcpy(dst, sums[p->k0 + s] + p->k0, sizeof(float) * static_cast<std::size_t>(width));
    for (int j = width; j < NB; j++) dst[j] = 0;
  }
}

// The pivot rows right of the panel: row r takes the steps of the pivots
// above it, in blocks of 64 columns held in registers.
constexpr int UPPER = 64;

void upper_rows(int index, void *ctx) {
  panel *p = static_cast<panel *>(ctx);
  std::feclearexcept(FE_ALL_EXCEPT);
  faultrec *f = &p->found[index];
  const int blocks = (p->n - p->k1 + UPPER - 1) / UPPER;
  const int lo = static_cast<int>(static_cast<long>(blocks) * index / p->parts);
  const int hi = static_cast<int>(static_cast<long>(blocks) * (index + 1) / p->parts);
  const float *U[NB];
  for (int blk = lo; blk < hi; blk++) {
    const int c0 = p->k1 + blk * UPPER;
    const int c1 = std::min(p->n, c0 + UPPER);
    for (int k = p->k0; k < p->k1; k++) U[k - p->k0] = sums[k] + c0;
    for (int r = p->k0 + 1; r < p->k1; r++) {
      const int last = std::min(r, p->kend);
      if (last <= p->k0) continue;
      if (upper_update(sums[r] + c0, U, mult(p, r, p->k0), last - p->k0, c1 - c0)) continue;
      std::feclearexcept(FE_ALL_EXCEPT);
      for (int k = p->k0; k < last; k++) rowstep_checked(p, k, r, c0, c1, false, false, f);
    }
  }
}

// A tile whose flags showed a fault, done again step by step: every element
// of a step on copies, and a step with a fault one element at a time, from
// the values before it. Only the first fault in the tile matters.
void tile_checked(panel *p, int i0, int rows, int col, int cols, faultrec *f) {
  float acc[MR][NR];
  float next[MR][NR];
  for (int r = 0; r < rows; r++)
    for (int j = 0; j < cols; j++) acc[r][j] = sums[i0 + r][col + j];
  std::feclearexcept(FE_ALL_EXCEPT);
  for (int k = p->k0; k < p->kend; k++) {
    if (k > stepkey(first_fault.load(std::memory_order_relaxed))) return;
    for (int r = 0; r < rows; r++) {
      const float M = *mult(p, i0 + r, k);
      for (int j = 0; j < cols; j++)
        next[r][j] = update_op(acc[r][j], M, sums[k][col + j]);
    }
    if (fault_raised() != FAULT_NONE) {
      std::feclearexcept(FE_ALL_EXCEPT);
      for (int r = 0; r < rows; r++) {
        const float M = *mult(p, i0 + r, k);
        for (int j = 0; j < cols; j++) {
          const uint64_t at = key(k, i0 + r, 1 + col + j);
          faultrec mine = {NOFAULT, FAULT_NONE};
          op_checked(update_op(acc[r][j], M, sums[k][col + j]), &mine, at);
          if (mine.at != NOFAULT) {
            record(f, mine.at, mine.kind);
            return;
          }
        }
      }
    }
    std::memcpy(acc, next, sizeof acc);
  }
}

// The right-hand sides of a block of rows below the panel: their chains of
// updates side by side.
void lower_rhs(panel *p, int i0, int rows, faultrec *f) {
  float v[MR];
  const float *M[MR];
  for (int r = 0; r < rows; r++) {
    v[r] = b[i0 + r];
    M[r] = mult(p, i0 + r, p->k0);
  }
  for (int k = p->k0; k < p->kend; k++)
    for (int r = 0; r < rows; r++) v[r] = update_op(v[r], M[r][k - p->k0], b[k]);
  if (fault_raised() == FAULT_NONE) {
    for (int r = 0; r < rows; r++) b[i0 + r] = v[r];
    return;
  }
  std::feclearexcept(FE_ALL_EXCEPT);
  for (int i = i0; i < i0 + rows; i++)
    for (int k = p->k0; k < p->kend; k++)
      b[i] = op_checked(update_op(b[i], *mult(p, i, k), b[k]), f, key(k, i, K + 2));
}

void pack_strips(panel *p) {
  const int steps = p->kend - p->k0;
  const int cols = p->n - p->k1;
  const int strips = (cols + NR - 1) / NR;
  for (int s = 0; s < strips; s++) {
    float *dst = p->Upack + static_cast<std::size_t>(s) * NB * NR;
    const int c0 = p->k1 + s * NR;
    const int w = std::min(NR, p->n - c0);
    for (int k = 0; k < steps; k++) {
      std::memcpy(dst + k * NR, sums[p->k0 + k] + c0, sizeof(float) * static_cast<std::size_t>(w));
      for (int j = w; j < NR; j++) dst[k * NR + j] = 0;
    }
  }
}

// Rows below the panel, right of it: a share of the row blocks each.
void trailing(int index, void *ctx) {
  panel *p = static_cast<panel *>(ctx);
  std::feclearexcept(FE_ALL_EXCEPT);
  faultrec *f = &p->found[index];
  const int steps = p->kend - p->k0;
  const int blocks = (p->n - p->k1 + MR - 1) / MR;
  const int lo = static_cast<int>(static_cast<long>(blocks) * index / p->parts);
  const int hi = static_cast<int>(static_cast<long>(blocks) * (index + 1) / p->parts);
  const int strips = (p->n - p->k1 + NR - 1) / NR;
  for (int s0 = 0; s0 < strips; s0 += CHUNK) {
    const int s1 = std::min(strips, s0 + CHUNK);
    for (int blk = lo; blk < hi; blk++) {
      const int i0 = p->k1 + blk * MR;
      const int rows = std::min(MR, p->n - i0);
      const float *M = mult(p, i0, p->k0);
      for (int s = s0; s < s1; s++) {
        const int col = p->k1 + s * NR;
        const int cols = std::min(NR, p->n - col);
        if (!tile_update(sums + i0, col, rows, cols, M, NB,
                         p->Upack + static_cast<std::size_t>(s) * NB * NR, steps)) {
          std::feclearexcept(FE_ALL_EXCEPT);
          tile_checked(p, i0, rows, col, cols, f);
          std::feclearexcept(FE_ALL_EXCEPT);
        }
      }
      if (s0 == 0) lower_rhs(p, i0, rows, f);
    }
  }
}

End eliminate() {
  const int n = K + 1;
  if (n <= 0) return End::None;
  isa_in_use();  // settled here, before any thread asks
  const std::size_t strips = static_cast<std::size_t>(n + NR - 1) / NR;
  static panel p;
  p.Mrow = static_cast<float *>(std::malloc(sizeof(float) * NB * static_cast<std::size_t>(n)));
  p.Upack = static_cast<float *>(std::malloc(sizeof(float) * NB * NR * strips));
  if (p.Mrow == nullptr || p.Upack == nullptr) {
    std::free(p.Mrow);
    std::free(p.Upack);
    return plain_eliminate();
  }
  p.n = n;
  const int threads = threads_for(static_cast<double>(n) * n * n / 3);
  first_fault.store(NOFAULT);
  for (p.k0 = 0; p.k0 < n; p.k0 += NB) {
    p.k1 = std::min(n, p.k0 + NB);
    faultrec mine = {NOFAULT, FAULT_NONE};
    factor_block(&p, &mine);
    for (int t = 0; t < 64; t++) p.found[t] = {NOFAULT, FAULT_NONE};
    const int below = n - p.k1;
    p.parts = std::max(1, std::min(threads, below / 64));
    if (below > 0 && p.kend > p.k0) {
      pack_pivots(&p);
      parallel_for(p.parts, lower_rows, &p);
    }
    p.parts = std::max(1, std::min(threads, (below + 511) / 512));
    if (below > 0) parallel_for(p.parts, upper_rows, &p);
    if (below > 0 && p.kend > p.k0) {
      pack_strips(&p);
      p.parts = std::max(1, std::min(threads, below / (4 * MR)));
      parallel_for(p.parts, trailing, &p);
    }
    for (int t = 0; t < 64; t++)
      if (p.found[t].at < mine.at) mine = p.found[t];
    std::feclearexcept(FE_ALL_EXCEPT);
    if (mine.at != NOFAULT || p.kend < p.k1) {
      std::free(p.Mrow);
      std::free(p.Upack);
      return mine.at != NOFAULT ? fault_end(mine.kind) : End::NoSolution;
    }
  }
  std::free(p.Mrow);
  std::free(p.Upack);
  return End::None;
}

// Back substitution, one equation at a time from the last; an equation whose
// flags show a fault is done again one operation at a time.
End substitute() {
  End end = End::None;
  for (int16_t i = K; i >= 0; i--) {
    const int len = K + 1 - i;
    const float s = fma_chain(sums[i] + i, a + i, len, 0.0f);
    const float v = coefficient_op(b[i], s, sums[i][i]);
    if (fault_raised() == FAULT_NONE) {
      a[i] = v;
      continue;
    }
    std::feclearexcept(FE_ALL_EXCEPT);
    float t = 0;
    for (int16_t j = i; j <= K && end == End::None; j++)
      t = checked(dot_op(t, sums[i][j], a[j]), &end);
    if (end == End::None) a[i] = checked(coefficient_op(b[i], t, sums[i][i]), &end);
    if (end != End::None) return end;
  }
  return End::None;
}

}  // namespace

bool solver_plain = false;

void gauss() {
  ended = solver_plain ? plain_eliminate() : eliminate();
  if (ended == End::None) ended = solver_plain ? plain_substitute() : substitute();
}
