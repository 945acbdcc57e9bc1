#include "plot/picture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "common/cores.h"
#include "common/crew.h"

namespace {

// The pieces n rows are cut into for the cores the process may use (at
// most threads, 0: no bound): one where n is too few to gain by more.
std::size_t pieces_for(std::size_t n, unsigned threads) {
  constexpr std::size_t PIECE_AT_LEAST = 1 << 15;
  const auto cores = static_cast<std::size_t>(threads_or_cores(threads));
  return std::min<std::size_t>(cores, std::max<std::size_t>(1, n / PIECE_AT_LEAST));
}

// work(piece, from, to) over the rows 0 .. n in `pieces` pieces, on a
// thread each; each piece writes only its own rows and its own results.
// A thread that cannot be had leaves its piece to the caller.
template <typename Work>
void split_rows(std::size_t n, std::size_t pieces, const Work &work) {
  std::atomic<bool> stop{false};
  run_parts(static_cast<unsigned>(pieces), stop,
            [&](unsigned i) { work(i, n * i / pieces, n * (i + 1) / pieces); });
}

// Whether the CPU has AVX2's vectors, in which the residuals by the nodes
// are had at twice the points a second: the same operations on the same
// doubles, in the same order, give the same bits as in SSE2's.
bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}

void span_of(double v, double *lo, double *hi) {
  if (!std::isfinite(v)) return;
  *lo = std::min(*lo, v);
  *hi = std::max(*hi, v);
}

// A point seen by a span (PlotSpan::see but for keeping it), in a function
// of this file's own, which a loop over a million points takes inline.
void seen(PlotSpan *s, const PlotPoint &p) {
  s->points++;
  s->dropped += p.dropped;
  if (!p.dropped) span_of(p.x, &s->lo, &s->hi);
}

// ---- bytes: a mark line, then numbers as little-endian words

struct writer {
  std::string out;
  explicit writer(const char *mark) : out(mark) {}
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; i++) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  void f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    u64(bits);
  }
  void point(const PlotPoint &p) {
    f64(p.x);
    f64(p.y);
    f64(p.residual);
    u64(p.dropped);
  }
  void doubles(const std::vector<double> &v) {
    u64(v.size());
    for (double d : v) f64(d);
  }
  void words(const std::vector<std::uint32_t> &v) {
    u64(v.size());
    for (std::uint32_t w : v)
      for (int i = 0; i < 4; i++) out += static_cast<char>((w >> (8 * i)) & 0xFF);
  }
  void text(std::string_view s) {
    u64(s.size());
    out += s;
  }
};

struct reader {
  std::string_view in;
  const char *what;
  reader(std::string_view bytes, const char *mark, const char *what_) : in(bytes), what(what_) {
    if (in.substr(0, std::strlen(mark)) != mark) throw bad();
    in.remove_prefix(std::strlen(mark));
  }
  polyfit::Error bad() const {
    return polyfit::Error(polyfit::ErrorCode::BadInput, std::string("bytes that are not ") + what);
  }
  std::uint64_t u64() {
    if (in.size() < 8) throw bad();
    std::uint64_t v = 0;
    for (int i = 0; i < 8; i++) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(8);
    return v;
  }
  double f64() {
    const std::uint64_t bits = u64();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  std::size_t count(std::size_t each) {
    const std::uint64_t n = u64();
    if (n > in.size() / each) throw bad();
    return static_cast<std::size_t>(n);
  }
  PlotPoint point() {
    PlotPoint p;
    p.x = f64();
    p.y = f64();
    p.residual = f64();
    const std::uint64_t d = u64();
    if (d > 1) throw bad();
    p.dropped = d == 1;
    return p;
  }
  std::vector<double> doubles() {
    std::vector<double> v(count(8));
    for (double &d : v) d = f64();
    return v;
  }
  std::vector<std::uint32_t> words() {
    std::vector<std::uint32_t> v(count(4));
    for (std::uint32_t &w : v) {
      w = 0;
      for (int i = 0; i < 4; i++) w |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
      in.remove_prefix(4);
    }
    return v;
  }
  std::string_view text() {
    const std::size_t n = count(1);
    const std::string_view s = in.substr(0, n);
    in.remove_prefix(n);
    return s;
  }
  void end() const {
    if (!in.empty()) throw bad();
  }
};

constexpr const char *SPAN_MARK = "polyfit-plot-span 1\n";
constexpr const char *SPREAD_MARK = "polyfit-plot-spread 1\n";
constexpr const char *SHADES_MARK = "polyfit-plot-shades 1\n";
constexpr const char *RESIDUAL_PLAN_MARK = "polyfit-plot-residuals 1\n";
constexpr const char *SHADE_PLAN_MARK = "polyfit-plot-shading 1\n";

// How each point's residual y - p(x) is had. Past PLOT_DOTS_AT_MOST
// points, Result::curve's exact work at each of a million points would
// cost several times the fit: p is evaluated exactly at K + 2 Chebyshev
// points across the fitted points' x and, between them, interpolated in
// barycentric form, which reproduces a polynomial of that degree and is
// stable at those nodes (its error a few times the nodes' own relative to
// p's largest value there: far below a pixel of any residual panel that
// the nodes' precision can draw at all). A point outside the nodes' span
// (of weight 0), or where the interpolation fails, is evaluated exactly,
// and so, once they are known, are those of the largest residuals, which
// the picture draws as dots and whose largest sets the residual panel's
// range.
struct residual_plan {
  bool all_exact = false;  // no fitted point of finite x: no nodes
  double x_lo = 0, x_hi = 0;
  double lo = 0, hi = 0;
  bool usable = false;
  std::vector<double> node_x, weight, node_p;

