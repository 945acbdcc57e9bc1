// The command line's fits on Dask: the files' exact sums made on a
// cluster by the Python package, in a process of Debian's interpreter, and
// the fit made here from them, so that the report is the one a fit of the
// files on this machine prints.
#ifndef POLYFIT_CLI_CLUSTER_H
#define POLYFIT_CLI_CLUSTER_H

#include <string>
#include <utility>
#include <vector>

#include "polyfit/polyfit.h"

struct ClusterAsk {
  std::vector<std::string> paths;
  std::string x, y, w;  // w "" for none
  int degree = 0;       // the largest the sums serve, or a choice tries
  bool choose = false;  // the degree chosen: the sums a choice's, and its passes two
  long max_bits = 1L << 14;
  std::string sep;      // "" decided from each file
  int header = 0;       // 0 guessed, 1 yes, -1 no
  bool decimal_comma = false;
  std::vector<std::string> na;  // beyond the usual texts
  bool missing_is_error = false;
  long long max_digits = 10000;
  int max_degree = 100;
  long long block_size = 64LL << 20;
  std::string scheduler;  // an address, or "" for workers of the run's own
  double timeout = 10;    // seconds, for the scheduler to answer
  int workers = 0;
  // Each row's diagnostics written to this descriptor by a second pass
  // (-1: none), their figures to digits as --digits gives them.
  int points_fd = -1;
  int digits = 0;
  // The looks a picture takes at the points, for a terminal of that size
  // or for a file.
  bool plot = false, plot_terminal = false;
  std::vector<std::string> predict_at;  // the fit's, for the picture's marks and bands
  std::string level = "0.95";
  int plot_columns = 80, plot_rows = 24;
};

struct ClusterAnswer {
  // Ok: sums (empty where no row was read) and rows_missing. Otherwise
  // message says what went wrong, in the words the run ends with.
  // Signal: the run was ended by this signal, passed on to the interpreter;
  // the caller ends the program by it once it has cleaned up.
  enum class Kind { Ok, Read, Changed, Bounds, Scheduler, Unavailable, Signal } kind = Kind::Ok;
  int signal = 0;
  std::string sums;  // of a choice, its ChoiceSums
  long rows = 0;     // rows read, those of weight 0 too
  long rows_missing = 0;
  std::vector<std::pair<std::string, std::string>> passes;  // of a choice: each pass two's plan and terms
  bool points_written = false;  // each row's diagnostics, by a pass made
  std::string message;
  // Of the diagnostics: the largest Cook's distance (its file's index, -1
  // for none, its line and its text) and each point of leverage 1.
  int largest_file = -1;
  long largest_line = 0;
  std::string largest_text;
  std::vector<std::pair<int, long>> leverage_one;
  // Of a picture: its looks' bytes by name (span, residual_plan, spread,
  // shade_plan, shades); empty where none was asked or made.
  std::vector<std::pair<std::string, std::string>> plot;
};

ClusterAnswer cluster_sums(const ClusterAsk &ask);

#endif  // POLYFIT_CLI_CLUSTER_H
