#include <algorithm>
#include <cmath>

#include "plot/plot.h"

namespace {

constexpr double MARGIN = 0.05;  // of a range, each side

void span(double v, double *lo, double *hi) {
  if (!std::isfinite(v)) return;
  *lo = std::min(*lo, v);
  *hi = std::max(*hi, v);
}

}  // namespace

void plot_x_range(const std::vector<PlotPoint> &points, double *lo, double *hi) {
  *lo = HUGE_VAL;
  *hi = -HUGE_VAL;
  for (const PlotPoint &p : points)
    if (!p.dropped) span(p.x, lo, hi);
  if (*lo > *hi) *lo = *hi = 0;
  padded_range(lo, hi, MARGIN);
}

Layout lay_out(const PlotData &d, double width, double height) {
  Layout l;
  l.width = width;
  l.height = height;
  // Room for the title above, the y labels at the left and the x labels
  // and the axis name below; a gap between the panels.
  const double left = 0.11 * width, right = width - 0.03 * width;
  const double top = 0.08 * height, bottom = height - 0.10 * height, gap = 0.05 * height;
  const double split = top + (bottom - top - gap) * 0.72;
  double xmin = HUGE_VAL, xmax = -HUGE_VAL, ylo = HUGE_VAL, yhi = -HUGE_VAL, rmax = 0;
  for (const PlotPoint &p : d.points)
    if (!p.dropped) {
      span(p.x, &xmin, &xmax);
      span(p.y, &ylo, &yhi);
      if (std::isfinite(p.residual)) rmax = std::max(rmax, std::fabs(p.residual));
    }
  for (std::size_t i = 0; i < d.curve_x.size(); i++)
    if (d.curve_x[i] >= xmin && d.curve_x[i] <= xmax) span(d.curve_y[i], &ylo, &yhi);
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
