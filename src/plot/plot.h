// Pictures of a fit: the points, the fitted curve across the data (and a
// little beyond) and, beneath, a panel of the residuals; as a file (SVG,
// PNG or PDF, drawn with Cairo) or as text for a terminal (Unicode
// braille). This layer only draws: the values come from the fit.
#pragma once

#include <string>
#include <vector>

#include "plot/ticks.h"

struct PlotPoint {
  double x = 0, y = 0;
  double residual = 0;   // y - p(x)
  bool dropped = false;  // weight 0: drawn apart, in no range
};

struct PlotData {
  std::vector<PlotPoint> points;
  std::vector<double> curve_x, curve_y;  // p sampled across [x_lo, x_hi]
  double x_lo = 0, x_hi = 1;             // the x range drawn
  std::string x_label = "x", y_label = "y", title;
};

// The x range to draw the points of non-zero weight in: theirs, and a
// little more.
void plot_x_range(const std::vector<PlotPoint> &points, double *lo, double *hi);

// Where a panel is, in the picture's units, and what it shows.
struct Panel {
  double left = 0, top = 0, right = 0, bottom = 0;
  double x_lo = 0, x_hi = 1, y_lo = 0, y_hi = 1;
  Ticks x_ticks, y_ticks;
  double px(double x) const { return left + (x - x_lo) / (x_hi - x_lo) * (right - left); }
  double py(double y) const { return bottom - (y - y_lo) / (y_hi - y_lo) * (bottom - top); }
};

struct Layout {
  double width = 0, height = 0;
  Panel main, residuals;
};

// The two panels of a picture width x height in size: y from the points of
// non-zero weight and the curve over their x, the residuals about 0.
Layout lay_out(const PlotData &d, double width, double height);

// The picture as a file, its form from the name's ending (.svg, .png,
// .pdf); false with *why filled where it cannot be made.
bool draw_file(const PlotData &d, const std::string &path, Layout *layout, std::string *why);

// The picture in `columns` x `rows` characters, lines ended by '\n'.
std::string draw_terminal(const PlotData &d, int columns, int rows);