  std::string to_bytes() const {
    writer w(RESIDUAL_PLAN_MARK);
    w.u64(all_exact);
    w.f64(x_lo);
    w.f64(x_hi);
    w.f64(lo);
    w.f64(hi);
    w.u64(usable);
    w.doubles(node_x);
    w.doubles(weight);
    w.doubles(node_p);
    return w.out;
  }
  static residual_plan from_bytes(std::string_view bytes) {
    reader r(bytes, RESIDUAL_PLAN_MARK, "a picture's residual plan");
    residual_plan p;
    p.all_exact = r.u64() != 0;
    p.x_lo = r.f64();
    p.x_hi = r.f64();
    p.lo = r.f64();
    p.hi = r.f64();
    p.usable = r.u64() != 0;
    p.node_x = r.doubles();
    p.weight = r.doubles();
    p.node_p = r.doubles();
    if (p.node_x.size() != p.weight.size() || p.node_x.size() != p.node_p.size()) throw r.bad();
    r.end();
    return p;
  }

  // The residuals by the nodes of four points at once, each lane taking
  // by_nodes's operations in its order (no contraction: the build has
  // none); false, setting nothing, where one of them must go by_nodes's
  // own way: outside the nodes' span, on a node, or to a value that is not
  // finite. Inlined into each of residuals_in's loops, whose vectors it
  // takes.
  __attribute__((always_inline)) bool by_nodes4(const PlotPoint *q, double *out) const {
    typedef double lanes __attribute__((vector_size(4 * sizeof(double))));
    if (all_exact || !usable) return false;
    lanes x;
    for (int i = 0; i < 4; i++) {
      if (!(q[i].x >= lo && q[i].x <= hi)) return false;
      x[i] = q[i].x;
    }
    lanes num = {0, 0, 0, 0}, den = {0, 0, 0, 0};
    for (std::size_t j = 0; j < node_x.size(); j++) {
      const lanes gap = x - node_x[j];
      if (gap[0] == 0 || gap[1] == 0 || gap[2] == 0 || gap[3] == 0) return false;
      const lanes t = weight[j] / gap;
      num += t * node_p[j];
      den += t;
    }
    const lanes v = num / den;
    for (int i = 0; i < 4; i++)
      if (!std::isfinite(v[i])) return false;
    for (int i = 0; i < 4; i++) out[i] = v[i];
    return true;
  }

  // The residual by the nodes; NaN where it must be had exactly.
  double by_nodes(const PlotPoint &q) const {
    if (all_exact || !usable || !(q.x >= lo && q.x <= hi)) return NAN;
    double num = 0, den = 0;
    for (std::size_t j = 0; j < node_x.size(); j++) {
      const double gap = q.x - node_x[j];
      if (gap == 0) {
        num = node_p[j];
        den = 1;
        break;
      }
      const double t = weight[j] / gap;
      num += t * node_p[j];
      den += t;
    }
    return num / den;
  }
};

// The residuals of points [from, to) by the nodes, four at once where
// they can be, one at a time where not; NaN for those that must be had
// exactly, and the rows of those of finite x into *rest.
inline __attribute__((always_inline)) void nodes_in(const residual_plan &plan, PlotPoint *pts, std::size_t from,
                                                    std::size_t to, std::vector<std::size_t> *rest) {
  // (a division a node for each point: four in one pass of the nodes)
  for (std::size_t k = from; k < to; k += 4) {
    double v[4];
    if (k + 4 <= to && plan.by_nodes4(&pts[k], v)) {
      for (int i = 0; i < 4; i++) pts[k + i].residual = pts[k + i].y - v[i];
      continue;
    }
    for (std::size_t i = k; i < std::min(to, k + 4); i++) {
      PlotPoint &q = pts[i];
      const double r = plan.by_nodes(q);
      if (std::isfinite(r)) {
        q.residual = q.y - r;
        continue;
      }
      q.residual = NAN;
      if (std::isfinite(q.x)) rest->push_back(i);
    }
  }
}

// The same in AVX2's vectors, where the CPU has them: a four's divisions
// in one instruction, not two.
__attribute__((target("avx2"))) void nodes_in_avx2(const residual_plan &plan, PlotPoint *pts, std::size_t from,
                                                   std::size_t to, std::vector<std::size_t> *rest) {
  nodes_in(plan, pts, from, to, rest);
}
void nodes_in_sse2(const residual_plan &plan, PlotPoint *pts, std::size_t from, std::size_t to,
                   std::vector<std::size_t> *rest) {
  nodes_in(plan, pts, from, to, rest);
}

// The residuals of points [from, to) by the nodes, in the widest vectors
// the CPU has (or SSE2's, as asked); the rows of those that must be had
// exactly into *rest, in order.
void by_nodes_in(const residual_plan &plan, std::vector<PlotPoint> &pts, std::size_t from, std::size_t to,
                 std::vector<std::size_t> *rest, PlotLanes lanes = PlotLanes::Widest) {
  if (has_avx2() && lanes == PlotLanes::Widest) nodes_in_avx2(plan, pts.data(), from, to, rest);
  else nodes_in_sse2(plan, pts.data(), from, to, rest);
}

// The residuals of the rows rest exactly, in one call of the fit's: it is
// for one thread at a time, and its precisions are refined in the rows'
// order, however the rows were cut.
void exact_in(const polyfit::Result &fit, std::vector<PlotPoint> &pts, const std::vector<std::size_t> &rest) {
  if (rest.empty()) return;
  std::vector<double> xs;
  for (std::size_t k : rest) xs.push_back(pts[k].x);
  const std::vector<double> p = fit.curve(xs);
  for (std::size_t i = 0; i < rest.size(); i++) pts[rest[i]].residual = pts[rest[i]].y - p[i];
}

// The residuals of points [from, to) as plan has them: by the nodes, and
// exactly where those cannot serve.
void residuals_in(const polyfit::Result &fit, const residual_plan &plan, std::vector<PlotPoint> &pts,
                  std::size_t from, std::size_t to, PlotLanes lanes = PlotLanes::Widest) {
  std::vector<std::size_t> rest;
  by_nodes_in(plan, pts, from, to, &rest, lanes);
  exact_in(fit, pts, rest);
}

// Of the largest |residual| first, ties to the earlier row: the order the
// dots over a shade are chosen in, whatever the order the rows are seen.
bool larger(const PlotSpread::Row &a, const PlotSpread::Row &b) {
  const double u = std::fabs(a.point.residual), v = std::fabs(b.point.residual);
  return u > v || (u == v && a.row < b.row);
}

// The `most` largest of rows, in row order.
void keep_largest(std::vector<PlotSpread::Row> *rows, std::size_t most) {
  std::vector<PlotSpread::Row> &v = *rows;
  if (v.size() > most) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(most), v.end(), larger);
    v.resize(most);
  }
  std::sort(v.begin(), v.end(), [](const PlotSpread::Row &a, const PlotSpread::Row &b) { return a.row < b.row; });
}

