// Gaussian elimination without pivot search, then back substitution.
//
// The elimination goes by panels of nb pivots, k0 <= k < k1. At each panel
// the part of the matrix from row and column k0 on is split four ways:
//
//            k0          k1                          n
//        k0  +-----------+---------------------------+
//            | diagonal  |  pivot rows, right        |
//            |   block   |                           |
//        k1  +-----------+---------------------------+
//            |           |                           |
//            | rows      |  trailing block           |
//            |  below    |   (and b of the rows      |
//            |           |    below)                 |
//         n  +-----------+---------------------------+
//
// and each part takes the panel's steps, in four stages:
//   1. factor_diagonal: the diagonal block, one step after another, its
//      multipliers kept; it stops at a zero pivot;
//   2. eliminate_below: each row below, in the panel's columns, takes every
//      step in turn and finds its multipliers as it goes;
//   3. update_right: each pivot row, right of the panel, takes the steps of
//      the pivots above it;
//   4. update_trailing: every element of the trailing block takes all the
//      panel's steps, in register tiles, and the right-hand sides with them.
// Stages 2 and 3 need only stage 1; stage 4 needs both. Every element takes
// its updates in the order k = k0, k0+1, ..., rounded after each, exactly
// as the step-by-step loops would give it: only the order in which different
// elements are visited changes, and no element's value depends on that.
//
// A fault must be the one the step-by-step order meets first, and a zero
// pivot counts only if no fault comes before it. So each piece of work is
// done on copies or in registers, its flags are looked at before it is
// stored, and a piece with a fault is replayed one operation at a time to
// find where (the replays have a section of their own below). The faults of
// a panel are ordered by (step, row, position in the row) and the least is
// reported once the panel is complete; every later panel's operations come
// after all of this one's.
#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "solver/fitstate.h"
#include "solver/fparith.h"
#include "solver/kernels.h"
#include "solver/model.h"
#include "solver/parallel.h"
#include "solver/plain.h"
#include "solver/solver.h"

bool solver_plain = false;
int solver_panel = PANEL;

