// Each row's diagnostics as the lines of a CSV: the same lines from the
// command line's --points of the rows read here, and from each block of a
// fit on a cluster.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "polyfit/polyfit.h"

namespace report {

// The CSV's first line; files: each line begins with its file.
std::string points_head(bool files);

// The lines of data's rows, in order, with the rows left out for a missing
// value between them, and what the report says of them. Data is made of
// parts one after another (rows[p] rows and left[p] rows left out each,
// every line of part p beginning with prefix[p]), each row's and each left
// one's line that of its part.
struct PointsCsv {
  std::string csv;
  double largest = -1;  // the largest Cook's distance, -1 where none is
  std::string largest_text;
  std::size_t largest_part = 0;
  long largest_line = 0;
  std::vector<std::pair<std::size_t, long>> leverage_one;  // (part, line)
};
PointsCsv points_csv(const polyfit::Data &data, const polyfit::Diagnostics &d, int digits, unsigned threads,
                     const std::vector<std::size_t> &rows, const std::vector<std::size_t> &left,
                     const std::vector<std::string> &prefix);

// The part a row of data made of parts (rows[p] rows each) is in.
std::size_t part_of_row(const std::vector<std::size_t> &rows, std::size_t row);

// A decimal's canonical text ("-12345e-3", Data::text) in the plain form
// the diagnostics show: "-12.345", "1.25e+30".
std::string plain_decimal(const std::string &canonical);

// A field of a CSV: quoted where it holds a comma, a quote or a line end.
std::string csv_field(const std::string &s);

}  // namespace report