constexpr std::size_t POOL = 2 * PLOT_OUTLIERS;

void write_rows(writer &w, const std::vector<PlotSpread::Row> &rows) {
  w.u64(rows.size());
  for (const PlotSpread::Row &r : rows) {
    w.u64(r.row);
    w.point(r.point);
  }
}

std::vector<PlotSpread::Row> read_rows(reader &r, std::size_t most) {
  const std::size_t n = r.count(40);
  if (n > most) throw r.bad();
  std::vector<PlotSpread::Row> rows(n);
  for (PlotSpread::Row &row : rows) {
    row.row = r.u64();
    row.point = r.point();
  }
  for (std::size_t i = 1; i < n; i++)
    if (rows[i].row <= rows[i - 1].row) throw r.bad();
  return rows;
}

// The third look's plan: the residuals', the exact ones by row, and where
// each point falls.
struct shade_plan {
  std::string residuals;                                 // a residual plan's bytes
  std::vector<std::pair<std::uint64_t, double>> exact;  // in row order
  bool terminal = false;
  Panel main, res;
  TerminalGrid grid;

  std::string to_bytes() const {
    writer w(SHADE_PLAN_MARK);
    w.text(residuals);
    w.u64(exact.size());
    for (const auto &e : exact) {
      w.u64(e.first);
      w.f64(e.second);
    }
    w.u64(terminal);
    for (const Panel *p : {&main, &res})
      for (double v : {p->left, p->top, p->right, p->bottom, p->x_lo, p->x_hi, p->y_lo, p->y_hi}) w.f64(v);
    w.u64(static_cast<std::uint64_t>(grid.cols));
    w.u64(static_cast<std::uint64_t>(grid.main_rows));
    w.u64(static_cast<std::uint64_t>(grid.res_rows));
    return w.out;
  }
  static shade_plan from_bytes(std::string_view bytes) {
    reader r(bytes, SHADE_PLAN_MARK, "a picture's shading plan");
    shade_plan p;
    p.residuals = std::string(r.text());
    const std::size_t n = r.count(16);
    for (std::size_t i = 0; i < n; i++) {
      const std::uint64_t row = r.u64();
      p.exact.emplace_back(row, r.f64());
      if (i > 0 && row <= p.exact[i - 1].first) throw r.bad();
    }
    p.terminal = r.u64() != 0;
    for (Panel *q : {&p.main, &p.res})
      for (double *v : {&q->left, &q->top, &q->right, &q->bottom, &q->x_lo, &q->x_hi, &q->y_lo, &q->y_hi}) *v = r.f64();
    // a terminal's cells are a few thousand, and a file's pixels are
    // the picture's
    const std::uint64_t cols = r.u64(), main_rows = r.u64(), res_rows = r.u64();
    if (cols > 100000 || main_rows > 100000 || res_rows > 100000 || cols * (main_rows + res_rows) > (1u << 24))
      throw r.bad();
    p.grid = {static_cast<int>(cols), static_cast<int>(main_rows), static_cast<int>(res_rows)};
    for (const Panel *q : {&p.main, &p.res})
      if (!(q->left >= -1 && q->top >= -1 && q->right <= 20000 && q->bottom <= 20000 && q->left <= q->right &&
            q->top <= q->bottom))
        throw r.bad();
    r.end();
    return p;
  }

  PlotShades empty_shades() const {
    PlotShades s;
    if (terminal) return s;
    s.main = s.main_dropped = PlotCounts::of(main);
    s.residuals = s.residuals_dropped = PlotCounts::of(res);
    return s;
  }