namespace {

// ---- the panel and its working storage

struct faultrec {
  uint64_t at;  // the operation's place in the step-by-step order, key()
  int kind;
};

constexpr uint64_t NOFAULT = UINT64_MAX;

struct panel {
  int n;           // K + 1 equations
  int nb;          // pivots per panel
  int k0, k1;      // this panel's pivots [k0, k1)
  int kend;        // pivots done: k1, or the zero pivot
  const Kernels *kern;
  float *Mrow;     // multipliers: row i at step k in Mrow[(i - k0) * nb + k - k0]
  float *Upack;    // pivot rows k0 .. kend - 1 right of the panel, in strips
                   // of tile_cols columns: strip s at Upack + s * nb * tile_cols
  int parts;       // threads of the stage under way
  faultrec found[MAXTHREADS];  // the least fault each thread found
  float Ppack[PANEL * PANEL];  // the pivot rows' panel values, zero-padded
};

float *mult(panel *p, int i, int k) {
  return p->Mrow + static_cast<std::size_t>(i - p->k0) * static_cast<std::size_t>(p->nb) +
         static_cast<std::size_t>(k - p->k0);
}

// Where strip s of the packed rows starts in Upack.
std::size_t strip_offset(const panel *p, int s) {
  return static_cast<std::size_t>(s) * static_cast<std::size_t>(p->nb) *
         static_cast<std::size_t>(p->kern->tile_cols);
}

std::size_t strips_of(int cols, int width) {
  return static_cast<std::size_t>((cols + width - 1) / width);
}

void give_storage(panel *p) {
  std::free(p->Mrow);
  std::free(p->Upack);
  p->Mrow = p->Upack = nullptr;
}

bool take_storage_for(panel *p, int nb) {
  const auto size = static_cast<std::size_t>(nb);
  p->Mrow = static_cast<float *>(std::malloc(sizeof(float) * size * static_cast<std::size_t>(p->n)));
  p->Upack = static_cast<float *>(std::malloc(
      sizeof(float) * size * static_cast<std::size_t>(p->kern->tile_cols) *
      strips_of(p->n, p->kern->tile_cols)));
  if (p->Mrow != nullptr && p->Upack != nullptr) {
    p->nb = nb;
    return true;
  }
  give_storage(p);
  return false;
}

// The multipliers and packed strips, for panels as wide as `widest` allows.
// Where memory is short: the widest panel that leaves room for every
// thread, down to PANEL_BEFORE_THREADS; failing that the widest that can be
// had at all, down to MIN_PANEL, with the threads there is still room for.
// Narrower panels need proportionally less. False when not even the
// narrowest can be had.
bool take_storage(panel *p, int widest, int threads) {
  const int first = std::min(widest, PANEL);
  for (int nb = first; nb >= PANEL_BEFORE_THREADS && nb >= MIN_PANEL; nb /= 2) {
    if (!take_storage_for(p, nb)) continue;
    if (threads_available(threads - 1)) return true;
    give_storage(p);
  }
  for (int nb = first; nb >= MIN_PANEL; nb /= 2)
    if (take_storage_for(p, nb)) return true;
  return false;
}

// How many threads each stage splits its work into: one per so many rows
// below, so many columns right, or so many register tiles of rows, so that
// no thread's share is too small to pay for its start.
constexpr int ROWS_BELOW_PER_PART = 64;
constexpr int COLS_RIGHT_PER_PART = 512;
constexpr int TILE_BLOCKS_PER_PART = 4;

int parts_below(int below, int threads) {
  return std::max(1, std::min(threads, below / ROWS_BELOW_PER_PART));
}

int parts_right(int below, int threads) {
  return std::max(1, std::min(threads, (below + COLS_RIGHT_PER_PART - 1) / COLS_RIGHT_PER_PART));
}

int parts_trailing(const panel *p, int below, int threads) {
  return std::max(1, std::min(threads, below / (TILE_BLOCKS_PER_PART * p->kern->tile_rows)));
}

// Thread `index`'s share of `count` items: [*lo, *hi).
void share_of(int count, int index, int parts, int *lo, int *hi) {
  *lo = static_cast<int>(static_cast<long>(count) * index / parts);
  *hi = static_cast<int>(static_cast<long>(count) * (index + 1) / parts);
}

// ---- the fault replays

// The place of an operation in the step-by-step order: step k, row i, and
// in the row the multiplier (slot 0), column j (slot 1 + j) or b (K + 2).
uint64_t key(int k, int i, int slot) {
  return (static_cast<uint64_t>(k) << 40) | (static_cast<uint64_t>(i) << 20) |
         static_cast<uint64_t>(slot);
}

int step_of(uint64_t at) { return static_cast<int>(at >> 40); }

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

bool past_first_fault(int k) {
  return k > step_of(first_fault.load(std::memory_order_relaxed));
}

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

// Step k of row i over columns [j0, j1), with the multiplier first when
// with_m and b last when with_b, one operation at a time.
void replay_step(panel *p, int k, int i, int j0, int j1, bool with_m,
                 bool with_b, faultrec *f) {
  if (with_m)
    *mult(p, i, k) = op_checked(sums[i][k] / sums[k][k], f, key(k, i, 0));
  const float M = *mult(p, i, k);
  for (int j = j0; j < j1; j++)
    sums[i][j] = op_checked(update_op(sums[i][j], M, sums[k][j]), f, key(k, i, 1 + j));
  if (with_b) b[i] = op_checked(update_op(b[i], M, b[k]), f, key(k, i, K + 2));
}

// Rows [i0, i1) below the panel, in its columns, from the values they had
// before their group was done: every step in turn.
void replay_below(panel *p, int i0, int i1, faultrec *f) {
  for (int i = i0; i < i1; i++)
    for (int k = p->k0; k < p->kend; k++) {
      if (past_first_fault(k)) break;
      replay_step(p, k, i, k, p->k1, true, false, f);
    }
}

// A tile of the trailing block whose flags showed a fault, done again step
// by step: every element of a step on copies, and a step with a fault one
// element at a time, from the values before it. Only the first fault in the
// tile matters.
void replay_tile(panel *p, int i0, int rows, int col, int cols, faultrec *f) {
  float acc[TILE_ROWS_MAX][TILE_COLS_MAX];
  float next[TILE_ROWS_MAX][TILE_COLS_MAX];
  for (int r = 0; r < rows; r++)
    for (int j = 0; j < cols; j++) acc[r][j] = sums[i0 + r][col + j];
  std::feclearexcept(FE_ALL_EXCEPT);
  for (int k = p->k0; k < p->kend; k++) {
    if (past_first_fault(k)) return;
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
          faultrec mine = {NOFAULT, FAULT_NONE};
          op_checked(update_op(acc[r][j], M, sums[k][col + j]), &mine,
                     key(k, i0 + r, 1 + col + j));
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

// The right-hand sides of rows [i0, i0 + rows), from their values before
// the panel.
void replay_rhs(panel *p, int i0, int rows, faultrec *f) {
  for (int i = i0; i < i0 + rows; i++)
    for (int k = p->k0; k < p->kend; k++)
      b[i] = op_checked(update_op(b[i], *mult(p, i, k), b[k]), f, key(k, i, K + 2));
}

// ---- stage 1: the diagonal block

// The panel's own columns of its pivot rows, one step after another. Stops at
// a zero pivot: the steps before it are all that the step-by-step order
// does before it looks at that pivot.
void factor_diagonal(panel *p, faultrec *f) {
  float save[PANEL + 1];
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
      p->kern->row_update(sums[i] + k, sums[k] + k, M, len);
      b[i] = update_op(b[i], M, b[k]);
      if (fault_raised() != FAULT_NONE) {
        std::feclearexcept(FE_ALL_EXCEPT);
        std::memcpy(sums[i] + k, save, sizeof(float) * static_cast<std::size_t>(len));
        b[i] = save[len];
        replay_step(p, k, i, k, p->k1, true, true, f);
      }
    }
  }
}

// ---- stage 2: the rows below

void pack_pivots(panel *p) {
  const int width = p->k1 - p->k0;
  for (int s = 0; s < p->kend - p->k0; s++) {
    float *dst = p->Ppack + s * PANEL;
    std::memcpy(dst, sums[p->k0 + s] + p->k0, sizeof(float) * static_cast<std::size_t>(width));
    for (int j = width; j < PANEL; j++) dst[j] = 0;
  }
}

// Each row below takes all the panel's steps in turn, its multipliers found
// as it goes; PANEL_GROUP rows at a time, on copies.
void eliminate_below(int index, void *ctx) {
  panel *p = static_cast<panel *>(ctx);
  std::feclearexcept(FE_ALL_EXCEPT);
  faultrec *f = &p->found[index];
  int lo, hi;
  share_of(p->n - p->k1, index, p->parts, &lo, &hi);
  lo += p->k1;
  hi += p->k1;
  const int width = p->k1 - p->k0;
  const int steps = p->kend - p->k0;
  const float *pivots[PANEL];
  for (int s = 0; s < steps; s++) pivots[s] = p->Ppack + s * PANEL;
  static thread_local float T[PANEL_GROUP * PANEL];
  for (int g0 = lo; g0 < hi; g0 += PANEL_GROUP) {
    const int count = std::min(PANEL_GROUP, hi - g0);
    for (int r = 0; r < count; r++) {
      std::memcpy(T + r * PANEL, sums[g0 + r] + p->k0, sizeof(float) * static_cast<std::size_t>(width));
      for (int j = width; j < PANEL; j++) T[r * PANEL + j] = 0;
    }
    p->kern->panel_rows(T, count, width, steps, pivots, mult(p, g0, p->k0), p->nb);
    if (fault_raised() == FAULT_NONE) {
      for (int r = 0; r < count; r++)
        std::memcpy(sums[g0 + r] + p->k0, T + r * PANEL, sizeof(float) * static_cast<std::size_t>(width));
      continue;
    }
    std::feclearexcept(FE_ALL_EXCEPT);
    replay_below(p, g0, g0 + count, f);
  }
}

// ---- stage 3: the pivot rows right of the panel

// Pivot row r takes the steps of the pivots above it, in blocks of
// UPPER_COLS columns held in registers.
void update_right(int index, void *ctx) {
  panel *p = static_cast<panel *>(ctx);
  std::feclearexcept(FE_ALL_EXCEPT);
  faultrec *f = &p->found[index];
  int lo, hi;
  share_of(static_cast<int>(strips_of(p->n - p->k1, UPPER_COLS)), index, p->parts, &lo, &hi);
  const float *U[PANEL];
  for (int blk = lo; blk < hi; blk++) {
    const int c0 = p->k1 + blk * UPPER_COLS;
    const int c1 = std::min(p->n, c0 + UPPER_COLS);
    for (int k = p->k0; k < p->k1; k++) U[k - p->k0] = sums[k] + c0;
    for (int r = p->k0 + 1; r < p->k1; r++) {
      const int last = std::min(r, p->kend);
      if (last <= p->k0) continue;
      if (p->kern->upper_update(sums[r] + c0, U, mult(p, r, p->k0), last - p->k0, c1 - c0))
        continue;
      std::feclearexcept(FE_ALL_EXCEPT);
      for (int k = p->k0; k < last; k++) replay_step(p, k, r, c0, c1, false, false, f);
    }
  }
}

// ---- stage 4: the trailing block

void pack_strips(panel *p) {
  const int steps = p->kend - p->k0;
  const int nr = p->kern->tile_cols;
  const int strips = static_cast<int>(strips_of(p->n - p->k1, nr));
  for (int s = 0; s < strips; s++) {
    float *dst = p->Upack + strip_offset(p, s);
    const int c0 = p->k1 + s * nr;
    const int w = std::min(nr, p->n - c0);
    for (int k = 0; k < steps; k++) {
      std::memcpy(dst + k * nr, sums[p->k0 + k] + c0, sizeof(float) * static_cast<std::size_t>(w));
      for (int j = w; j < nr; j++) dst[k * nr + j] = 0;
    }
  }
}

// The right-hand sides of a block of rows below the panel: their chains of
// updates side by side.
void update_rhs(panel *p, int i0, int rows, faultrec *f) {
  float v[TILE_ROWS_MAX];
  const float *M[TILE_ROWS_MAX];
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
  replay_rhs(p, i0, rows, f);
}

// A share of the blocks of tile_rows rows each; across them, STRIP_CHUNK
// strips at a time, so that the strips stay in the cache.
void update_trailing(int index, void *ctx) {
  panel *p = static_cast<panel *>(ctx);
  std::feclearexcept(FE_ALL_EXCEPT);
  faultrec *f = &p->found[index];
  const int mr = p->kern->tile_rows, nr = p->kern->tile_cols;
  const int steps = p->kend - p->k0;
  int lo, hi;
  share_of(static_cast<int>(strips_of(p->n - p->k1, mr)), index, p->parts, &lo, &hi);
  const int strips = static_cast<int>(strips_of(p->n - p->k1, nr));
  for (int s0 = 0; s0 < strips; s0 += STRIP_CHUNK) {
    const int s1 = std::min(strips, s0 + STRIP_CHUNK);
    for (int blk = lo; blk < hi; blk++) {
      const int i0 = p->k1 + blk * mr;
      const int rows = std::min(mr, p->n - i0);
      const float *M = mult(p, i0, p->k0);
      for (int s = s0; s < s1; s++) {
        const int col = p->k1 + s * nr;
        const int cols = std::min(nr, p->n - col);
        const float *strip = p->Upack + strip_offset(p, s);
        if (!p->kern->tile_update(sums + i0, col, rows, cols, M, p->nb, strip, steps)) {
          std::feclearexcept(FE_ALL_EXCEPT);
          replay_tile(p, i0, rows, col, cols, f);
          std::feclearexcept(FE_ALL_EXCEPT);
        }
      }
      if (s0 == 0) update_rhs(p, i0, rows, f);
    }
  }
}

// ---- the elimination, panel by panel

End eliminate_panels(panel *p, int threads) {
  const int n = p->n;
  first_fault.store(NOFAULT);
  for (p->k0 = 0; p->k0 < n; p->k0 += p->nb) {
    p->k1 = std::min(n, p->k0 + p->nb);
    faultrec mine = {NOFAULT, FAULT_NONE};
    factor_diagonal(p, &mine);
    for (faultrec &f : p->found) f = {NOFAULT, FAULT_NONE};
    const int below = n - p->k1;
    const bool steps = p->kend > p->k0;
    if (below > 0 && steps) {
      pack_pivots(p);
      p->parts = parts_below(below, threads);
      parallel_for(p->parts, eliminate_below, p);
    }
    if (below > 0) {
      p->parts = parts_right(below, threads);
      parallel_for(p->parts, update_right, p);
    }
    if (below > 0 && steps) {
      pack_strips(p);
      p->parts = parts_trailing(p, below, threads);
      parallel_for(p->parts, update_trailing, p);
    }
    for (const faultrec &f : p->found)
      if (f.at < mine.at) mine = f;
    std::feclearexcept(FE_ALL_EXCEPT);
    if (mine.at != NOFAULT) return fault_end(mine.kind);
    if (p->kend < p->k1) return End::NoSolution;
  }
  return End::None;
}

End eliminate() {
  const int n = K + 1;
  if (n <= 0) return End::None;
  static panel p;
  p.n = n;
  p.kern = active_kernels;
  // Without even the narrowest panels' storage, the plain loops: the same
  // results, without the speed.
  const int threads = threads_for(static_cast<double>(n) * n * n / 3);
  if (!take_storage(&p, solver_panel, threads)) return plain_eliminate();
  const End end = eliminate_panels(&p, threads);
  give_storage(&p);
  return end;
}

// ---- back substitution

// One equation at a time from the last; an equation whose flags show a
// fault is done again one operation at a time.
End substitute() {
  End end = End::None;
  for (int16_t i = K; i >= 0; i--) {
    const int len = K + 1 - i;
    const float s = active_kernels->fma_chain(sums[i] + i, a + i, len, 0.0f);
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

void gauss() {
  ended = solver_plain ? plain_eliminate() : eliminate();
  if (ended == End::None) ended = solver_plain ? plain_substitute() : substitute();
}
