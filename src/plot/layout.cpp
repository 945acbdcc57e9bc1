#include <algorithm>
#include <cmath>
#include <utility>

#include "plot/plot.h"

namespace {

constexpr double MARGIN = 0.05;  // of a range, each side

void span(double v, double *lo, double *hi) {
  if (!std::isfinite(v)) return;
  *lo = std::min(*lo, v);
  *hi = std::max(*hi, v);
}

}  // namespace

bool PlotBands::has_mean() const {
  for (std::size_t i = 0; i < x.size(); i++)
    if (std::isfinite(mean_lo[i]) && std::isfinite(mean_hi[i])) return true;
  return false;
}

bool PlotBands::has_new() const {
  for (std::size_t i = 0; i < x.size(); i++)
    if (std::isfinite(new_lo[i]) || std::isfinite(new_hi[i])) return true;
  return false;
}

std::string title_line(const PlotTitle &t, const std::function<bool(const std::string &)> &fits) {
  auto line = [&](std::size_t head, std::size_t tail) {
    std::string s = "y =";
    for (std::size_t i = 0; i < t.terms.size(); i++) {
      if (i == head && head + tail < t.terms.size()) {
        s += " + \u2026";
        i = t.terms.size() - tail;
      }
      s += " " + t.terms[i];
    }
    return s + t.rest;
  };
  const std::size_t n = t.terms.size();
  std::string best = line(n, 0);
  // From every term down to the constant and the leading term alone: the
  // low terms read first, so they keep the extra one.
  for (std::size_t keep = n; !fits(best) && keep > 2;) {
    keep--;
    best = line((keep + 1) / 2, keep / 2);
  }
  if (!t.note.empty() && fits(best + "   " + t.note)) best += "   " + t.note;
  return best;
}

PlotCounts PlotCounts::of(const Panel &p) {
  PlotCounts c;
  c.left = static_cast<int>(std::floor(p.left)) - PLOT_SHADE_REACH;
  c.top = static_cast<int>(std::floor(p.top)) - PLOT_SHADE_REACH;
  c.width = static_cast<int>(std::ceil(p.right)) + PLOT_SHADE_REACH - c.left;
  c.height = static_cast<int>(std::ceil(p.bottom)) + PLOT_SHADE_REACH - c.top;
  return c;
}

void PlotCounts::take(const PlotCounts &other) {
  if (other.count.empty()) return;
  if (count.empty()) {
    count = other.count;
    return;
  }
  for (std::size_t i = 0; i < count.size(); i++) count[i] += other.count[i];
}

void plot_x_range(const std::vector<PlotPoint> &points, const std::vector<PlotMark> &marks, double *lo, double *hi) {
  *lo = HUGE_VAL;
  *hi = -HUGE_VAL;
  for (const PlotPoint &p : points)
    if (!p.dropped) span(p.x, lo, hi);
  for (const PlotMark &m : marks) span(m.x, lo, hi);
  if (*lo > *hi) *lo = *hi = 0;
  padded_range(lo, hi, MARGIN);
}

Layout lay_out(const PlotData &d, double width, double height) {
  Layout l;
  l.width = width;
  l.height = height;
  // Room for the title and its key above, the y labels at the left and
  // the x labels and the axis name below; a gap between the panels.
  const double left = 0.11 * width, right = width - 0.03 * width;
  const double top = 0.11 * height, bottom = height - 0.10 * height, gap = 0.05 * height;
  const double split = top + (bottom - top - gap) * 0.72;
  double xmin = HUGE_VAL, xmax = -HUGE_VAL, ylo = HUGE_VAL, yhi = -HUGE_VAL, rmax = 0;
  // A point left out of the fit is still one of the data: where it is in
  // the x drawn, it is seen too.
  if (d.crowd) {
    xmin = d.crowd->x_min;
    xmax = d.crowd->x_max;
    ylo = d.crowd->y_lo;
    yhi = d.crowd->y_hi;
    rmax = d.crowd->r_most;
  }
  for (const PlotPoint &p : d.points)
    if (!p.dropped) {
      span(p.x, &xmin, &xmax);
      span(p.y, &ylo, &yhi);
      if (std::isfinite(p.residual)) rmax = std::max(rmax, std::fabs(p.residual));
    } else if (p.x >= d.x_lo && p.x <= d.x_hi) {
      span(p.y, &ylo, &yhi);
    }
  for (const PlotMark &k : d.marks) span(k.y, &ylo, &yhi);
  for (std::size_t i = 0; i < d.curve_x.size(); i++)
    if (d.curve_x[i] >= xmin && d.curve_x[i] <= xmax) span(d.curve_y[i], &ylo, &yhi);
  // The bands, where they leave the rest, widen the range by no more than
  // its own height each side: with one or two degrees of freedom t is
  // large, and a band's edge running off the panel says as much as a
  // panel where the points are a thin line.
  if (ylo <= yhi) {
    const double reach = yhi - ylo;
    double blo = ylo, bhi = yhi;
    const PlotBands &b = d.bands;
    for (std::size_t i = 0; i < b.x.size(); i++)
      if (b.x[i] >= xmin && b.x[i] <= xmax)
        for (double v : {b.mean_lo[i], b.mean_hi[i], b.new_lo[i], b.new_hi[i]}) span(v, &blo, &bhi);
    ylo = std::max(blo, ylo - reach);
    yhi = std::min(bhi, yhi + reach);
  }
  if (ylo > yhi) ylo = yhi = 0;
  padded_range(&ylo, &yhi, MARGIN);
  double rlo = -rmax, rhi = rmax;
  padded_range(&rlo, &rhi, MARGIN);

  Panel &m = l.main;
  m.left = left;
  m.right = right;
  m.top = top;
  m.bottom = split;
  m.x_lo = d.x_lo;
  m.x_hi = d.x_hi;
  m.y_lo = ylo;
  m.y_hi = yhi;
  m.x_ticks = round_ticks(m.x_lo, m.x_hi, 7);
  m.y_ticks = round_ticks(m.y_lo, m.y_hi, 6);
  Panel &r = l.residuals;
  r = m;
  r.top = split + gap;
  r.bottom = bottom;
  r.y_lo = rlo;
  r.y_hi = rhi;
  r.y_ticks = round_ticks(rlo, rhi, 3);
  return l;
}

