// The picture of a command-line fit: what it is drawn from, and where its
// panels went, for the report.
#pragma once

#include <string>

#include "plot/picture.h"
#include "polyfit/polyfit.h"
#include "report/report.h"

struct PlotAsk {
  std::string path;       // a file to draw to
  bool terminal = false;  // or the terminal, as text after the report
  std::string x_label = "x", y_label = "y";
  unsigned threads = 0;  // the most to draw with (--threads); 0: every core the process may use
};

// Draws the fit of data, putting the picture (for the terminal) or where
// its panels are (for a file) into *r; false with *why filled where the
// file cannot be made.
bool plot_fit(const PlotAsk &ask, const polyfit::Data &data, const polyfit::Result &fit, report::Report *r,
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
