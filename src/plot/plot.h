// Pictures of a fit: the points, the fitted curve across the data (and a
// little beyond) with its confidence and prediction bands and the x it was
// asked to predict at, and, beneath, a panel of the residuals; as a file
// (SVG, PNG or PDF, drawn with Cairo) or as text for a terminal (Unicode
// braille). This layer only draws: the values come from the fit.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plot/ticks.h"

// Up to this many points a picture draws each as a dot. Past it, a file's
// panels shade their pixels by how many dots would cover each (a million
// dots cost Cairo seconds and an SVG hundreds of megabytes), with dots
// over the shade for the PLOT_OUTLIERS points of the largest |residual|,
// which a shade alone would leave faint; points of weight 0 stay rings
// up to PLOT_RINGS_AT_MOST of them, and are shaded red past it, their
// largest residuals rings still. The terminal's cells hold any number.
constexpr std::size_t PLOT_DOTS_AT_MOST = 5000, PLOT_OUTLIERS = 100, PLOT_RINGS_AT_MOST = 1000;

// A file's picture: pixels for PNG, points (1/72 inch) for SVG and PDF.
constexpr double PLOT_WIDTH = 800, PLOT_HEIGHT = 600;

struct PlotPoint {
  double x = 0, y = 0;
  double residual = 0;   // y - p(x)
  bool dropped = false;  // weight 0: drawn apart, in the y range only where inside the x range
};

// Where the fit was asked to predict: p(x) there.
struct PlotMark {
  double x = 0, y = 0;
};

// The bands about p at the fit's level, sampled at x: the confidence band
// of the mean and the prediction band of a new observation. NaN where the
// fit cannot give an end (no degrees of freedom): no band there.
struct PlotBands {
  std::vector<double> x, mean_lo, mean_hi, new_lo, new_hi;
  std::string level;  // as a percentage, "95"
  // Whether either band has an end anywhere.
  bool has_mean() const;
  bool has_new() const;
};

// The title: p's terms in order ("1.234", "+ 5.678 x", "− 0.1234 x²"),
// drawn as "y = " and the terms, with the rest after them (",  R² = 0.9876");
// the terms in the middle give way to an ellipsis where the whole is too
// wide. A note (degree, N) goes beside it where there is room.
struct PlotTitle {
  std::vector<std::string> terms;
  std::string rest, note;
};

struct Panel;

// How many points fall in each pixel of a panel and of a margin round it
// (PLOT_SHADE_REACH wide), whose dots reach into the panel.
constexpr int PLOT_SHADE_REACH = 4;
struct PlotCounts {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint32_t> count;  // row by row; empty where no point fell
  static PlotCounts of(const Panel &p);
  // Where a point there (in the picture's units) is counted, or -1 where
  // it counts none; and the count there one more. Defined here: the
  // module reaches another file's function through its procedure table, a
  // call at every point of a million.
  long slot(double x, double y) const {
    const double u = x - left, v = y - top;
    if (!(u >= 0 && u < width && v >= 0 && v < height)) return -1;  // NaN too
    return static_cast<long>(static_cast<std::size_t>(v) * static_cast<std::size_t>(width) +
                             static_cast<std::size_t>(u));
  }
  void bump(long at) {
    // (the counts made at the first point: a shade of no points costs nothing)
    if (count.empty()) count.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    count[static_cast<std::size_t>(at)]++;
  }
  void take(const PlotCounts &other);
};

// Past PLOT_DOTS_AT_MOST points, what a picture draws of them, made of
// all the points: the ranges their panels take, the shades of their
// counts, and the points drawn over the shades, the largest residuals as
// dots and those of weight 0 as rings (as a shade of their own past
// PLOT_RINGS_AT_MOST of them, their largest residuals still rings).
struct PlotCrowd {
  double x_min = HUGE_VAL, x_max = -HUGE_VAL;  // of the points fitted
  double y_lo = HUGE_VAL, y_hi = -HUGE_VAL;    // of those fitted, and of weight 0 inside the x drawn
  double r_most = 0;                           // the largest finite |residual| of those fitted
  bool any_dropped = false, dropped_shaded = false;
  std::vector<PlotPoint> over;  // drawn over the shades, in this order
  PlotCounts main, main_dropped, residuals, residuals_dropped;  // of a file
  std::vector<std::uint32_t> top, bottom;  // of a terminal: each cell's mark, 0 for none
};

