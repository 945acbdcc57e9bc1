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
// Stages 2 and 3 need only stage 1; stage 4 needs both.
//
// Panels come WIDE_PANELS to a wide panel, K0 <= k < K1. Stage 4 of a panel
// updates only what the wide panel's later panels read: its pivot rows
// below this panel, right across, and its columns right of this panel, down
// to n. The rest of the trailing block, right of and below the wide panel,
// takes the steps of all its panels at once when the wide panel is done,
// and so is read and written once a wide panel. Every element takes
// its updates in the order k = k0, k0+1, ..., rounded after each, exactly
// as the step-by-step loops would give it: only the order in which different
// elements are visited changes, and no element's value depends on that.
//
// A fault must be the one the step-by-step order meets first, and a zero
// pivot counts only if no fault comes before it. So each piece of work is
// done on copies or in registers, its flags are looked at before it is
// stored, and a piece with a fault is replayed one operation at a time to
// find where (the replays have a section of their own below). The faults
// are ordered by (step, row, position in the row). After a panel with a
// fault, or with a zero pivot, no further panel is begun; the rest of the
// trailing block still takes the steps done so far, and then the least
// fault is reported. A tile replayed for a fault is not stored, and what
// later reads it can only find faults of later steps.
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

// The rows below a panel take its steps in parts of its columns. A part
// wider than BELOW_LEAF is split BELOW_LEAF columns in, or twice that where
// it is wider than twice that: the left side takes its own steps, then the
// right side takes the left side's steps through the register tiles, then
// its own.
constexpr int BELOW_LEAF = 32;

int below_split(int a, int b) { return a + (b - a > 2 * BELOW_LEAF ? 2 * BELOW_LEAF : BELOW_LEAF); }

// Rows ahead that the pivot rows' update fetches.
constexpr int UPPER_AHEAD = 4;

// ---- the panel and its working storage

struct faultrec {
  uint64_t at;  // the operation's place in the step-by-step order, key()
  int kind;
};

constexpr uint64_t NOFAULT = UINT64_MAX;

// A part of the trailing block that takes a run of steps: rows [r0, r1),
// columns [c0, c1), steps [s0, s1), with the rows' right-hand sides when
// with_b. Its pieces cut across its strips rather than its rows when it has
// too few rows for its threads (split_cols).
struct block {
  int r0, r1, c0, c1, s0, s1;
  bool with_b, split_cols;
};

struct panel {
  int n;           // K + 1 equations
  int nb;          // pivots per panel
  int wide;        // pivots per wide panel: nb, or a multiple of it
  int K0, K1;      // this wide panel's pivots [K0, K1)
  int k0, k1;      // this panel's pivots [k0, k1), within [K0, K1)
  int kend;        // pivots done: k1, or the zero pivot
  int base;        // the first column of strip 0: K0 + nb
  const Kernels *kern;
  float *Mrow;     // multipliers: row i at step k in Mrow[(i - K0) * wide + k - K0]
  float *Upack;    // pivot rows K0 .. right of column base, in strips of
                   // tile_cols columns: strip s (from column base + s *
                   // tile_cols) at Upack + s * wide * tile_cols, step k at
                   // (k - K0) * tile_cols in it
  int parts;       // threads of the stage under way
  block job;       // the trailing update under way
  std::atomic<int> next_piece;  // the stage's next piece that no thread has taken
  faultrec found[MAXTHREADS];  // the least fault each thread found
  float Ppack[PANEL * PANEL];  // the pivot rows' panel values, zero-padded
  // Their values that the register tiles of the rows below read, part by
  // part in the order the parts are taken, in strips of tile_cols columns:
  // at most 6,144 floats for PANEL columns, with strips up to 32 wide.
  float Spack[PANEL * PANEL / 2];
};

float *mult(panel *p, int i, int k) {
  return p->Mrow + static_cast<std::size_t>(i - p->K0) * static_cast<std::size_t>(p->wide) +
         static_cast<std::size_t>(k - p->K0);
}

// Where strip s of the packed rows starts in Upack.
std::size_t strip_offset(const panel *p, int s) {
  return static_cast<std::size_t>(s) * static_cast<std::size_t>(p->wide) *
         static_cast<std::size_t>(p->kern->tile_cols);
}

// The strip that starts at column c, a strip boundary.
int strip_at(const panel *p, int c) { return (c - p->base) / p->kern->tile_cols; }

