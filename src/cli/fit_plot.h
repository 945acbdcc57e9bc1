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
// figures are decided. A fit's solve and figures leave most cores idle
// meanwhile. Where no thread can be had, each is made when needed. data
// must outlive this.
class PlotAhead {
 public:
  PlotAhead(const polyfit::Data &data, const PlotAsk &ask);
  ~PlotAhead();
  PlotAhead(const PlotAhead &) = delete;
  PlotAhead &operator=(const PlotAhead &) = delete;

  // The fit made: its bands begin.
  void fitted(const polyfit::Result &fit);
  // The points and their span, kept here (their residuals are the
  // picture's to set); what reading them threw is thrown here.
  std::vector<PlotPoint> &points(PlotSpan *span);
  // The bands of fit over the points' span, once.
  PlotBands bands(const polyfit::Result &fit, const PlotSpan &span);
  // Cairo's start made, before the picture is drawn.
  void prepared();

 private:
  struct read {
    std::vector<PlotPoint> points;
    PlotSpan span;
  };
  read &taken();  // the points read, waited for or read here, into read_
  const polyfit::Data &data_;
  unsigned threads_;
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