  void add(PlotShades *s, const PlotPoint &q) const {
    if (terminal) {
      const std::uint32_t c = q.dropped ? TERMINAL_CROSS : TERMINAL_BULLET;
      const int col = terminal_cell(terminal_place(q.x, main.x_lo, main.x_hi, grid.cols));
      if (col < 0 || col >= grid.cols) return;
      auto mark = [&](std::vector<std::uint32_t> &cells, int rows, double v, const Panel &p) {
        const int row = terminal_cell(rows - 1 - terminal_place(v, p.y_lo, p.y_hi, rows));
        if (row < 0 || row >= rows) return;
        if (cells.empty()) cells.assign(static_cast<std::size_t>(grid.cols) * static_cast<std::size_t>(rows), 0);
        cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(grid.cols) + static_cast<std::size_t>(col)] = c;
      };
      mark(s->top, grid.main_rows, q.y, main);
      mark(s->bottom, grid.res_rows, q.residual, res);
      return;
    }
    PlotCounts *where[2];
    long at[2];
    places(s, q, where, at);
    for (int i = 0; i < 2; i++)
      if (at[i] >= 0) where[i]->bump(at[i]);
  }

  // In a file's picture, the two counts a point goes to (its panel's and
  // its residual's, apart for weight 0) and its places in them (-1: none).
  void places(PlotShades *s, const PlotPoint &q, PlotCounts **where, long *at) const {
    const double x = main.px(q.x);
    where[0] = q.dropped ? &s->main_dropped : &s->main;
    where[1] = q.dropped ? &s->residuals_dropped : &s->residuals;
    at[0] = where[0]->slot(x, main.py(q.y));
    at[1] = where[1]->slot(x, res.py(q.residual));
  }

  // Points [from, to), as add would take them one by one. In a file's
  // picture a block's places are found before any is counted: the counts,
  // a picture's worth on each core, miss the caches at almost every
  // point, and so a block's misses are on their way together rather than
  // one after another.
  void add_all(PlotShades *s, const std::vector<PlotPoint> &pts, std::size_t from, std::size_t to) const {
    if (terminal) {
      for (std::size_t k = from; k < to; k++) add(s, pts[k]);
      return;
    }
    constexpr std::size_t BLOCK = 64;
    PlotCounts *where[2 * BLOCK];
    long at[2 * BLOCK];
    for (std::size_t k = from; k < to; k += BLOCK) {
      const std::size_t count = std::min(BLOCK, to - k);
      for (std::size_t j = 0; j < count; j++) places(s, pts[k + j], where + 2 * j, at + 2 * j);
      for (std::size_t j = 0; j < 2 * count; j++)
        if (at[j] >= 0) where[j]->bump(at[j]);
    }
  }

  // The points [from, to) of a block whose first is first_row, their
  // residuals as the plan's, into *s.
  void shade_in(const polyfit::Result &fit, const residual_plan &rp, std::vector<PlotPoint> &pts, std::size_t from,
                std::size_t to, std::uint64_t first_row, PlotShades *s) const {
    residuals_in(fit, rp, pts, from, to);
    auto e = std::lower_bound(exact.begin(), exact.end(), std::make_pair(first_row + from, -HUGE_VAL));
    for (std::size_t k = from; k < to; k++) {
      PlotPoint &q = pts[k];
      if (e != exact.end() && e->first == first_row + k) q.residual = (e++)->second;
      add(s, q);
    }
  }
};

void check_counts(const PlotCounts &c, reader &r) {
  if (!c.count.empty() && c.count.size() != static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height))
    throw r.bad();
}

}  // namespace

std::vector<PlotPoint> plot_points(const polyfit::Data &data, unsigned threads, PlotSpan *span) {
  // (the pages of a million points first touched on every core: a fault
  // each, which in one thread took as long as reading the values)
  static_assert(std::is_trivially_copyable_v<PlotPoint>, "points are bytes before they are made");
  std::vector<PlotPoint> points;
  const std::size_t n = data.size(), pieces = pieces_for(n, threads);
  points.reserve(n);
  split_rows(n, pieces, [&](std::size_t, std::size_t from, std::size_t to) {
    std::memset(static_cast<void *>(points.data() + from), 0, (to - from) * sizeof(PlotPoint));
  });
  points.resize(n);
  const bool weighted = data.weighted();
  std::vector<PlotSpan> spans(pieces);
  // the double nearest each value (Data::nearest without a text where one
  // rounding gives it), on every core, a block of rows a call
  split_rows(n, pieces, [&](std::size_t i, std::size_t from, std::size_t to) {
    constexpr std::size_t BLOCK = 512;
    double x[BLOCK], y[BLOCK], w[BLOCK];
    PlotSpan &s = spans[i];
    for (std::size_t k = from; k < to; k += BLOCK) {
      const std::size_t m = std::min(BLOCK, to - k);
      data.nearest(0, k, m, x);
      data.nearest(1, k, m, y);
      if (weighted) data.nearest(2, k, m, w);
      for (std::size_t j = 0; j < m; j++) {
        PlotPoint &p = points[k + j];
        p.x = x[j];
        p.y = y[j];
        // (a weight too small for a double is not 0)
        p.dropped = weighted && w[j] == 0 && data.text(2, k + j) == "0";
        seen(&s, p);
      }
    }
  });
  if (span != nullptr) {
    *span = PlotSpan();
    for (const PlotSpan &s : spans) span->take(s);
  }
  return points;
}

// ---- the first look

void PlotSpan::see(const PlotPoint &p, bool keep) {
  seen(this, p);
  if (keep && kept.size() < PLOT_DOTS_AT_MOST) kept.push_back(p);
}

void PlotSpan::take(const PlotSpan &later) {
  points += later.points;
  dropped += later.dropped;
  lo = std::min(lo, later.lo);
  hi = std::max(hi, later.hi);
  for (const PlotPoint &p : later.kept)
    if (kept.size() < PLOT_DOTS_AT_MOST) kept.push_back(p);
}

std::string PlotSpan::to_bytes() const {
  writer w(SPAN_MARK);
  w.u64(points);
  w.u64(dropped);
  w.f64(lo);
  w.f64(hi);
  w.u64(kept.size());
  for (const PlotPoint &p : kept) w.point(p);
  return w.out;
}

PlotSpan PlotSpan::from_bytes(std::string_view bytes) {
  reader r(bytes, SPAN_MARK, "a picture's span");
  PlotSpan s;
  s.points = r.u64();
  s.dropped = r.u64();
  s.lo = r.f64();
  s.hi = r.f64();
  const std::size_t n = r.count(32);
  if (n > PLOT_DOTS_AT_MOST || s.dropped > s.points || n > s.points) throw r.bad();
  for (std::size_t i = 0; i < n; i++) s.kept.push_back(r.point());
  r.end();
  return s;
}

// ---- the frame

namespace {

// The level as a percentage: 0.95 as 95, 0.999 as 99.9.
std::string percent(const std::string &level) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", std::strtod(level.c_str(), nullptr) * 100);
  return buf;
}

