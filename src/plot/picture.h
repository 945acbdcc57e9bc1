// A fit's picture made from its points in blocks of rows, one after
// another: on the cores of one machine, or on the workers of a cluster,
// each block read and looked at apart and the blocks' findings merged in
// their order, so that the picture is the same to the byte however the
// rows are cut. Past PLOT_DOTS_AT_MOST points it takes three looks at the
// points: the x they span (a PlotSpan), then, by the residuals that span
// gives, the y they reach and the largest residuals (a PlotSpread), then,
// once the panels are laid out, how many fall in each pixel or cell (a
// PlotShades). What each look asks of the blocks is a plan, made from the
// fit and the looks before; plans, looks and their merges go as bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plot/plot.h"
#include "polyfit/polyfit.h"


// The first look: the x of the fitted points; with keep, up to
// PLOT_DOTS_AT_MOST of the points themselves (where all the points are
// so few, the picture is drawn of them).
struct PlotSpan {
  std::uint64_t points = 0, dropped = 0;
  double lo = HUGE_VAL, hi = -HUGE_VAL;  // of the finite x of the points fitted
  std::vector<PlotPoint> kept;

  void see(const PlotPoint &p, bool keep);
  void take(const PlotSpan &later);
  std::string to_bytes() const;
  static PlotSpan from_bytes(std::string_view bytes);  // polyfit::Error (BadInput) where they are not one
};

// The points of rows (their x, y, and weight 0 as dropped), on at most
// threads cores (0: every core the process may use); and their first look
// where span is given.
std::vector<PlotPoint> plot_points(const polyfit::Data &rows, unsigned threads = 0, PlotSpan *span = nullptr);

// The picture's frame: the marks at --eval, the x range drawn, the curve
// and the bands, made from the fit and the fitted points' x span alone.
PlotData plot_frame(const polyfit::Result &fit, const PlotSpan &span);
// Its parts: the x range it draws (deciding the fit's predictions); its
// bands over that range, from a fit of their own, so that another thread
// may make them while this one decides the fit's figures; and the frame
// with its bands given. The bands take at most `threads` threads (0:
// every core the process may use).
void plot_frame_range(const polyfit::Result &fit, const PlotSpan &span, double *lo, double *hi);
PlotBands plot_bands(const polyfit::Result &fit, double lo, double hi, unsigned threads = 0);
PlotData plot_frame(const polyfit::Result &fit, const PlotSpan &span, PlotBands bands);

// The second look's plan: each residual from p at a few nodes across the
// fitted points' x (see residuals_of), and the x range drawn.
std::string plot_residual_plan(const polyfit::Result &fit, const PlotSpan &span, const PlotData &frame);

// What the second look finds of a block: the y of the points to be drawn
// and those of the largest residuals, twice as many as are drawn so that
// the largest are still known once some are made exact.
struct PlotSpread {
  double y_lo = HUGE_VAL, y_hi = -HUGE_VAL;
  struct Row {
    std::uint64_t row;  // in the whole data set
    PlotPoint point;
  };
  std::vector<Row> fitted, dropped;  // the largest |residual|, each PLOT_OUTLIERS * 2 at most
  std::vector<Row> first_dropped;    // of weight 0, in order, PLOT_RINGS_AT_MOST + 1 at most
  // Of points seen in row order, the |residual| of fitted's and dropped's
  // least once they were kept to their size: a later row no larger cannot
  // be among the largest. -1 until then, and after take.
  double fitted_floor = -1, dropped_floor = -1;
  std::uint64_t last_row = 0;

  void see(const PlotPoint &p, std::uint64_t row, double x_lo, double x_hi);
  void take(const PlotSpread &later);
  std::string to_bytes() const;
  static PlotSpread from_bytes(std::string_view bytes);
};

// The rows' points' residuals as the picture has them before the largest
// are made exact (first_row: the first's in the whole data set): by the
// nodes in the widest vectors the CPU has, or in SSE2's, which every
// x86-64 has; the same bits either way.
enum class PlotLanes { Widest, Sse2 };
void plot_residuals(const polyfit::Result &fit, std::string_view residual_plan, std::vector<PlotPoint> *points,
                    PlotLanes lanes = PlotLanes::Widest);

PlotSpread plot_spread(const polyfit::Result &fit, std::string_view residual_plan, const polyfit::Data &rows,
                       std::uint64_t first_row);

// From the merged looks: the points drawn over the shades and the ranges
// the panels take; the exact residuals of the largest, by row, for the
// third look.
struct PlotSettled {
  std::shared_ptr<PlotCrowd> crowd;
  std::vector<std::pair<std::uint64_t, double>> exact;  // in row order
};
PlotSettled plot_settle(const polyfit::Result &fit, const PlotSpan &span, const PlotSpread &spread);

// The third look's plan: the residual plan, the exact residuals, and
// where each point falls: the pixels of a file's panels, or the cells of
// a terminal's columns x rows.
std::string plot_shade_plan(std::string_view residual_plan, const PlotData &frame_with_crowd,
                            const PlotSettled &settled, bool terminal, int columns, int rows);

// The same from the fit and the merged looks before, as a cluster's
// client makes it.
std::string plot_shade_plan_of(const polyfit::Result &fit, const PlotSpan &span, std::string_view residual_plan,
                               std::string_view spread, bool terminal, int columns, int rows);

// What the third look finds of a block: the counts of its points in each
// pixel of the file's four shades, or the terminal's marks of them.
struct PlotShades {
  PlotCounts main, main_dropped, residuals, residuals_dropped;
  std::vector<std::uint32_t> top, bottom;  // the terminal's marks, 0 where none

  void take(const PlotShades &later);
  std::string to_bytes() const;
  static PlotShades from_bytes(std::string_view bytes);
};

PlotShades plot_shades(const polyfit::Result &fit, std::string_view shade_plan, const polyfit::Data &rows,
                       std::uint64_t first_row);

// All three looks over points on one machine, the rows cut among at most
// threads cores: the crowd of a picture of more than PLOT_DOTS_AT_MOST
// points, put into frame; the points' residuals are set.
void plot_crowd_here(const polyfit::Result &fit, std::vector<PlotPoint> *points, const PlotSpan &span,
                     PlotData *frame, bool terminal, int columns, int rows, unsigned threads);
// The same, the frame given by frame() once the residuals are had, so
// that its curve and bands may be made meanwhile: its x range must be
// plot_frame_range's. Called once.
void plot_crowd_here(const polyfit::Result &fit, std::vector<PlotPoint> *points, const PlotSpan &span,
                     const std::function<PlotData *()> &frame, bool terminal, int columns, int rows,
                     unsigned threads);

// The same from the looks a cluster made, each plan checked against the
// one made here; false with *why where one is not.
bool plot_crowd_of_looks(const polyfit::Result &fit, const PlotSpan &span, std::string_view residual_plan,
                         std::string_view spread, std::string_view shade_plan, std::string_view shades,
                         PlotData *frame, bool terminal, int columns, int rows, std::string *why);