struct PlotData {
  std::vector<PlotPoint> points;
  std::shared_ptr<const PlotCrowd> crowd;  // in place of points, past PLOT_DOTS_AT_MOST of them
  std::vector<PlotMark> marks;
  PlotBands bands;
  std::vector<double> curve_x, curve_y;  // p sampled across [x_lo, x_hi]
  double x_lo = 0, x_hi = 1;             // the x range drawn
  std::string x_label = "x", y_label = "y";
  PlotTitle title;
  unsigned threads = 0;  // the most to draw with; 0: every core the process may use
};

// The title as one line: every term where fits(line) says it fits,
// otherwise the first and the last terms kept longest, with " + … "
// between; the note after it where that still fits.
std::string title_line(const PlotTitle &t, const std::function<bool(const std::string &)> &fits);

// The x range to draw in: that of the points of non-zero weight and of
// the marks, and a little more.
void plot_x_range(const std::vector<PlotPoint> &points, const std::vector<PlotMark> &marks, double *lo, double *hi);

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

// The two panels of a picture width x height in size: y from the points
// (of weight 0 too, inside the x drawn), the marks, and the curve and the
// bands over the fitted points' x; the residuals of non-zero weight about 0.
Layout lay_out(const PlotData &d, double width, double height);

// The points the dots over a shade are for: the `most` rows of the
// largest finite |residual| of those seen, ties to the earlier row, so
// that the same rows are chosen in whatever order or pieces they are seen.
class LargestResiduals {
 public:
  explicit LargestResiduals(std::size_t most) : most_(most) {}
  void see(double residual, std::size_t row);
  void take(const LargestResiduals &other);  // and the rows it saw
  std::vector<std::size_t> rows() const;     // in their order

 private:
  std::size_t most_;
  std::vector<std::pair<double, std::size_t>> heap_;  // the least chosen on top
};

// Of the points of weight 0 (dropped) or the others, the `most` of the
// largest finite |residual|, as indices into points, in their order.
std::vector<std::size_t> largest_residuals(const std::vector<PlotPoint> &points, bool dropped, std::size_t most);

// The picture as a file, its form from the name's ending (.svg, .png,
// .pdf); false with *why filled where it cannot be made.
bool draw_file(const PlotData &d, const std::string &path, Layout *layout, std::string *why);
// What drawing a PNG to path first costs made ahead, on any thread before
// draw_file: Cairo loaded, its font found and its glyphs' cache begun
// (about a tenth of a plot's time), which change no pixel. For the other
// forms, whose files number what Cairo made before them, only Cairo loaded
// and the fonts' configuration read.
void prepare_to_draw(const std::string &path);

// The picture in `columns` x `rows` characters, lines ended by '\n'.
std::string draw_terminal(const PlotData &d, int columns, int rows);

// A terminal's picture's panels in cells: columns wide, main_rows over
// res_rows. Each point's mark is in the cell of terminal_place of its
// values rounded by terminal_cell.
struct TerminalGrid {
  int cols = 0, main_rows = 0, res_rows = 0;
};
// The layout a terminal's picture is placed by, and its grid.
Layout terminal_layout(const PlotData &d);
TerminalGrid terminal_grid(const PlotData &d, const Layout &terminal_layout, int columns, int rows);
// What a terminal's picture's key tells, in its order: the bands, the
// marks at --eval, points of weight 0; the key's line only where any.
enum class TerminalKey { Mean, New, Marks, Dropped };
std::vector<TerminalKey> terminal_key(const PlotData &d);
std::size_t terminal_label_margin(const Layout &l);  // the y labels' width and a blank
double terminal_place(double v, double lo, double hi, int n);
int terminal_cell(double v);
constexpr std::uint32_t TERMINAL_BULLET = 0x2022, TERMINAL_CROSS = 0x00D7;