double value_or_nan(const polyfit::Figure &f) { return f.available() ? f.value() : NAN; }

}  // namespace

// The bands at a few hundred x across the picture: each x is a fit's worth
// of exact work (its t, its standard error), and a few hundred are already
// finer than the band's curvature shows on any panel. The x are round
// decimals, whole multiples of a step of 1, 2 or 5 times a power of ten,
// one past each end: the exact work on a short decimal is a fraction of
// that on a double's seventeen digits (a quarter at degree 100). None where
// the fit cannot give them, or where they would take more than it allows.
PlotBands plot_bands(const polyfit::Result &fit, double lo, double hi, unsigned threads) {
  constexpr int SAMPLES = 300;
  PlotBands b;
  b.level = percent(fit.level);
  const double raw = (hi - lo) / SAMPLES;
  if (!(raw > 0) || !std::isfinite(raw)) return b;
  int exponent = static_cast<int>(std::floor(std::log10(raw)));
  const double fraction = raw / std::pow(10.0, exponent);
  long long lead = fraction < 1.5 ? 1 : fraction < 3 ? 2 : fraction < 7 ? 5 : 10;
  if (lead == 10) {
    lead = 1;
    exponent++;
  }
  const double step = static_cast<double>(lead) * std::pow(10.0, exponent);
  // (padded_range leaves no range narrower than 1e-9 of its distance from
  // 0: k stays well inside a long long)
  if (!(std::fabs(lo / step) < 1e15 && std::fabs(hi / step) < 1e15)) return b;
  const long long first = static_cast<long long>(std::floor(lo / step)),
                  last = static_cast<long long>(std::ceil(hi / step));
  std::vector<std::string> texts;
  for (long long k = first; k <= last && texts.size() < static_cast<std::size_t>(4 * SAMPLES); k++) {
    texts.push_back(std::to_string(k * lead) + "e" + std::to_string(exponent));
    b.x.push_back(std::strtod(texts.back().c_str(), nullptr));
  }
  // Each prediction is a fit's of its own from the sums, its figures
  // decided where it is made: a few parts of them on threads of their own.
  const std::size_t n = texts.size();
  const auto parts = static_cast<unsigned>(std::max<std::size_t>(
      1, std::min<std::size_t>({8, n / 32, static_cast<std::size_t>(threads_or_cores(threads))})));
  std::vector<double> ends(4 * n, NAN);
  std::atomic<bool> stop{false}, unmade{false};
  run_parts(parts, stop, [&](unsigned t) {
    struct cleanup {
      ~cleanup() { polyfit::release_thread_caches(); }
    } at_end;
    const std::size_t from = n * t / parts, to = n * (t + 1) / parts;
    std::vector<polyfit::Prediction> at;
    try {
      at = fit.predict(std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(from),
                                                texts.begin() + static_cast<std::ptrdiff_t>(to)));
    } catch (const polyfit::Error &) {
      at.clear();
    }
    if (at.size() != to - from) {
      unmade = true;
      return;
    }
    for (std::size_t k = 0; k < at.size(); k++) {
      double *e = &ends[4 * (from + k)];
      e[0] = value_or_nan(at[k].confidence_lower);
      e[1] = value_or_nan(at[k].confidence_upper);
      e[2] = value_or_nan(at[k].lower);
      e[3] = value_or_nan(at[k].upper);
    }
  });
  if (unmade) return PlotBands{{}, {}, {}, {}, {}, b.level};
  for (std::size_t k = 0; k < n; k++) {
    b.mean_lo.push_back(ends[4 * k]);
    b.mean_hi.push_back(ends[4 * k + 1]);
    b.new_lo.push_back(ends[4 * k + 2]);
    b.new_hi.push_back(ends[4 * k + 3]);
  }
  return b;
}

namespace {

// The marks at --eval and the x range drawn: that of the fitted points and
// of the marks, and a little more.
void frame_range(const polyfit::Result &fit, const PlotSpan &span, PlotData *d) {
  for (const polyfit::Prediction &p : fit.predictions) {
    const double x = std::strtod(p.x.c_str(), nullptr), y = value_or_nan(p.fitted);
    if (std::isfinite(x) && std::isfinite(y)) d->marks.push_back({x, y});
  }
  std::vector<PlotPoint> ends;
  if (span.lo <= span.hi) ends = {PlotPoint{span.lo, 0, 0, false}, PlotPoint{span.hi, 0, 0, false}};
  plot_x_range(ends, d->marks, &d->x_lo, &d->x_hi);
}

}  // namespace

void plot_frame_range(const polyfit::Result &fit, const PlotSpan &span, double *lo, double *hi) {
  PlotData d;
  frame_range(fit, span, &d);
  *lo = d.x_lo;
  *hi = d.x_hi;
}

namespace {

// The frame but its bands: the marks, the x range and the curve.
PlotData curve_frame(const polyfit::Result &fit, const PlotSpan &span) {
  PlotData d;
  frame_range(fit, span, &d);
  constexpr int SAMPLES = 1200;
  for (int i = 0; i < SAMPLES; i++) d.curve_x.push_back(d.x_lo + (d.x_hi - d.x_lo) * i / (SAMPLES - 1));
  d.curve_y = fit.curve(d.curve_x);
  return d;
}

}  // namespace

PlotData plot_frame(const polyfit::Result &fit, const PlotSpan &span, PlotBands bands) {
  PlotData d = curve_frame(fit, span);
  d.bands = std::move(bands);
  return d;
}

PlotData plot_frame(const polyfit::Result &fit, const PlotSpan &span) {
  PlotData d = curve_frame(fit, span);
  d.bands = plot_bands(fit, d.x_lo, d.x_hi);
  return d;
}

