// The picture of a command-line fit: what it is drawn from, and where its
// panels went, for the report.
#pragma once

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "plot/picture.h"
#include "polyfit/polyfit.h"
#include "report/report.h"

struct PlotAsk {
  std::string path;       // a file to draw to
  bool terminal = false;  // or the terminal, as text after the report
  std::string x_label = "x", y_label = "y";
  unsigned threads = 0;  // the most to draw with (--threads); 0: every core the process may use
};

// What a picture of data needs before it is drawn, made on threads of
// their own while the caller works: the points (plot_points) and Cairo's
// start (prepare_to_draw), from when this is made, as they need the data
// alone; and the bands (plot_bands), from when the fit is told, while its
// figures are decided and then while the crowd's residuals are had. A
// fit's solve and figures leave most cores idle meanwhile. Where no
// thread can be had, each is made when needed. data must outlive this.
class PlotAhead {
 public:
  PlotAhead(const polyfit::Data &data, const PlotAsk &ask);
  ~PlotAhead();
  PlotAhead(const PlotAhead &) = delete;
  PlotAhead &operator=(const PlotAhead &) = delete;

  // The fit made: its bands begin.
  void fitted(const polyfit::Result &fit);
  // The picture of fit, to be drawn: the curve, the bands, and the points
  // or past PLOT_DOTS_AT_MOST of them their crowd. What reading the points
  // threw is thrown here. Once.
  PlotData picture(const polyfit::Result &fit);
  // Cairo's start made, before the picture is drawn.
  void prepared();
  // The terminal's size the picture was made for (plot_terminal_size, as
  // it was then).
  int columns() const { return columns_; }
  int rows() const { return rows_; }

 private:
  struct read {
    std::vector<PlotPoint> points;
    PlotSpan span;
  };
  read &taken();  // the points read, waited for or read here, into read_
  PlotBands bands(const polyfit::Result &fit, const PlotSpan &span);  // once
  const polyfit::Data &data_;
  unsigned threads_;
  bool terminal_;
  int columns_ = 80, rows_ = 24;
  std::future<read> reading_;
  std::optional<read> read_;
  std::future<PlotBands> banding_;
  std::future<void> preparing_;
};

// Draws the fit of data, putting the picture (for the terminal) or where
// its panels are (for a file) into *r; false with *why filled where the
// file cannot be made.
bool plot_fit(const PlotAsk &ask, const polyfit::Data &data, const polyfit::Result &fit, report::Report *r,
              std::string *why);
// The same, of what was made ahead.
bool plot_fit(const PlotAsk &ask, PlotAhead &ahead, const polyfit::Result &fit, report::Report *r,
              std::string *why);

// What a cluster's blocks made of the points for the picture (see
// plot/picture.h), as bytes: the first look, and past PLOT_DOTS_AT_MOST
// points the plans and the merged looks after it; and the terminal's
// size the looks were made for.
struct PlotLooks {
  std::string span, residual_plan, spread, shade_plan, shades;
  int columns = 80, rows = 24;
};

// The terminal's size as a picture takes it: its columns, and its rows
// but one (40 at most).
void plot_terminal_size(int *columns, int *rows);

// The same picture as plot_fit's of the data the looks were made of.
bool plot_fit_of_looks(const PlotAsk &ask, const polyfit::Result &fit, const PlotLooks &looks, report::Report *r,
                       std::string *why);