namespace {

bool chosen_before(const std::pair<double, std::size_t> &a, const std::pair<double, std::size_t> &b) {
  return a.first > b.first || (a.first == b.first && a.second < b.second);
}

}  // namespace

void LargestResiduals::see(double residual, std::size_t row) {
  if (most_ == 0 || !std::isfinite(residual)) return;
  const std::pair<double, std::size_t> e{std::fabs(residual), row};
  if (heap_.size() < most_) {
    heap_.push_back(e);
    std::push_heap(heap_.begin(), heap_.end(), chosen_before);
  } else if (chosen_before(e, heap_.front())) {
    std::pop_heap(heap_.begin(), heap_.end(), chosen_before);
    heap_.back() = e;
    std::push_heap(heap_.begin(), heap_.end(), chosen_before);
  }
}

void LargestResiduals::take(const LargestResiduals &other) {
  for (const auto &e : other.heap_) see(e.first, e.second);
}

std::vector<std::size_t> LargestResiduals::rows() const {
  std::vector<std::size_t> at;
  for (const auto &e : heap_) at.push_back(e.second);
  std::sort(at.begin(), at.end());
  return at;
}

std::vector<std::size_t> largest_residuals(const std::vector<PlotPoint> &points, bool dropped, std::size_t most) {
  LargestResiduals chosen(most);
  for (std::size_t k = 0; k < points.size(); k++)
    if (points[k].dropped == dropped) chosen.see(points[k].residual, k);
  return chosen.rows();
}

double terminal_place(double v, double lo, double hi, int n) { return (v - lo) / (hi - lo) * (n - 1); }

int terminal_cell(double v) { return static_cast<int>(std::max(-1e6, std::min(1e6, std::floor(v + 0.5)))); }

std::size_t terminal_label_margin(const Layout &l) {
  std::size_t margin = 0;
  for (const Panel *p : {&l.main, &l.residuals})
    for (const std::string &s : p->y_ticks.labels) margin = std::max(margin, s.size());
  return margin + 1;
}

std::vector<TerminalKey> terminal_key(const PlotData &d) {
  bool dropped = d.crowd && d.crowd->any_dropped;
  for (const PlotPoint &p : d.points) dropped = dropped || p.dropped;
  std::vector<TerminalKey> key;
  if (d.bands.has_mean()) key.push_back(TerminalKey::Mean);
  if (d.bands.has_new()) key.push_back(TerminalKey::New);
  if (!d.marks.empty()) key.push_back(TerminalKey::Marks);
  if (dropped) key.push_back(TerminalKey::Dropped);
  return key;
}

// The panels' ranges and ticks are those of a file; only the sizes differ.
Layout terminal_layout(const PlotData &d) { return lay_out(d, 1000, 1000); }

TerminalGrid terminal_grid(const PlotData &d, const Layout &terminal_layout, int columns, int rows) {
  columns = std::max(columns, 30);
  rows = std::max(rows, 12);
  TerminalGrid g;
  g.cols = columns - static_cast<int>(terminal_label_margin(terminal_layout)) - 1;
  // title, the gap, the rule, x labels, x name, and the key
  const int body = rows - 5 - (terminal_key(d).empty() ? 0 : 1);
  g.main_rows = std::max(4, body * 7 / 10);
  g.res_rows = std::max(2, body - g.main_rows);
  return g;
}