std::string plot_residual_plan(const polyfit::Result &fit, const PlotSpan &span, const PlotData &frame) {
  residual_plan p;
  p.x_lo = frame.x_lo;
  p.x_hi = frame.x_hi;
  p.lo = span.lo;
  p.hi = span.hi;
  p.all_exact = !(span.lo <= span.hi);
  if (!p.all_exact) {
    // the second kind's Chebyshev points, lo and hi among them; their
    // weights alternate in sign, halved at the two ends
    const double lo = span.lo, hi = span.hi;
    const std::size_t nodes = lo == hi ? 1 : static_cast<std::size_t>(std::max(fit.degree, 0)) + 2;
    p.node_x.resize(nodes);
    p.weight.resize(nodes);
    for (std::size_t j = 0; j < nodes; j++) {
      const double c = nodes == 1 ? 1 : std::cos(M_PI * static_cast<double>(j) / static_cast<double>(nodes - 1));
      p.node_x[j] = j == 0 ? hi : j + 1 == nodes ? lo : (lo + hi) / 2 + (hi - lo) / 2 * c;
      p.weight[j] = (j % 2 == 0 ? 1.0 : -1.0) * (j == 0 || j + 1 == nodes ? 0.5 : 1.0);
    }
    p.node_p = fit.curve(p.node_x);
    p.usable = true;
    for (double v : p.node_p) p.usable = p.usable && std::isfinite(v);
  }
  return p.to_bytes();
}

// ---- the second look

void PlotSpread::see(const PlotPoint &p, std::uint64_t row, double x_lo, double x_hi) {
  if (!p.dropped || (p.x >= x_lo && p.x <= x_hi)) span_of(p.y, &y_lo, &y_hi);
  if (p.dropped && first_dropped.size() <= PLOT_RINGS_AT_MOST) first_dropped.push_back({row, p});
  if (!std::isfinite(p.residual)) return;
  std::vector<Row> &pool = p.dropped ? dropped : fitted;
  double &floor = p.dropped ? dropped_floor : fitted_floor;
  // (rows out of order void the floors: ties go to the earlier row)
  if (row < last_row) fitted_floor = dropped_floor = -1;
  last_row = row;
  if (std::fabs(p.residual) <= floor) return;
  pool.push_back({row, p});
  // kept to the pool's size now and then, not at every point
  if (pool.size() >= 8 * POOL) {
    keep_largest(&pool, POOL);
    floor = HUGE_VAL;
    for (const Row &r : pool) floor = std::min(floor, std::fabs(r.point.residual));
  }
}

void PlotSpread::take(const PlotSpread &later) {
  fitted_floor = dropped_floor = -1;
  y_lo = std::min(y_lo, later.y_lo);
  y_hi = std::max(y_hi, later.y_hi);
  for (const Row &r : later.first_dropped)
    if (first_dropped.size() <= PLOT_RINGS_AT_MOST) first_dropped.push_back(r);
  fitted.insert(fitted.end(), later.fitted.begin(), later.fitted.end());
  dropped.insert(dropped.end(), later.dropped.begin(), later.dropped.end());
  keep_largest(&fitted, POOL);
  keep_largest(&dropped, POOL);
}

std::string PlotSpread::to_bytes() const {
  PlotSpread s = *this;
  keep_largest(&s.fitted, POOL);
  keep_largest(&s.dropped, POOL);
  writer w(SPREAD_MARK);
  w.f64(y_lo);
  w.f64(y_hi);
  write_rows(w, s.fitted);
  write_rows(w, s.dropped);
  write_rows(w, s.first_dropped);
  return w.out;
}

PlotSpread PlotSpread::from_bytes(std::string_view bytes) {
  reader r(bytes, SPREAD_MARK, "a picture's spread");
  PlotSpread s;
  s.y_lo = r.f64();
  s.y_hi = r.f64();
  s.fitted = read_rows(r, POOL);
  s.dropped = read_rows(r, POOL);
  s.first_dropped = read_rows(r, PLOT_RINGS_AT_MOST + 1);
  r.end();
  return s;
}

void plot_residuals(const polyfit::Result &fit, std::string_view plan, std::vector<PlotPoint> *points,
                    PlotLanes lanes) {
  residuals_in(fit, residual_plan::from_bytes(plan), *points, 0, points->size(), lanes);
}

PlotSpread plot_spread(const polyfit::Result &fit, std::string_view plan, const polyfit::Data &rows,
                       std::uint64_t first_row) {
  const residual_plan p = residual_plan::from_bytes(plan);
  std::vector<PlotPoint> points = plot_points(rows, 1);
  residuals_in(fit, p, points, 0, points.size());
  PlotSpread s;
  for (std::size_t k = 0; k < points.size(); k++) s.see(points[k], first_row + k, p.x_lo, p.x_hi);
  keep_largest(&s.fitted, POOL);
  keep_largest(&s.dropped, POOL);
  return s;
}

