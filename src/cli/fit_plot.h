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
  unsigned threads = 0;  // the most to draw with (--threads); 0: every core the process may use
};

// The double nearest a value given as Data::text gives it ("-12345e-3"),
// with its digits and exponent small enough to be read exactly by one
// correctly rounded multiplication or division by a power of ten; NaN for
// any other text (Data::nearest reads those).
double quick_nearest(const std::string &text);

// Draws the fit of data, putting the picture (for the terminal) or where
// its panels are (for a file) into *r; false with *why filled where the
// file cannot be made.
bool plot_fit(const PlotAsk &ask, const polyfit::Data &data, const polyfit::Result &fit, report::Report *r,
              std::string *why);
