// The picture of a command-line fit: what it is drawn from, and where its
// panels went, for the report.
#pragma once

#include <string>

#include "polyfit/polyfit.h"
#include "report/report.h"

struct PlotAsk {
  std::string path;       // a file to draw to
  bool terminal = false;  // or the terminal, as text after the report
  std::string x_label = "x", y_label = "y";
};

// Draws the fit of data, putting the picture (for the terminal) or where
// its panels are (for a file) into *r; false with *why filled where the
// file cannot be made.
bool plot_fit(const PlotAsk &ask, const polyfit::Data &data, const polyfit::Result &fit, report::Report *r,
              std::string *why);