PlotSettled plot_settle(const polyfit::Result &fit, const PlotSpan &span, const PlotSpread &spread) {
  PlotSettled out;
  auto crowd = std::make_shared<PlotCrowd>();
  crowd->x_min = span.lo;
  crowd->x_max = span.hi;
  crowd->y_lo = spread.y_lo;
  crowd->y_hi = spread.y_hi;
  crowd->any_dropped = span.dropped > 0;
  crowd->dropped_shaded = span.dropped > PLOT_RINGS_AT_MOST;
  // The largest of each kind made exact; the rest of the pool, those the
  // exact ones may give way to, stay as the nodes gave them.
  std::vector<PlotSpread::Row> fitted = spread.fitted, dropped = spread.dropped;
  auto exactly = [&](std::vector<PlotSpread::Row> *pool) {
    std::vector<PlotSpread::Row> top = *pool;
    keep_largest(&top, PLOT_OUTLIERS);
    std::vector<double> xs;
    for (const PlotSpread::Row &r : top) xs.push_back(r.point.x);
    const std::vector<double> p = fit.curve(xs);
    std::size_t i = 0;
    for (PlotSpread::Row &r : *pool)
      if (i < top.size() && r.row == top[i].row) {
        r.point.residual = r.point.y - p[i++];
        out.exact.emplace_back(r.row, r.point.residual);
      }
  };
  keep_largest(&fitted, POOL);
  keep_largest(&dropped, POOL);
  exactly(&fitted);
  exactly(&dropped);
  std::sort(out.exact.begin(), out.exact.end());
  for (const PlotSpread::Row &r : fitted)
    if (std::isfinite(r.point.residual)) crowd->r_most = std::max(crowd->r_most, std::fabs(r.point.residual));
  // the dots over the shade: the largest residuals once exact, then the
  // points of weight 0 as rings, or the largest of them past a shade's worth
  std::vector<PlotSpread::Row> over = fitted;
  keep_largest(&over, PLOT_OUTLIERS);
  for (const PlotSpread::Row &r : over) crowd->over.push_back(r.point);
  if (crowd->dropped_shaded) {
    keep_largest(&dropped, PLOT_OUTLIERS);
    for (const PlotSpread::Row &r : dropped) crowd->over.push_back(r.point);
  } else {
    auto e = out.exact.begin();
    for (const PlotSpread::Row &r : spread.first_dropped) {
      PlotPoint q = r.point;
      e = std::lower_bound(e, out.exact.end(), std::make_pair(r.row, -HUGE_VAL));
      if (e != out.exact.end() && e->first == r.row) q.residual = e->second;
      crowd->over.push_back(q);
    }
  }
  out.crowd = crowd;
  return out;
}

std::string plot_shade_plan(std::string_view residuals, const PlotData &frame, const PlotSettled &settled,
                            bool terminal, int columns, int rows) {
  shade_plan p;
  p.residuals = std::string(residuals);
  p.exact = settled.exact;
  p.terminal = terminal;
  const Layout l = terminal ? terminal_layout(frame) : lay_out(frame, PLOT_WIDTH, PLOT_HEIGHT);
  p.main = l.main;
  p.res = l.residuals;
  if (terminal) p.grid = terminal_grid(frame, l, columns, rows);
  return p.to_bytes();
}

std::string plot_shade_plan_of(const polyfit::Result &fit, const PlotSpan &span, std::string_view residuals,
                               std::string_view spread, bool terminal, int columns, int rows) {
  PlotData frame = plot_frame(fit, span);
  const PlotSettled settled = plot_settle(fit, span, PlotSpread::from_bytes(spread));
  frame.crowd = settled.crowd;
  return plot_shade_plan(residuals, frame, settled, terminal, columns, rows);
}

// ---- the third look

void PlotShades::take(const PlotShades &later) {
  // (shades of another plan, from bytes, would be counted out of their cells)
  const auto fits = [](const PlotCounts &a, const PlotCounts &b) {
    return a.count.empty() || b.count.empty() || a.count.size() == b.count.size();
  };
  const auto cells = [](const std::vector<std::uint32_t> &a, const std::vector<std::uint32_t> &b) {
    return a.empty() || b.empty() || a.size() == b.size();
  };
  if (!fits(main, later.main) || !fits(main_dropped, later.main_dropped) || !fits(residuals, later.residuals) ||
      !fits(residuals_dropped, later.residuals_dropped) || !cells(top, later.top) || !cells(bottom, later.bottom))
    throw polyfit::Error(polyfit::ErrorCode::BadInput, "shades of pictures of two sizes");
  main.take(later.main);
  main_dropped.take(later.main_dropped);
  residuals.take(later.residuals);
  residuals_dropped.take(later.residuals_dropped);
  // a later point's mark over an earlier's, as they are drawn in order
  for (auto [mine, theirs] : {std::make_pair(&top, &later.top), std::make_pair(&bottom, &later.bottom)}) {
    if (theirs->empty()) continue;
    if (mine->empty()) {
      *mine = *theirs;
      continue;
    }
    for (std::size_t i = 0; i < mine->size() && i < theirs->size(); i++)
      if ((*theirs)[i] != 0) (*mine)[i] = (*theirs)[i];
  }
}

std::string PlotShades::to_bytes() const {
  writer w(SHADES_MARK);
  for (const PlotCounts *c : {&main, &main_dropped, &residuals, &residuals_dropped}) {
    w.u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(c->left)));
    w.u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(c->top)));
    w.u64(static_cast<std::uint64_t>(c->width));
    w.u64(static_cast<std::uint64_t>(c->height));
    w.words(c->count);
  }
  w.words(top);
  w.words(bottom);
  return w.out;
}

PlotShades PlotShades::from_bytes(std::string_view bytes) {
  reader r(bytes, SHADES_MARK, "a picture's shades");
  PlotShades s;
  for (PlotCounts *c : {&s.main, &s.main_dropped, &s.residuals, &s.residuals_dropped}) {
    const auto left = static_cast<std::int64_t>(r.u64()), top = static_cast<std::int64_t>(r.u64());
    const std::uint64_t width = r.u64(), height = r.u64();
    if (left < -100 || left > 20000 || top < -100 || top > 20000 || width > 20000 || height > 20000) throw r.bad();
    c->left = static_cast<int>(left);
    c->top = static_cast<int>(top);
    c->width = static_cast<int>(width);
    c->height = static_cast<int>(height);
    c->count = r.words();
    check_counts(*c, r);
  }
  s.top = r.words();
  s.bottom = r.words();
  r.end();
  return s;
}

PlotShades plot_shades(const polyfit::Result &fit, std::string_view plan, const polyfit::Data &rows,
                       std::uint64_t first_row) {
  const shade_plan p = shade_plan::from_bytes(plan);
  const residual_plan rp = residual_plan::from_bytes(p.residuals);
  std::vector<PlotPoint> points = plot_points(rows, 1);
  PlotShades s = p.empty_shades();
  p.shade_in(fit, rp, points, 0, points.size(), first_row, &s);
  return s;
}