std::size_t strips_of(int cols, int width) {
  return static_cast<std::size_t>((cols + width - 1) / width);
}

void give_storage(panel *p) {
  std::free(p->Mrow);
  std::free(p->Upack);
  p->Mrow = p->Upack = nullptr;
}

// A wide panel of WIDE_PANELS panels where the panels keep the strips'
// boundaries; otherwise every panel is a wide panel of its own.
int wide_for(const panel *p, int nb) {
  return nb % p->kern->tile_cols == 0 ? nb * WIDE_PANELS : nb;
}

bool take_storage_for(panel *p, int nb) {
  const auto size = static_cast<std::size_t>(wide_for(p, nb));
  p->Mrow = static_cast<float *>(std::malloc(sizeof(float) * size * static_cast<std::size_t>(p->n)));
  p->Upack = static_cast<float *>(std::malloc(
      sizeof(float) * size * static_cast<std::size_t>(p->kern->tile_cols) *
      strips_of(p->n, p->kern->tile_cols)));
  if (p->Mrow != nullptr && p->Upack != nullptr) {
    p->nb = nb;
    p->wide = wide_for(p, nb);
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

// The threads of a trailing update, and whether they share its columns:
// its rows where it has blocks enough for them all, otherwise whichever of
// the two gives more threads.
int plan_block(const panel *p, block *j, int threads) {
  const int blocks = static_cast<int>(strips_of(j->r1 - j->r0, p->kern->tile_rows));
  const int strips = static_cast<int>(strips_of(j->c1 - j->c0, p->kern->tile_cols));
  const int by_rows = std::min(threads, blocks / TILE_BLOCKS_PER_PART);
  const int by_cols = std::min(threads, strips / TILE_BLOCKS_PER_PART);
  j->split_cols = by_rows < threads && by_cols > by_rows;
  return std::max(1, j->split_cols ? by_cols : by_rows);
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
void replay_tile(panel *p, int i0, int rows, int col, int cols, int s0, int s1,
                 faultrec *f) {
  float acc[TILE_ROWS_MAX][TILE_COLS_MAX];
  float next[TILE_ROWS_MAX][TILE_COLS_MAX];
  for (int r = 0; r < rows; r++)
    for (int j = 0; j < cols; j++) acc[r][j] = sums[i0 + r][col + j];
  std::feclearexcept(FE_ALL_EXCEPT);
  for (int k = s0; k < s1; k++) {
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

// The right-hand sides of rows [i0, i0 + rows), steps [s0, s1), from their
// values before them.
void replay_rhs(panel *p, int i0, int rows, int s0, int s1, faultrec *f) {
  for (int i = i0; i < i0 + rows; i++)
    for (int k = s0; k < s1; k++)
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

// Strips of the part [a, b)'s right side, packed at *at on: the left
// side's steps [a, min(h, steps)), each strip (h - a) steps long.
int part_strips(const panel *p, int a, int b, int *at) {
  const int h = below_split(a, b);
  const int base = *at;
  *at += static_cast<int>(strips_of(b - h, p->kern->tile_cols)) * (h - a) * p->kern->tile_cols;
  return base;
}

// What the register tiles of the part [a, b) and its parts read, in the
// order below_part takes them.
void pack_part(panel *p, int a, int b, int steps, int *at) {
  if (b - a <= BELOW_LEAF) return;
  const int h = below_split(a, b), tc = p->kern->tile_cols;
  pack_part(p, a, h, steps, at);
  float *dst = p->Spack + part_strips(p, a, b, at);
  for (int col = h; col < b; col += tc, dst += (h - a) * tc)
    for (int s = a; s < std::min(h, steps); s++)
      for (int j = 0; j < tc; j++)
        dst[(s - a) * tc + j] = col + j < b ? p->Ppack[s * PANEL + col + j] : 0;
  pack_part(p, h, b, steps, at);
}

void pack_pivots(panel *p) {
  const int width = p->k1 - p->k0;
  const int steps = p->kend - p->k0;
  for (int s = 0; s < steps; s++) {
    float *dst = p->Ppack + s * PANEL;
    std::memcpy(dst, sums[p->k0 + s] + p->k0, sizeof(float) * static_cast<std::size_t>(width));
    for (int j = width; j < PANEL; j++) dst[j] = 0;
  }
  int at = 0;
  pack_part(p, 0, width, steps, &at);
}

// Columns [a, b) of rows [0, count) of a group's copies, which have taken
// steps [0, a), take steps [a, min(b, steps)), finding their multipliers.
// False when a register tile's flags show a fault; faults of panel_rows
// are left in the flags.
bool below_part(const panel *p, float *T, int count, int a, int b, int steps,
                const float *const *pivots, float *M, int *at) {
  const int last = std::min(b, steps);
  if (b - a <= BELOW_LEAF) {
    const float *P[BELOW_LEAF];
    for (int s = a; s < last; s++) P[s - a] = pivots[s] + a;
    if (last > a) p->kern->panel_rows(T + a, count, b - a, last - a, P, M + a, p->wide);
    return true;
  }
  const int h = below_split(a, b), mr = p->kern->tile_rows, tc = p->kern->tile_cols;
  if (!below_part(p, T, count, a, h, steps, pivots, M, at)) return false;
  const float *U = p->Spack + part_strips(p, a, b, at);
  const int taken = std::min(h, steps) - a;
  float *rows[TILE_ROWS_MAX];
  for (int i0 = 0; i0 < count && taken > 0; i0 += mr) {
    const int hgt = std::min(mr, count - i0);
    for (int i = 0; i < hgt; i++) rows[i] = T + (i0 + i) * PANEL;
    const float *Mi = M + static_cast<std::size_t>(i0) * static_cast<std::size_t>(p->wide) + a;
    for (int col = h; col < b; col += tc)
      if (!p->kern->tile_update(rows, col, hgt, std::min(tc, b - col), Mi, p->wide,
                                U + (col - h) / tc * (h - a) * tc, taken))
        return false;
  }
  return below_part(p, T, count, h, b, steps, pivots, M, at);
}

// Each row below takes all the panel's steps in turn, its multipliers found
// as it goes; PANEL_GROUP rows at a time, on copies, each group taken by
// whichever thread is free.
void eliminate_below(int index, void *ctx) {
  panel *p = static_cast<panel *>(ctx);
  std::feclearexcept(FE_ALL_EXCEPT);
  faultrec *f = &p->found[index];
  const int groups = static_cast<int>(strips_of(p->n - p->k1, PANEL_GROUP));
  const int width = p->k1 - p->k0;
  const int steps = p->kend - p->k0;
  const float *pivots[PANEL];
  for (int s = 0; s < steps; s++) pivots[s] = p->Ppack + s * PANEL;
  static thread_local float T[PANEL_GROUP * PANEL];
  for (int q = p->next_piece.fetch_add(1); q < groups; q = p->next_piece.fetch_add(1)) {
    const int g0 = p->k1 + q * PANEL_GROUP;
    const int count = std::min(PANEL_GROUP, p->n - g0);
    for (int r = 0; r < count; r++) {
      std::memcpy(T + r * PANEL, sums[g0 + r] + p->k0, sizeof(float) * static_cast<std::size_t>(width));
      for (int j = width; j < PANEL; j++) T[r * PANEL + j] = 0;
    }
    int at = 0;
    if (below_part(p, T, count, 0, width, steps, pivots, mult(p, g0, p->k0), &at) &&
        fault_raised() == FAULT_NONE) {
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
// UPPER_COLS columns held in registers, each block taken by whichever
// thread is free. The rows above are read from a copy of the block, made
// as each row is finished: in the matrix, rows of 64 KiB lie on the same
// few sets of every cache, and push one another out. Rows go two at a
// time, each step's row above loaded once for both. The blocks go from
// the right: the previous panel's trailing update wrote the right end
// last, and it is still in the shared cache.
void update_right(int index, void *ctx) {
  panel *p = static_cast<panel *>(ctx);
  std::feclearexcept(FE_ALL_EXCEPT);
  faultrec *f = &p->found[index];
  const int blocks = static_cast<int>(strips_of(p->n - p->k1, UPPER_COLS));
  const float *U[PANEL];
  float done[PANEL * UPPER_COLS];  // the block's rows as each is finished
  for (int blk = p->next_piece.fetch_add(1); blk < blocks; blk = p->next_piece.fetch_add(1)) {
    const int c0 = p->k1 + (blocks - 1 - blk) * UPPER_COLS;
    const int c1 = std::min(p->n, c0 + UPPER_COLS);
    const auto width = sizeof(float) * static_cast<std::size_t>(c1 - c0);
    for (int k = p->k0; k < p->k1; k++) U[k - p->k0] = done + (k - p->k0) * UPPER_COLS;
    for (int r = p->k0 + 1; r < std::min(p->k1, p->k0 + 1 + UPPER_AHEAD); r++)
      for (int c = c0; c < c1; c += 16) __builtin_prefetch(sums[r] + c, 1);
    const auto finished = [&](int r) {
      std::memcpy(done + (r - p->k0) * UPPER_COLS, sums[r] + c0, width);
    };
    const auto replay = [&](int r, int last) {
      for (int k = p->k0; k < last; k++) replay_step(p, k, r, c0, c1, false, false, f);
    };
    finished(p->k0);
    for (int r = p->k0 + 1; r < p->k1;) {
      // The rows lie apart, where no prefetcher of the CPU's would look:
      // the ones a few ahead are fetched while these take their steps.
      for (int a = r + UPPER_AHEAD; a < std::min(p->k1, r + UPPER_AHEAD + 2); a++)
        for (int c = c0; c < c1; c += 16) __builtin_prefetch(sums[a] + c, 1);
      const int last = std::min(r, p->kend);
      if (r + 1 < p->k1) {
        // Row r + 1 takes row r's step as well, unless the steps end first.
        const int next = std::min(r + 1, p->kend);
        if (next > p->k0 &&
            !p->kern->upper_pair(sums[r] + c0, sums[r + 1] + c0, U, mult(p, r, p->k0),
                                 mult(p, r + 1, p->k0), last - p->k0, next > last, c1 - c0)) {
          std::feclearexcept(FE_ALL_EXCEPT);
          replay(r, last);
          replay(r + 1, next);
        }
        finished(r);
        finished(r + 1);
        r += 2;
      } else {
        if (last > p->k0 &&
            !p->kern->upper_update(sums[r] + c0, U, mult(p, r, p->k0), last - p->k0, c1 - c0)) {
          std::feclearexcept(FE_ALL_EXCEPT);
          replay(r, last);
        }
        finished(r);
        r++;
      }
    }
  }
}

// ---- stage 4: the trailing block

// The pivot rows k0 .. kend - 1 right of the panel into their strips, the
// columns past n as zeros. Strips [lo, hi) of them, for a thread's share.
void pack_strips_range(panel *p, int lo, int hi) {
  const int steps = p->kend - p->k0;
  const int nr = p->kern->tile_cols;
  for (int s = lo; s < hi; s++) {
    float *dst = p->Upack + strip_offset(p, s) + static_cast<std::size_t>(p->k0 - p->K0) *
                                                     static_cast<std::size_t>(nr);
    const int c0 = p->base + s * nr;
    const int w = std::min(nr, p->n - c0);
    for (int k = 0; k < steps; k++) {
      std::memcpy(dst + k * nr, sums[p->k0 + k] + c0, sizeof(float) * static_cast<std::size_t>(w));
      for (int j = w; j < nr; j++) dst[k * nr + j] = 0;
    }
  }
}

void pack_strips(int index, void *ctx) {
  panel *p = static_cast<panel *>(ctx);
  const int first = strip_at(p, p->k1);
  int lo, hi;
  share_of(static_cast<int>(strips_of(p->n - p->k1, p->kern->tile_cols)), index, p->parts, &lo, &hi);
  pack_strips_range(p, first + lo, first + hi);
}

// Steps [s0, s1) of the right-hand sides v of `rows` rows, side by side.
// This file is compiled for any x86-64, where update_op's fused
// multiply-add is a call to the library; the instruction gives the same
// correctly rounded result, so where the CPU has it the same loop is
// compiled for it as well.
__attribute__((target("fma"))) void rhs_steps_fma(float *v, const float *const *M, int rows,
                                                  int s0, int s1) {
  for (int k = s0; k < s1; k++)
    for (int r = 0; r < rows; r++) v[r] = update_op(v[r], M[r][k - s0], b[k]);
}

void rhs_steps_any(float *v, const float *const *M, int rows, int s0, int s1) {
  for (int k = s0; k < s1; k++)
    for (int r = 0; r < rows; r++) v[r] = update_op(v[r], M[r][k - s0], b[k]);
}

bool cpu_has_fma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma");
}

// The right-hand sides of a block of rows: their chains of updates, steps
// [s0, s1), side by side.
void update_rhs(panel *p, int i0, int rows, int s0, int s1, faultrec *f) {
  static const bool fma_here = cpu_has_fma();
  float v[TILE_ROWS_MAX];
  const float *M[TILE_ROWS_MAX];
  for (int r = 0; r < rows; r++) {
    v[r] = b[i0 + r];
    M[r] = mult(p, i0 + r, s0);
  }
  if (fma_here)
    rhs_steps_fma(v, M, rows, s0, s1);
  else
    rhs_steps_any(v, M, rows, s0, s1);
  if (fault_raised() == FAULT_NONE) {
    for (int r = 0; r < rows; r++) b[i0 + r] = v[r];
    return;
  }
  std::feclearexcept(FE_ALL_EXCEPT);
  replay_rhs(p, i0, rows, s0, s1, f);
}

// The next block's tile, on its way from memory while this one works: its
// rows lie apart, where no prefetcher of the CPU's would look for them.
void prefetch_tile(int i0, int rows, int col, int cols) {
  for (int r = 0; r < rows; r++) {
    __builtin_prefetch(sums[i0 + r] + col, 1);
    __builtin_prefetch(sums[i0 + r] + col + cols - 1, 1);
  }
}

// The job's pieces: BLOCK_CHUNK blocks of rows by STRIP_GROUP strips, or
// where it has few rows (split_cols), all its blocks by GROUP_STRIPS
// strips; numbered strip group by strip group, so that the threads work on
// one group's strips at a time, and share them in the last-level cache.
struct piece {
  int b0, b1, s0, s1;
  bool rhs;  // the blocks' right-hand sides go with it
};

int chunks_of(int blocks, const block &j) {
  return j.split_cols ? 1 : static_cast<int>(strips_of(blocks, BLOCK_CHUNK));
}

int pieces_of(int blocks, int strips, const block &j) {
  const int group = j.split_cols ? GROUP_STRIPS : STRIP_GROUP;
  return chunks_of(blocks, j) * static_cast<int>(strips_of(strips, group));
}

piece piece_at(int q, int blocks, int strips, const block &j) {
  const int group = j.split_cols ? GROUP_STRIPS : STRIP_GROUP;
  const int chunks = chunks_of(blocks, j);
  const int g = q / chunks, c = q % chunks;
  const int b0 = j.split_cols ? 0 : c * BLOCK_CHUNK;
  const int b1 = j.split_cols ? blocks : std::min(blocks, b0 + BLOCK_CHUNK);
  return {b0, b1, g * group, std::min(strips, (g + 1) * group), g == 0};
}

// Pieces of the job, taken one after another from a shared count until none
// is left: a thread on a core that runs slower for a while takes fewer, and
// the others do not wait for it. Within a piece, in the order that keeps
// each operand in the cache that suits it: a block's multipliers
// (contiguous) stay in the second-level cache while the piece's strips pass
// them, and a strip's steps, STEP_CHUNK at a time, stay in the second-level
// cache while the piece's blocks take them. An element's steps still come
// in order, whoever takes them.
void update_trailing(int index, void *ctx) {
  panel *p = static_cast<panel *>(ctx);
  const block &j = p->job;
  std::feclearexcept(FE_ALL_EXCEPT);
  faultrec *f = &p->found[index];
  const int mr = p->kern->tile_rows, nr = p->kern->tile_cols;
  const int blocks = static_cast<int>(strips_of(j.r1 - j.r0, mr));
  const int strips = static_cast<int>(strips_of(j.c1 - j.c0, nr));
  const int pieces = pieces_of(blocks, strips, j);
  const int first = strip_at(p, j.c0);
  for (int q = p->next_piece.fetch_add(1); q < pieces; q = p->next_piece.fetch_add(1)) {
    const piece w = piece_at(q, blocks, strips, j);
    for (int s = w.s0; s < w.s1; s++) {
      const int col = j.c0 + s * nr;
      const int cols = std::min(nr, j.c1 - col);
      const float *strip = p->Upack + strip_offset(p, first + s);
      for (int k0 = j.s0; k0 < j.s1; k0 += STEP_CHUNK) {
        const int k1 = std::min(j.s1, k0 + STEP_CHUNK);
        const float *U = strip + static_cast<std::size_t>(k0 - p->K0) * static_cast<std::size_t>(nr);
        for (int blk = w.b0; blk < w.b1; blk++) {
          const int i0 = j.r0 + blk * mr;
          const int rows = std::min(mr, j.r1 - i0);
          if (k0 == j.s0) prefetch_tile(i0 + mr, std::min(mr, j.r1 - i0 - mr), col, cols);
          if (!p->kern->tile_update(sums + i0, col, rows, cols, mult(p, i0, k0), p->wide, U,
                                    k1 - k0)) {
            std::feclearexcept(FE_ALL_EXCEPT);
            replay_tile(p, i0, rows, col, cols, k0, k1, f);
            std::feclearexcept(FE_ALL_EXCEPT);
          }
        }
      }
    }
    if (w.rhs && j.with_b)
      for (int blk = w.b0; blk < w.b1; blk++) {
        const int i0 = j.r0 + blk * mr;
        update_rhs(p, i0, std::min(mr, j.r1 - i0), j.s0, j.s1, f);
      }
  }
}

// A stage of `parts` threads that take its pieces from the shared count.
void run_stage(panel *p, int parts, void (*work)(int, void *)) {
  p->parts = parts;
  p->next_piece.store(0);
  parallel_for(parts, work, p);
}

void run_block(panel *p, const block &j, int threads) {
  if (j.r1 <= j.r0 || j.c1 <= j.c0 || j.s1 <= j.s0) return;
  p->job = j;
  run_stage(p, plan_block(p, &p->job, threads), update_trailing);
}

// The least fault the threads found into *mine, and theirs made afresh.
void collect(panel *p, faultrec *mine) {
  for (faultrec &f : p->found) {
    if (f.at < mine->at) *mine = f;
    f = {NOFAULT, FAULT_NONE};
  }
}

// ---- the elimination, panel by panel

// One panel's four stages, stage 4 on the rest of its wide panel only.
void eliminate_panel(panel *p, int threads, faultrec *mine) {
  const int n = p->n;
  factor_diagonal(p, mine);
  const int below = n - p->k1;
  const bool steps = p->kend > p->k0;
  if (below > 0 && steps) {
    pack_pivots(p);
    run_stage(p, parts_below(below, threads), eliminate_below);
  }
  if (below > 0) run_stage(p, parts_right(below, threads), update_right);
  if (below > 0 && steps) {
    p->parts = std::max(1, std::min(threads, static_cast<int>(strips_of(below, p->kern->tile_cols)) /
                                                 TILE_BLOCKS_PER_PART));
    parallel_for(p->parts, pack_strips, p);
    run_block(p, {p->k1, p->K1, p->k1, n, p->k0, p->kend, true, false}, threads);
    run_block(p, {p->K1, n, p->k1, p->K1, p->k0, p->kend, false, false}, threads);
  }
  collect(p, mine);
}

End eliminate_panels(panel *p, int threads) {
  const int n = p->n;
  first_fault.store(NOFAULT);
  for (faultrec &f : p->found) f = {NOFAULT, FAULT_NONE};
  for (p->K0 = 0; p->K0 < n; p->K0 += p->wide) {
    p->K1 = std::min(n, p->K0 + p->wide);
    p->base = p->K0 + p->nb;
    faultrec mine = {NOFAULT, FAULT_NONE};
    int done = p->K0;  // the pivots whose steps the panels took
    for (p->k0 = p->K0; p->k0 < p->K1; p->k0 += p->nb) {
      p->k1 = std::min(p->K1, p->k0 + p->nb);
      eliminate_panel(p, threads, &mine);
      done = p->kend;
      // A fault or a zero pivot ends the elimination, once every operation
      // before it in the step-by-step order has been done and looked at:
      // those of the steps so far in the rest of the trailing block too.
      if (mine.at != NOFAULT || p->kend < p->k1) break;
    }
    run_block(p, {p->K1, n, p->K1, n, p->K0, done, true, false}, threads);
    collect(p, &mine);
    std::feclearexcept(FE_ALL_EXCEPT);
    if (mine.at != NOFAULT) return fault_end(mine.kind);
    if (done < p->K1) return End::NoSolution;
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
  crew_begin(threads - 1);
  const End end = eliminate_panels(&p, threads);
  crew_end();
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