namespace {

// A merged shade in place in the crowd, checked against the plan's
// geometry: the same cells, of the same size.
bool put_shades(const shade_plan &plan, PlotShades s, PlotCrowd *crowd, std::string *why) {
  const PlotShades want = plan.empty_shades();
  auto same = [](const PlotCounts &a, const PlotCounts &b) {
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
  };
  auto cells = [](const std::vector<std::uint32_t> &v, std::size_t n) { return v.empty() || v.size() == n; };
  const auto cols = static_cast<std::size_t>(plan.grid.cols);
  if (!same(s.main, want.main) || !same(s.main_dropped, want.main_dropped) || !same(s.residuals, want.residuals) ||
      !same(s.residuals_dropped, want.residuals_dropped) ||
      !cells(s.top, cols * static_cast<std::size_t>(plan.grid.main_rows)) ||
      !cells(s.bottom, cols * static_cast<std::size_t>(plan.grid.res_rows))) {
    *why = "its shades are not of the picture's panels";
    return false;
  }
  crowd->main = std::move(s.main);
  crowd->main_dropped = std::move(s.main_dropped);
  crowd->residuals = std::move(s.residuals);
  crowd->residuals_dropped = std::move(s.residuals_dropped);
  crowd->top = std::move(s.top);
  crowd->bottom = std::move(s.bottom);
  return true;
}

}  // namespace

namespace {

// plot_crowd_here's, the frame's x range given: the residual plan needs no
// more of it.
void crowd_here(const polyfit::Result &fit, std::vector<PlotPoint> *points, const PlotSpan &span,
                const PlotData &range, const std::function<PlotData *()> &frame_made, bool terminal, int columns,
                int rows, unsigned threads) {
  std::vector<PlotPoint> &pts = *points;
  const std::string rp_bytes = plot_residual_plan(fit, span, range);
  const residual_plan rp = residual_plan::from_bytes(rp_bytes);
  const std::size_t n = pts.size(), pieces = pieces_for(n, threads);
  // each piece of the rows a block of its own, merged in their order: its
  // residuals by the nodes on a thread of its own, those to be had exactly
  // here, then its look at them
  std::vector<std::vector<std::size_t>> rest(pieces);
  split_rows(n, pieces, [&](std::size_t i, std::size_t from, std::size_t to) {
    by_nodes_in(rp, pts, from, to, &rest[i]);
  });
  for (std::size_t i = 1; i < pieces; i++) rest[0].insert(rest[0].end(), rest[i].begin(), rest[i].end());
  exact_in(fit, pts, rest[0]);
  std::vector<PlotSpread> spread(pieces);
  split_rows(n, pieces, [&](std::size_t i, std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; k++) spread[i].see(pts[k], k, rp.x_lo, rp.x_hi);
  });
  for (std::size_t i = 1; i < pieces; i++) spread[0].take(spread[i]);
  const PlotSettled settled = plot_settle(fit, span, spread[0]);
  PlotData *frame = frame_made();
  frame->crowd = settled.crowd;
  const shade_plan sp = shade_plan::from_bytes(plot_shade_plan(rp_bytes, *frame, settled, terminal, columns, rows));
  for (const auto &e : settled.exact) pts[e.first].residual = e.second;
  // The points binned in pieces on a few cores, each into shades of its
  // own, summed after: one core takes longer at this pass of scattered
  // increments than at drawing the shades, and each piece's shades are a
  // picture's worth of counts.
  const std::size_t binned = std::min<std::size_t>(
      std::min<std::size_t>(8, static_cast<std::size_t>(threads_or_cores(threads))),
      std::max<std::size_t>(1, n >> 16));
  std::vector<PlotShades> shades(binned, sp.empty_shades());
  split_rows(n, binned, [&](std::size_t i, std::size_t from, std::size_t to) {
    sp.add_all(&shades[i], pts, from, to);
  });
  for (std::size_t i = 1; i < binned; i++) shades[0].take(shades[i]);
  std::string unused;
  put_shades(sp, std::move(shades[0]), settled.crowd.get(), &unused);
}

}  // namespace

void plot_crowd_here(const polyfit::Result &fit, std::vector<PlotPoint> *points, const PlotSpan &span, PlotData *frame,
                     bool terminal, int columns, int rows, unsigned threads) {
  crowd_here(fit, points, span, *frame, [frame] { return frame; }, terminal, columns, rows, threads);
}

void plot_crowd_here(const polyfit::Result &fit, std::vector<PlotPoint> *points, const PlotSpan &span,
                     const std::function<PlotData *()> &frame, bool terminal, int columns, int rows,
                     unsigned threads) {
  PlotData range;
  plot_frame_range(fit, span, &range.x_lo, &range.x_hi);
  crowd_here(fit, points, span, range, frame, terminal, columns, rows, threads);
}

bool plot_crowd_of_looks(const polyfit::Result &fit, const PlotSpan &span, std::string_view residuals,
                         std::string_view spread, std::string_view shading, std::string_view shades, PlotData *frame,
                         bool terminal, int columns, int rows, std::string *why) {
  try {
    if (plot_residual_plan(fit, span, *frame) != residuals) {
      *why = "its residual plan is not the picture's";
      return false;
    }
    const PlotSettled settled = plot_settle(fit, span, PlotSpread::from_bytes(spread));
    frame->crowd = settled.crowd;
    if (plot_shade_plan(residuals, *frame, settled, terminal, columns, rows) != shading) {
      *why = "its shading plan is not the picture's";
      return false;
    }
    return put_shades(shade_plan::from_bytes(shading), PlotShades::from_bytes(shades), settled.crowd.get(), why);
  } catch (const polyfit::Error &e) {
    *why = e.message();
    return false;
  }
}
