// The command-line fit: the options, the data, the fit and its report in
// one of three formats.
#include "cli/cli.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cli/classic.h"
#include "cli/cluster.h"
#include "cli/fit_plot.h"
#include "cli/memory.h"
#include "cli/progress.h"
#include "common/args.h"
#include "plot/target.h"
#include "datafile/datafile.h"
#include "polyfit/polyfit.h"
#include "report/points.h"
#include "report/report.h"
#include "solver/fitstate.h"

#ifndef POLYFIT_VERSION
#define POLYFIT_VERSION "0"
#endif

namespace {

// Exit statuses of the command-line fit.
constexpr int OK = 0;
constexpr int UNDETERMINED = 1;
constexpr int BAD_INPUT = 2;
constexpr int FAULT = 3;
constexpr int WRITE_FAILED = 4;
constexpr int NO_MEMORY = 255;

// The options: their names, the value each takes ("" for none) and what
// it means, in the README's words; --help lists them from here, and the
// command line is checked against them before it is parsed, so that every
// complaint about it is in the program's own words.
struct OptionEntry {
  const char *short_name;  // "" where there is none
  const char *long_name;
  const char *value;
  const char *meaning;
};

const OptionEntry OPTIONS[] = {
    {"-k", "--degree", "K", "the degree (required): 0 or more, auto, auto:MAX"},
    {"-x", "--x", "COL", "the column of x (default 1): a number or a name"},
    {"-y", "--y", "COL", "the column of y (default 2)"},
    {"-w", "--weights", "COL", "the column of the weights, 1/sigma^2 each"},
    {"", "--sep", "SEP", "the separator: , ; tab or space (see below)"},
    {"", "--header", "", "the first line is a header"},
    {"", "--no-header", "", "the first line is data"},
    {"", "--decimal-comma", "", "read 2,5 as 2.5 (a comma then never separates)"},
    {"", "--na", "TOKEN,...", "more texts that stand for a missing value"},
    {"", "--missing", "omit|error", "omit a row with a missing value (default) or stop"},
    {"", "--format", "text|json|csv", "the report's form (default text)"},
    {"", "--digits", "D", "every number to D significant digits (1 to 200)"},
    {"", "--max-digits", "N", "bound on a column's digits, exact method (10000)"},
    {"", "--max-degree", "K", "bound on the degree, exact method (100)"},
    {"", "--max-bits", "B", "bound on a figure's precision, exact method (16384)"},
    {"", "--threads", "N", "threads the exact method may use (default: every core it may)"},
    {"", "--method", "exact|classic", "exact (default), or classic: the dialogue's own"},
    {"", "--eval", "X...", "predict at each X: --eval 1 2.5 4, --eval=1,2.5"},
    {"", "--eval-file", "FILE", "predict at each x in the first column of FILE"},
    {"", "--interval", "KIND", "at each x: prediction (default), confidence or both"},
    {"", "--level", "L", "the intervals' level, a decimal between 0 and 1 (0.95)"},
    {"", "--correlation", "", "the coefficients' correlation matrix, after the figures"},
    {"", "--points", "FILE", "each row's fitted value, residual, leverage, ... to FILE (CSV)"},
    {"", "--plot", "FILE", "draw the fit to FILE.svg, .png, .pdf, or - (term)"},
    {"", "--scheduler", "ADDRESS", "fit on the Dask cluster of that scheduler (tcp://HOST:8786)"},
    {"", "--workers", "N", "fit on a Dask cluster of N local processes, made for the run"},
    {"", "--timeout", "S", "seconds the scheduler has to answer (default 10)"},
    {"", "--block-size", "BYTES", "on a cluster, the files cut into blocks of this size (64MiB)"},
    {"-h", "--help", "", "this text"},
    {"", "--version", "", "the program's version"},
};

const OptionEntry *option_named(const std::string &name) {
  for (const OptionEntry &o : OPTIONS)
    if (name == o.long_name || name == o.short_name) return &o;
  return nullptr;
}

const char *const HELP_HEAD = R"(Usage: polyfit [options] FILE...
Fits a polynomial to the points of the FILEs, one data set (- for standard
input), by least squares, and prints every figure correctly rounded.

Options:
)";

const char *const HELP_EXAMPLES = R"(
Examples:
  polyfit cars.csv -x speed -y dist -k 2    a CSV with a header: columns by name
  polyfit points.txt -k 1 -w 3              weights from the third column
  polyfit data.csv -k auto --plot fit.png   the degree chosen, and a picture
  polyfit data.csv -k 3 --format json       the report as one JSON object
  polyfit data.csv -k 1 --eval 10 20        predictions at x = 10 and 20
)";

const char *const HELP_FOOTER = R"(
The file: one separator for the whole file, from its first line that is
not a comment (a tab, else a comma, else a semicolon, else runs of blanks)
or --sep; fields in
double quotes may hold it. Empty lines and lines beginning with # are
skipped. The first line is a header when a field of it is neither a number
nor a missing value. In a used column an empty field, NA, N/A, NaN, nan,
null and NULL are missing, and a row with one is left out and counted.
A column given as a whole number is that column, even where a header name
is that number.

Weights: each point's squared residual is multiplied by its weight, so the
weight of a y with standard uncertainty sigma is 1/sigma^2. A weight of 0
drops the point (it counts in neither N nor the degrees of freedom); a
negative weight is an error. Standard errors are scaled by the weighted
residual variance, sum w r^2 / (N - K - 1), as R's lm does with weights.

Every number the exact method prints is the correctly rounded value of the
exact least-squares result for the data as written: by default the shortest
decimal that reads back as the correctly rounded double (past the double's
range, the value to 17 digits), with --digits D the exact value rounded to D
significant digits (ties to even).

--eval and --eval-file add, at each x, the fitted value, its standard error
and the prediction interval for a new observation of weight 1 there, at
--level (0.95 unless given; Student's t with the fit's degrees of freedom),
certified like the rest; --interval confidence gives the confidence
interval of the mean p(x) instead, both gives both.

--degree auto (or auto:MAX; MAX is 10 unless given, and never more than
N - 2 or than the distinct x allow) fits every degree from 0 to MAX and
reports, for each, the residual SD, R-squared, AIC and BIC (as R computes
them) and the leave-one-out cross-validation score, mean w (r / (1 - h))^2
from the hat matrix h, with its standard error. The degree chosen is the
lowest whose score is within one standard error of the least score (the
one-standard-error rule): ties and near-ties go to the lower degree. Then
that fit is printed as usual.

Exit status: 0 a fit was printed; 1 the data cannot determine the fit (fewer
distinct x than coefficients, or no rows left), or the classic method met a
zero pivot; 2 bad
usage or input; 3 an arithmetic fault in the classic method; 4 the report
could not be written; 255 memory ran out.
)";

std::string help_text() {
  std::string out = HELP_HEAD;
  for (const OptionEntry &o : OPTIONS) {
    std::string left = std::string("  ") + (*o.short_name ? std::string(o.short_name) + ", " : "    ") + o.long_name;
    if (*o.value) left += std::string(" ") + o.value;
    constexpr std::size_t COLUMN = 30;
    left += left.size() < COLUMN ? std::string(COLUMN - left.size(), ' ') : "\n" + std::string(COLUMN, ' ');
    out += left + o.meaning + "\n";
  }
  return out + HELP_EXAMPLES + HELP_FOOTER;
}

struct Options {
  std::vector<std::string> files;
  std::string degree;
  std::string x = "1", y = "2", w;
  std::string format = "text";
  int digits = 0;  // 0: shortest
  // Bounds on the work of the exact method, known before it starts.
  long long max_digits = 10000;
  int max_degree = 100;
  long max_bits = 1L << 14;
  std::string method = "exact";
  std::vector<std::string> eval;  // x texts to predict at
  std::string eval_file;
  std::string interval = "prediction";
  std::string level = "0.95";  // as given, then in its plain form
  std::string plot;  // a file, or - (or term) for the terminal
  std::string points;  // the diagnostics' CSV file
  std::string sep;   // as given; "" to decide from the file
  bool header = false, no_header = false, decimal_comma = false, correlation = false;
  std::vector<std::string> na;  // missing-value texts beside the usual ones
  std::string missing = "omit";
  ReadOptions reading;  // the file options above, checked
  std::string max_digits_text, max_degree_text, max_bits_text, threads_text;  // as given
  unsigned threads = 0;
  // A fit on Dask: a scheduler's address, or a count of local workers.
  std::string scheduler, workers_text, timeout_text, block_size_text;
  int workers = 0;
  double timeout = 10;
  long long block_size = 64LL << 20;
  bool on_cluster() const { return !scheduler.empty() || workers > 0; }
};

bool plot_on_terminal(const Options &o) { return o.plot == "-" || o.plot == "term"; }

// A text for a terminal: control characters (C0, DEL and C1) and a
// byte-order mark shown as \xNN, so that a file's NUL cuts no message and its escape sequences
// reach no terminal; everything else as it is.
std::string printable(const std::string &s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); i++) {
    const auto c = static_cast<unsigned char>(s[i]);
    const bool c1 = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(s[i + 1]) <= 0x9F;
    const bool bom = s.compare(i, 3, "\xEF\xBB\xBF") == 0;  // invisible, and so misleading
    if (c < 0x20 || c == 0x7F || c1 || bom) {
      const std::size_t n = bom ? 3 : c1 ? 2 : 1;
      for (std::size_t k = 0; k < n; k++) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(s[i + k]));
        out += hex;
      }
      i += n - 1;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Any bytes as UTF-8, for a picture's text: what is not becomes U+FFFD, as
// in JSON.
std::string utf8_text(const std::string &s) { return nlohmann::json::parse(report::json_string(s)).get<std::string>(); }

// Whether standard output took all that was written to it; if not, says so
// on standard error.
// The caller clears errno before it writes, so that a write that failed
// before the flush (a full buffer) is told with its reason too.
bool output_written() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  const int e = errno;
  std::fprintf(stderr, "polyfit: standard output could not be written%s%s\n", e != 0 ? ": " : "",
               e != 0 ? std::strerror(e) : "");
  return false;
}

// A failure: one line on standard error, and for JSON an object on standard
// output in place of the report (status 4 where that cannot be written).
int fail(const Options &o, int status, const std::string &message) {
  std::fflush(stdout);
  const std::string shown = printable(message);
  std::fprintf(stderr, "polyfit: %s\n", shown.c_str());
  if (o.format == "json") {
    errno = 0;
    const nlohmann::ordered_json error = {{"error", {{"message", shown}, {"status", status}}}};
    std::printf("%s\n", error.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    if (!output_written()) return WRITE_FAILED;
  }
  return status;
}

bool read_all(const std::string &name, std::string *text, std::string *why) {
  std::FILE *f = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
  if (f == nullptr) {
    if (errno == ENOMEM) memory_end();
    *why = std::strerror(errno);
    return false;
  }
  int error = 0;
  const bool read = read_stream(f, text, &error);
  if (f != stdin) std::fclose(f);
  if (read) return true;
  if (error == ENOMEM) memory_end();
  *why = std::strerror(error);
  return false;
}

// "65536", "512KiB", "64MiB", "1GiB": bytes, at most 2^40.
bool byte_count(const std::string &s, long long *out) {
  std::size_t digits = 0;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') digits++;
  if (digits == 0 || digits > 13) return false;
  const std::string unit = s.substr(digits);
  const int shift = unit.empty() ? 0 : unit == "KiB" ? 10 : unit == "MiB" ? 20 : unit == "GiB" ? 30 : -1;
  if (shift < 0) return false;
  const long long n = std::stoll(s.substr(0, digits));
  if (n < 1 || n > (1LL << (40 - shift))) return false;
  *out = n << shift;
  return true;
}

bool whole_number(const std::string &s, int *out) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *out = std::stoi(s);
  return true;
}

// A float's text: the shortest that reads back as it, or with digits its
// exact value to that many.
std::string float_text(float v, int digits) {
  if (digits > 0 && std::isfinite(v)) return polyfit::Figure::of_double(static_cast<double>(v)).text(digits);
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general);
  return std::string(buf, res.ptr);
}

// What a run comes to: a report, or the failure that ended it.
struct Outcome {
  int status = OK;
  std::string message;  // of a failure
  report::Report report;
  std::shared_ptr<const void> kept;  // the points and figures it came from
};

Outcome failure(int status, const std::string &message) {
  Outcome out;
  out.status = status;
  out.message = message;
  return out;
}

// A file's name in a message: "-" is standard input.
std::string file_shown(const std::string &name) { return name == "-" ? "(standard input)" : name; }

// "FILE:LINE:COL: what", or "FILE: what" where no line is meant.
std::string located(const std::string &name, long line, int column, const std::string &what) {
  std::string where = name;
  if (line > 0) where += ":" + std::to_string(line);
  if (line > 0 && column > 0) where += ":" + std::to_string(column);
  return where + ": " + what;
}

// A decimal's value as a short text: "1.5", "-0.002", "1.25e+30".
std::string decimal_text(const Decimal &d) {
  if (d.zero()) return "0";
  const std::string digits = d.digits();
  const long long len = static_cast<long long>(digits.size()), e = d.exp10;
  std::string t = d.negative ? "-" : "";
  if (e >= 0 && len + e <= 21) return t + digits + std::string(static_cast<std::size_t>(e), '0');
  if (e < 0 && -e < len) return t + digits.substr(0, static_cast<std::size_t>(len + e)) + "." + digits.substr(static_cast<std::size_t>(len + e));
  if (e < 0 && -e - len < 6) return t + "0." + std::string(static_cast<std::size_t>(-e - len), '0') + digits;
  const long long exponent = e + len - 1;
  t += digits.substr(0, 1);
  if (len > 1) t += "." + digits.substr(1);
  return t + (exponent < 0 ? "e-" : "e+") + (std::llabs(exponent) < 10 ? "0" : "") + std::to_string(std::llabs(exponent));
}

// The x to predict at, from --eval and --eval-file (its first column).
bool eval_points(const Options &o, std::vector<Decimal> *xs, Outcome *out) {
  for (const std::string &t : o.eval) {
    Decimal d;
    if (!parse_decimal(t, &d)) {
      *out = failure(BAD_INPUT, "--eval: not a number: \"" + t + "\"");
      return false;
    }
    xs->push_back(d);
  }
  if (o.eval_file.empty()) return true;
  std::string text, why;
  if (!read_all(o.eval_file, &text, &why)) {
    *out = failure(BAD_INPUT, "cannot read " + o.eval_file + ": " + why);
    return false;
  }
  // Read like the data, but its own separator and header; a missing x to
  // predict at is no prediction, and said so.
  ReadOptions reading = o.reading;
  reading.separator = 0;
  reading.header = HeaderRule::Guess;
  reading.missing_is_error = true;
  Table table;
  ReadError err;
  if (!read_table(text, {column_ref("1")}, reading, &table, &err)) {
    *out = failure(BAD_INPUT, located(file_shown(o.eval_file), err.line, err.column, err.what));
    return false;
  }
  if (table.lines.empty()) {
    *out = failure(BAD_INPUT, file_shown(o.eval_file) + " holds no x to predict at");
    return false;
  }
  xs->insert(xs->end(), table.columns[0].begin(), table.columns[0].end());
  return true;
}

// A column's name for an axis: from the header where there is one.
std::string axis_name(const ColumnRef &ref, const std::vector<std::string> &header, const char *otherwise) {
  if (!ref.name.empty()) return ref.name;
  if (ref.number > 0 && static_cast<std::size_t>(ref.number) <= header.size())
    return header[static_cast<std::size_t>(ref.number - 1)];
  return otherwise;
}

// A row's place in a message: "line 12", or of several FILEs "line 12 of b.csv".
std::string row_place(const Options &o, const polyfit::Data &data, const std::vector<std::size_t> &rows,
                      std::size_t row) {
  std::string place = "line " + std::to_string(data.line(row));
  if (o.files.size() > 1) place += " of " + file_shown(o.files[report::part_of_row(rows, row)]);
  return place;
}

// Each row's diagnostics to o.points, a CSV in the order of the files, the
// rows left out for a missing value among them, and in the report the
// point of largest Cook's distance and those of leverage 1. Of several
// FILEs (rows and left, each one's count of rows and of rows left out),
// each line begins with its file.
bool write_points(const Options &o, const polyfit::Data &data, const std::vector<std::size_t> &rows,
                  const std::vector<std::size_t> &left, const polyfit::Result &fit, report::Report *r,
                  std::string *why) {
  const bool several = o.files.size() > 1;
  std::vector<std::string> prefix;  // each file's first field
  for (const std::string &f : o.files) prefix.push_back(several ? report::csv_field(file_shown(f)) + "," : "");
  report::PointsCsv p = report::points_csv(data, fit.diagnostics(data), o.digits, o.threads, rows, left, prefix);
  const std::string csv = report::points_head(several) + p.csv;
  std::string().swap(p.csv);
  r->diagnosed = true;
  if (p.largest >= 0) {
    r->largest_cooks_line = p.largest_line;
    r->largest_cooks_distance = p.largest_text;
    if (several) r->largest_cooks_file = file_shown(o.files[p.largest_part]);
  }
  for (const auto &[part, line] : p.leverage_one) {
    r->leverage_one.push_back(line);
    if (several) r->leverage_one_files.push_back(file_shown(o.files[part]));
  }
  return replace_file(o.points, [&csv](int fd, std::string *error) {
    std::size_t done = 0;
    while (done < csv.size()) {
      const ssize_t n = ::write(fd, csv.data() + done, csv.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *error = std::strerror(errno);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }, why);
}

// A decimal in a message: as decimal_text shows it, but a mantissa of more
// than 20 digits as its first ten, "...", and the exponent of its leading
// digit.
std::string brief_text(const Decimal &d) {
  const std::string digits = d.digits();
  // The reader keeps no exponent of more than 15 digits, only that it had one.
  if (std::llabs(d.exp10) >= 1000000000000000LL)
    return std::string(d.negative ? "-" : "") + digits.substr(0, 1) + (digits.size() > 1 ? ".." : "") + "e" +
           (d.exp10 < 0 ? "-" : "+") + "(an exponent of 16 digits or more)";
  if (digits.size() <= 20) return decimal_text(d);
  const long long lead = d.exp10 + static_cast<long long>(digits.size()) - 1;
  return std::string(d.negative ? "-" : "") + digits.substr(0, 1) + "." + digits.substr(1, 9) + "...e" +
         (lead < 0 ? "-" : "+") + std::to_string(std::llabs(lead));
}

// A value of the data in a message.
std::string brief_value(const polyfit::Data &data, int column, std::size_t row) {
  Decimal d;
  return parse_decimal(data.text(column, row), &d) ? brief_text(d) : data.text(column, row);
}

// What lies past the bounds on the work of the exact method, named with
// what lifts it: the digits of the whole numbers a column becomes (the x
// to predict at each on its own), or the degree, or the highest a choice
// would fit. The run ends at once rather than after minutes or gigabytes.
std::string beyond_bounds(const Options &o, const polyfit::Data &data, const std::vector<Decimal> &eval,
                          const std::vector<std::size_t> &rows, const std::string &file, bool choose,
                          const polyfit::Excess &e) {
  const std::string bound = "more than the bound of " + std::to_string(o.max_digits) + ": --max-digits lifts it";
  switch (e.what) {
    case polyfit::Excess::What::None: break;
    case polyfit::Excess::What::Column: {
      const std::string &name = e.column == 0 ? o.x : e.column == 1 ? o.y : o.w;
      std::string where = row_place(o, data, rows, e.widest) + " holds " + brief_value(data, e.column, e.widest);
      if (e.finest != e.widest)
        where += ", " + row_place(o, data, rows, e.finest) + " holds " + brief_value(data, e.column, e.finest);
      return file + ": column " + name + " would be whole numbers of " + std::to_string(e.digits) + " digits (" +
             where + "), " + bound;
    }
    case polyfit::Excess::What::Prediction:
      return "the x to predict at " + brief_text(eval[e.index]) + " would be a whole number of " +
             std::to_string(e.digits) + " digits, " + bound;
    case polyfit::Excess::What::Degree:
      return (choose ? "the choice would fit degrees up to " + std::to_string(e.degree) + ","
                     : "the degree " + std::to_string(e.degree) + " is") +
             " more than the bound of " + std::to_string(o.max_degree) + " for the exact method: --max-degree lifts it";
  }
  return "";
}

// The classic method's report: the dialogue's arithmetic on the same data.
Outcome classic(const Options &o, const polyfit::Data &data, const std::vector<Decimal> &eval, int degree) {
  if (degree < 0) return failure(BAD_INPUT, "the classic method does not choose a degree");
  if (!eval.empty()) return failure(BAD_INPUT, "the classic method makes no predictions");
  if (!o.plot.empty()) return failure(BAD_INPUT, "the classic method draws no plot");
  if (data.weighted()) return failure(BAD_INPUT, "the classic method takes no weights");
  if (data.size() > static_cast<std::size_t>(MAXVALUES))
    return failure(BAD_INPUT, "the classic method fits at most 16383 points");
  if (static_cast<std::size_t>(degree) >= data.size())
    return failure(UNDETERMINED, "the classic method needs more points than the degree: " +
                                     std::to_string(data.size()) + " for K = " + std::to_string(degree));
  std::vector<Decimal> x(data.size()), y(data.size());
  for (std::size_t k = 0; k < data.size(); k++)
    if (!parse_decimal(data.text(0, k), &x[k]) || !parse_decimal(data.text(1, k), &y[k])) std::abort();
  // The dialogue's reports, where the dialogue writes them.
  const ClassicFit c = classic_fit(x, y, degree, power_report_to_stderr);
  switch (c.end) {
    case End::None: break;
    case End::NoSolution: return failure(UNDETERMINED, "the classic method met a zero pivot: no solution");
    case End::FaultDomain: return failure(FAULT, "the classic method met an invalid operation");
    case End::FaultDivZero: return failure(FAULT, "the classic method met a division by zero");
    case End::FaultOverflow: return failure(FAULT, "the classic method overflowed single precision");
    default: return failure(NO_MEMORY, "not enough memory for the classic method");
  }
  Outcome out;
  report::Report &r = out.report;
  r.method = "classic";
  r.rows_missing = data.rows_missing();
  r.degree = degree;
  r.points = static_cast<long>(data.size());
  r.dof = r.points - degree - 1;
  for (float v : c.coefficients) {
    std::vector<std::string> row(std::size(report::COEFFICIENT_COLUMNS));
    row[0] = std::to_string(r.coefficients.size());
    row[1] = float_text(v, o.digits);
    r.coefficients.push_back(std::move(row));
  }
  // nor any covariance
  r.covariance.assign(r.coefficients.size(), std::vector<std::string>(r.coefficients.size()));
  r.correlation = r.covariance;
  // The exact method's statistics, none of which the dialogue's
  // arithmetic gives.
  for (const polyfit::Result::Statistic &s : polyfit::statistics_unavailable())
    r.statistics.push_back({s.name, s.label, ""});
  return out;
}

// The FILEs' names in a message: "a.csv", "a.csv and b.csv", "a.csv,
// b.csv and c.csv".
std::string files_shown(const std::vector<std::string> &files) {
  std::string out;
  for (std::size_t k = 0; k < files.size(); k++)
    out += (k == 0 ? "" : k + 1 == files.size() ? " and " : ", ") + file_shown(files[k]);
  return out;
}

// Where no row is left to fit: the failure, in the same words for one
// machine and a cluster.
Outcome no_rows(const Options &o, int degree, long missing) {
  const std::string what = degree < 0 ? "the data cannot choose a degree: "
                                      : "the data cannot determine a polynomial of degree " + std::to_string(degree) + ": ";
  const std::string names = files_shown(o.files);
  if (missing > 0)
    return failure(UNDETERMINED, what + "all " + std::to_string(missing) + (missing == 1 ? " row" : " rows") + " of " +
                                     names + " were left out for missing values");
  return failure(UNDETERMINED, what + names + (o.files.size() == 1 ? " holds" : " hold") + " no rows of data");
}

polyfit::TextOptions text_options(const Options &o, const Progress &progress) {
  polyfit::TextOptions reading;
  reading.x = o.x;
  reading.y = o.y;
  reading.w = o.w;
  reading.separator = o.reading.separator;
  reading.decimal_comma = o.reading.decimal_comma;
  reading.header = o.reading.header == HeaderRule::Yes ? 1 : o.reading.header == HeaderRule::No ? -1 : 0;
  reading.missing = o.reading.missing;
  reading.missing_is_error = o.reading.missing_is_error;
  reading.progress = progress;
  return reading;
}

// The rows of every FILE, one after another, each file read by its own
// first lines; *rows and *left, each file's count of rows and of rows left
// out.
bool read_files(const Options &o, const Progress &progress, polyfit::Data *data, std::vector<std::size_t> *rows,
                std::vector<std::size_t> *left, Outcome *out) {
  const polyfit::TextOptions reading = text_options(o, progress);
  std::vector<polyfit::Data> parts;
  for (const std::string &file : o.files) {
    std::string text, why;
    if (progress) progress("reading", -1);
    if (!read_all(file, &text, &why)) {
      *out = failure(BAD_INPUT, "cannot read " + file + ": " + why);
      return false;
    }
    try {
      parts.push_back(polyfit::Data::from_text(text, reading));
    } catch (const polyfit::Error &e) {
      if (e.code() == polyfit::ErrorCode::OutOfMemory) memory_end();
      *out = failure(BAD_INPUT, located(file_shown(file), e.line(), e.column(), e.message()));
      return false;
    }
    rows->push_back(parts.back().size());
    left->push_back(parts.back().left_out().size());
  }
  *data = parts.size() == 1 ? std::move(parts.front()) : polyfit::Data::join(parts);
  return true;
}

// The options of the exact fit.
polyfit::Options fit_options(const Options &o, int degree, const std::vector<Decimal> &eval, const Progress &progress) {
  polyfit::Options asked;
  asked.choose = degree < 0;
  asked.degree = asked.choose ? -1 - degree : degree;
  for (const Decimal &x : eval) asked.predict_at.push_back(decimal_text(x));
  asked.max_digits = o.max_digits;
  asked.max_degree = o.max_degree;
  asked.max_bits = o.max_bits;
  asked.threads = o.threads;
  asked.level = o.level;
  asked.progress = progress;
  return asked;
}

// The report of a fit, its figures decided.
Outcome reported(const Options &o, const polyfit::Result &fit, const polyfit::Options &asked) {
  Outcome out;
  const int intervals = o.interval == "both"         ? report::CONFIDENCE | report::PREDICTION
                        : o.interval == "confidence" ? report::CONFIDENCE
                                                     : report::PREDICTION;
  // the text form shows no covariance, and the correlation only when asked
  const int matrices = (o.format != "text" ? report::COVARIANCE : 0) | (o.correlation ? report::CORRELATION : 0);
  out.report = report::of(fit, o.digits, asked.predict_at, intervals, matrices);
  out.report.show_correlation = o.correlation;
  return out;
}

// A column past the bound on its digits, of all the FILEs' blocks put
// together or of one of them, in the words one machine uses but for the
// lines that hold its widest and finest values, which the sums do not
// keep: the library's "x would be ...", the column named as given.
std::string column_past_bound(const Options &o, const std::string &what) {
  const std::string &name = what.rfind("x ", 0) == 0 ? o.x : what.rfind("y ", 0) == 0 ? o.y : o.w;
  return files_shown(o.files) + ": column " + name + what.substr(1) + ": --max-digits lifts it";
}

// The fit of the FILEs' sums made on a cluster: the same fit, and so the
// same report, as that of the rows read here.
Outcome fitted_on_cluster(const Options &o, int degree) {
  if (o.method == "classic") return failure(BAD_INPUT, "the classic method runs on this machine only");
  unsigned long long blocks = 0;
  for (const std::string &file : o.files) {
    if (file == "-") return failure(BAD_INPUT, "a cluster reads files, not standard input (-)");
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && st.st_size > 0)
      blocks += (static_cast<unsigned long long>(st.st_size) + static_cast<unsigned long long>(o.block_size) - 1) /
                static_cast<unsigned long long>(o.block_size);
    // A file that cannot be read is told as on one machine, before any
    // cluster is asked.
    std::FILE *f = std::fopen(file.c_str(), "rb");
    char byte;
    if (f == nullptr || (std::fread(&byte, 1, 1, f) == 0 && std::ferror(f))) {
      const std::string why = std::strerror(errno);
      if (f != nullptr) std::fclose(f);
      return failure(BAD_INPUT, "cannot read " + file + ": " + why);
    }
    std::fclose(f);
  }
  // A task a block, and a few passes over them for some asks: more than
  // a hundred thousand make hours of the scheduler's work, in a graph
  // larger than the data.
  if (blocks > 100000)
    return failure(BAD_INPUT, "--block-size " + std::to_string(o.block_size) + " cuts the FILEs into " +
                                  std::to_string(blocks) + " blocks, more than 100,000: give a larger one");
  std::vector<Decimal> eval;
  Outcome bad;
  if (!eval_points(o, &eval, &bad)) return bad;
  if (degree > o.max_degree)
    return failure(BAD_INPUT, "the degree " + std::to_string(degree) + " is more than the bound of " +
                                  std::to_string(o.max_degree) + " for the exact method: --max-degree lifts it");
  const bool choose = degree < 0;
  ClusterAsk ask;
  ask.paths = o.files;
  ask.x = o.x;
  ask.y = o.y;
  ask.w = o.w;
  ask.degree = choose ? -1 - degree : degree;
  ask.choose = choose;
  ask.max_bits = o.max_bits;
  // the rules the files are read by here
  const polyfit::TextOptions reading = text_options(o, Progress());
  if (reading.separator != 0) ask.sep = std::string(1, reading.separator);
  ask.header = reading.header;
  ask.decimal_comma = reading.decimal_comma;
  ask.na = o.na;
  ask.missing_is_error = o.reading.missing_is_error;
  ask.max_digits = o.max_digits;
  ask.max_degree = o.max_degree;
  ask.block_size = o.block_size;
  ask.scheduler = o.scheduler;
  ask.timeout = o.timeout;
  ask.workers = o.workers;
  ask.digits = o.digits;
  PlotLooks looks;
  if (!o.plot.empty()) {
    ask.plot = true;
    ask.plot_terminal = plot_on_terminal(o);
    plot_terminal_size(&looks.columns, &looks.rows);
    ask.plot_columns = looks.columns;
    ask.plot_rows = looks.rows;
  }
  // the fit the cluster's passes are made against is this one's
  ask.predict_at = fit_options(o, degree, eval, Progress()).predict_at;
  ask.level = o.level;
  ClusterAnswer a;
  std::string unmade;
  bool asked_cluster = false;
  if (o.points.empty()) {
    a = cluster_sums(ask);
  } else if (!replace_file(o.points, [&](int fd, std::string *) {
               // the file is put in place only for a fit that is made
               ask.points_fd = fd;
               asked_cluster = true;
               a = cluster_sums(ask);
               return a.kind == ClusterAnswer::Kind::Ok && a.points_written;
             }, &unmade) &&
             (!asked_cluster || (a.kind == ClusterAnswer::Kind::Ok && a.points_written))) {
    return failure(BAD_INPUT, "cannot write " + o.points + ": " + unmade);
  }
  switch (a.kind) {
    case ClusterAnswer::Kind::Ok: break;
    case ClusterAnswer::Kind::Bounds: return failure(BAD_INPUT, column_past_bound(o, a.message));
    case ClusterAnswer::Kind::Unavailable: return failure(BAD_INPUT, "no fit on a cluster: " + a.message);
    case ClusterAnswer::Kind::Signal:
      // as a run on this machine ends by it, its files put away first
      std::signal(a.signal, SIG_DFL);
      std::raise(a.signal);
      return failure(BAD_INPUT, "no fit on a cluster: ended by a signal");
    default: return failure(BAD_INPUT, a.message);
  }
  // no row of any file, as on one machine, rows of weight 0 counted
  if (a.sums.empty() || a.rows == 0) return no_rows(o, degree, a.rows_missing);
  const polyfit::Options asked = fit_options(o, degree, eval, Progress());
  // As on one machine: the highest degree a choice would fit is bounded,
  // as the rows allow it.
  if (choose && std::min<long>(asked.degree, a.rows - 2) > o.max_degree)
    return failure(BAD_INPUT, "the choice would fit degrees up to " + std::to_string(std::min<long>(asked.degree, a.rows - 2)) +
                                  ", more than the bound of " + std::to_string(o.max_degree) +
                                  " for the exact method: --max-degree lifts it");
  polyfit::Result fit;
  try {
    if (choose) {
      // The choice made here again from the cluster's passes, each the
      // one it asks for: the same choice, figure for figure.
      polyfit::BlockChoice c(polyfit::ChoiceSums::from_bytes(a.sums), asked, std::max(17, o.digits));
      for (const auto &[plan, terms] : a.passes) {
        const std::optional<std::string> asks = c.next();
        if (!asks || *asks != plan) return failure(BAD_INPUT, "no fit on a cluster: its passes are not the choice's");
        c.add(terms);
      }
      if (c.next()) return failure(BAD_INPUT, "no fit on a cluster: the choice asks for a pass more than it made");
      fit = c.result();
    } else {
      fit = polyfit::fit(polyfit::Sums::from_bytes(a.sums), asked);
    }
  } catch (const polyfit::Error &e) {
    if (e.code() == polyfit::ErrorCode::OutOfMemory) memory_end();
    if (e.code() == polyfit::ErrorCode::TooLarge && e.excess().what == polyfit::Excess::What::Column)
      return failure(BAD_INPUT, column_past_bound(o, e.message()));
    if (e.code() == polyfit::ErrorCode::TooLarge)  // an x to predict at: no row is named
      return failure(BAD_INPUT, beyond_bounds(o, polyfit::Data(), eval, {}, files_shown(o.files), choose, e.excess()));
    return failure(e.code() == polyfit::ErrorCode::Undetermined ? UNDETERMINED : BAD_INPUT, e.message());
  }
  fit.rows_missing = a.rows_missing;
  Outcome out = reported(o, fit, asked);
  if (!o.points.empty()) {
    report::Report &r = out.report;
    const bool several = o.files.size() > 1;
    r.diagnosed = true;
    if (a.largest_file >= 0) {
      r.largest_cooks_line = a.largest_line;
      r.largest_cooks_distance = a.largest_text;
      if (several) r.largest_cooks_file = file_shown(o.files[static_cast<std::size_t>(a.largest_file)]);
    }
    for (const auto &[file, line] : a.leverage_one) {
      r.leverage_one.push_back(line);
      if (several) r.leverage_one_files.push_back(file_shown(o.files[static_cast<std::size_t>(file)]));
    }
  }
  if (!o.plot.empty()) {
    std::vector<std::string> header;
    for (const auto &[name, bytes] : a.plot) {
      if (name == "span") looks.span = bytes;
      if (name == "residual_plan") looks.residual_plan = bytes;
      if (name == "spread") looks.spread = bytes;
      if (name == "shade_plan") looks.shade_plan = bytes;
      if (name == "shades") looks.shades = bytes;
      // the first file's names, each as its length, a colon and its bytes
      for (std::size_t at = 0; name == "header" && at < bytes.size();) {
        const std::size_t colon = bytes.find(':', at);
        if (colon == std::string::npos) break;
        const std::size_t n = std::strtoul(bytes.substr(at, colon - at).c_str(), nullptr, 10);
        header.push_back(bytes.substr(colon + 1, n));
        at = colon + 1 + n;
      }
    }
    PlotAsk pa;
    pa.path = o.plot;
    pa.terminal = plot_on_terminal(o);
    pa.threads = o.threads;
    pa.x_label = utf8_text(axis_name(column_ref(o.x), header, "x"));
    pa.y_label = utf8_text(axis_name(column_ref(o.y), header, "y"));
    unmade.clear();
    if (!plot_fit_of_looks(pa, fit, looks, &out.report, &unmade))
      return failure(BAD_INPUT, "cannot draw " + o.plot + ": " + unmade);
  }
  return out;
}

// The data read, the fit made and every figure of its report decided; the
// report is printed only after this, so that a progress line on the same
// terminal never runs into it.
Outcome fitted(const Options &o, int degree, const Progress &progress) {
  if (o.on_cluster()) return fitted_on_cluster(o, degree);
  polyfit::Data data;
  std::vector<std::size_t> rows, left;
  Outcome unread;
  if (!read_files(o, progress, &data, &rows, &left, &unread)) return unread;
  const std::string shown_name = files_shown(o.files);
  if (data.size() == 0) return no_rows(o, degree, data.rows_missing());

  std::vector<Decimal> eval;
  Outcome bad;
  if (!eval_points(o, &eval, &bad)) return bad;
  if (o.method == "classic") return classic(o, data, eval, degree);

  PlotAsk ask;
  std::shared_ptr<PlotAhead> plotted;
  if (!o.plot.empty()) {
    ask.path = o.plot;
    ask.terminal = plot_on_terminal(o);
    ask.threads = o.threads;
    ask.x_label = utf8_text(axis_name(column_ref(o.x), data.header(), "x"));
    ask.y_label = utf8_text(axis_name(column_ref(o.y), data.header(), "y"));
    plotted = std::make_shared<PlotAhead>(data, ask);
  }
  const polyfit::Options asked = fit_options(o, degree, eval, progress);
  polyfit::Result fit;
  try {
    fit = polyfit::fit(data, asked);
  } catch (const polyfit::Error &e) {
    if (e.code() == polyfit::ErrorCode::OutOfMemory) memory_end();
    if (e.code() == polyfit::ErrorCode::TooLarge)
      return failure(BAD_INPUT, beyond_bounds(o, data, eval, rows, shown_name, asked.choose, e.excess()));
    return failure(e.code() == polyfit::ErrorCode::Undetermined ? UNDETERMINED : BAD_INPUT, e.message());
  }
  if (plotted) plotted->fitted(fit);
  Outcome out = reported(o, fit, asked);
  if (!o.points.empty()) {
    std::string unmade;
    if (!write_points(o, data, rows, left, fit, &out.report, &unmade))
      return failure(BAD_INPUT, "cannot write " + o.points + ": " + unmade);
  }
  if (plotted) {
    std::string unmade;
    if (!plot_fit(ask, *plotted, fit, &out.report, &unmade))
      return failure(BAD_INPUT, "cannot draw " + o.plot + ": " + unmade);
  }
  try {
    // (the picture's points too, a million of them where it was drawn
    // from as many)
    out.kept = std::make_shared<const std::tuple<polyfit::Data, polyfit::Result, std::shared_ptr<PlotAhead>>>(
        data, std::move(fit), std::move(plotted));
  } catch (const std::bad_alloc &) {
    // freed here, then, as they were made
  }
  return out;
}

bool is_blank_text(char c) { return c == ' ' || c == '\t'; }

bool is_option(const std::string &arg) {
  return arg.size() >= 2 && arg[0] == '-' && (arg[1] == '-' || std::isalpha(static_cast<unsigned char>(arg[1])));
}

// Where an option's value goes.
std::string *value_of(const std::string &long_name, Options *o, std::string *digits) {
  if (long_name == "--degree") return &o->degree;
  if (long_name == "--x") return &o->x;
  if (long_name == "--y") return &o->y;
  if (long_name == "--weights") return &o->w;
  if (long_name == "--sep") return &o->sep;
  if (long_name == "--missing") return &o->missing;
  if (long_name == "--format") return &o->format;
  if (long_name == "--digits") return digits;
  if (long_name == "--max-digits") return &o->max_digits_text;
  if (long_name == "--max-degree") return &o->max_degree_text;
  if (long_name == "--max-bits") return &o->max_bits_text;
  if (long_name == "--threads") return &o->threads_text;
  if (long_name == "--eval-file") return &o->eval_file;
  if (long_name == "--interval") return &o->interval;
  if (long_name == "--level") return &o->level;
  if (long_name == "--plot") return &o->plot;
  if (long_name == "--points") return &o->points;
  if (long_name == "--method") return &o->method;
  if (long_name == "--scheduler") return &o->scheduler;
  if (long_name == "--workers") return &o->workers_text;
  if (long_name == "--timeout") return &o->timeout_text;
  if (long_name == "--block-size") return &o->block_size_text;
  return nullptr;  // a flag, or a list
}

// The command line read against OPTIONS into *o: each option's value after
// it (-k 2, -k2, --degree 2, --degree=2), the last one counting where an
// option is given twice; --eval's list, every word after it that is no
// option; FILE, the one word that is neither; after "--" words only. A word
// that begins with '-' and a digit or a point is a value (-1, -.5). "" or
// what is wrong: an option it does not know, a flag given a value, an
// option left without one, a second FILE.
std::string parse_arguments(int argc, char **argv, Options *o, std::string *digits, bool *help, bool *version) {
  bool words_only = false;
  std::vector<std::string> *list = nullptr;  // --eval's, while it takes words
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if (words_only || !is_option(arg)) {
      if (list != nullptr && !words_only) {
        list->push_back(arg);
      } else if (!arg.empty()) {
        o->files.push_back(arg);
      } else {
        return "a FILE cannot be \"\"";
      }
      continue;
    }
    list = nullptr;
    if (arg == "--") {
      words_only = true;
      continue;
    }
    std::string name = arg, value;
    bool attached = false;
    if (arg[1] == '-') {
      const std::size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        attached = true;
      }
    } else if (arg.size() > 2) {
      name = arg.substr(0, 2);
      value = arg.substr(2);
      attached = true;
    }
    const OptionEntry *known = option_named(name);
    if (known == nullptr) return "unknown option '" + name + "'";
    const std::string long_name = known->long_name;
    if (*known->value == '\0') {
      if (attached) return "option '" + name + "' takes no value";
      if (long_name == "--help") *help = true;
      else if (long_name == "--version") *version = true;
      else if (long_name == "--header") o->header = true;
      else if (long_name == "--no-header") o->no_header = true;
      else if (long_name == "--decimal-comma") o->decimal_comma = true;
      else if (long_name == "--correlation") o->correlation = true;
      continue;
    }
    if (!attached) {
      if (i + 1 >= argc || is_option(argv[i + 1]) || argv[i + 1][0] == '\0')
        return "option '" + name + "' needs a value (" + known->value + ")";
      value = argv[++i];
    }
    if (value.empty()) return "option '" + name + "' needs a value (" + known->value + ")";
    if (long_name == "--eval") {
      o->eval.push_back(value);
      list = &o->eval;  // and the words after it
    } else if (long_name == "--na") {
      o->na.push_back(value);
    } else {
      *value_of(long_name, o, digits) = value;
    }
  }
  return "";
}

// The file options checked, into o->reading; "" or what is wrong.
std::string reading_options(Options *o) {
  ReadOptions &r = o->reading;
  if (o->sep == ",") r.separator = ',';
  else if (o->sep == ";") r.separator = ';';
  else if (o->sep == "tab" || o->sep == "\t") r.separator = '\t';
  else if (o->sep == "space" || o->sep == " ") r.separator = ' ';
  else if (!o->sep.empty()) return "--sep must be , ; tab or space, not \"" + o->sep + "\"";
  if (o->header && o->no_header) return "--header and --no-header: give one of them";
  r.header = o->header ? HeaderRule::Yes : o->no_header ? HeaderRule::No : HeaderRule::Guess;
  r.decimal_comma = o->decimal_comma;
  if (r.decimal_comma && r.separator == ',')
    return "--decimal-comma makes the comma the decimal mark: it cannot be the separator too";
  r.missing.insert(r.missing.end(), o->na.begin(), o->na.end());
  if (o->missing != "omit" && o->missing != "error")
    return "--missing must be omit or error, not \"" + o->missing + "\"";
  r.missing_is_error = o->missing == "error";
  return "";
}

// The lists of --eval and --na taken apart at their commas (but --eval's
// not where commas are decimal marks: there each x is a word of its own);
// "" or what is wrong with them.
std::string lists(Options *o) {
  auto split = [](const std::vector<std::string> &words) {
    std::vector<std::string> items;
    for (const std::string &w : words) {
      std::size_t at = 0;
      for (;;) {
        const std::size_t comma = w.find(',', at);
        items.push_back(w.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
    }
    return items;
  };
  if (!o->decimal_comma) o->eval = split(o->eval);
  for (std::string &x : o->eval) {
    if (x.empty()) return "--eval: an empty x in the list";
    if (o->decimal_comma) {
      if (x.find('.') != std::string::npos)
        return "--eval: \"" + x + "\" holds a point, but --decimal-comma makes the comma the decimal mark";
      std::replace(x.begin(), x.end(), ',', '.');
    }
  }
  std::vector<std::string> na;
  for (const std::string &t : split(o->na)) {
    if (t.empty()) continue;  // an empty field is missing already
    if (is_blank_text(t.front()) || is_blank_text(t.back()))
      return "--na: \"" + t + "\" has blanks at an end, which no field keeps";
    na.push_back(t);
  }
  if (!o->na.empty() && na.empty()) return "option '--na' needs a value (TOKEN,...)";
  o->na = na;
  return "";
}

// A column given as a number must be one a file can have: from 1.
std::string column_fault(const std::string &text, const char *option) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return "";
  const ColumnRef ref = column_ref(text);
  if (ref.number > 0) return "";
  return std::string(option) + ": columns count from 1, and there is no column " + text;
}

// --help and --version: to standard output, whose failure is told like a
// report's.
int print_info(const std::string &text) {
  errno = 0;
  std::fputs(text.c_str(), stdout);
  return output_written() ? OK : WRITE_FAILED;
}

int run_cli(int argc, char **argv, const Options &asked, std::shared_ptr<const void> *kept) {
  const std::string more = " (polyfit --help lists the options)";
  Options o;
  std::string digits;
  bool help = false, version = false;
  // FILE is checked after this: --eval takes every word after it, and a
  // FILE given after those is the last of them, where it is no number.
  const std::string fault = parse_arguments(argc, argv, &o, &digits, &help, &version);
  if (!fault.empty()) return fail(asked, BAD_INPUT, fault + more);
  if (help) return print_info(help_text());
  if (version) return print_info(std::string("polyfit ") + POLYFIT_VERSION + "\n");

  if (o.format != "text" && o.format != "json" && o.format != "csv")
    return fail(asked, BAD_INPUT, "--format must be text, json or csv, not \"" + o.format + "\"");
  if (!digits.empty() && (!whole_number(digits, &o.digits) || o.digits < 1 || o.digits > 200))
    return fail(o, BAD_INPUT, "--digits must be a whole number from 1 to 200, not \"" + digits + "\"");
  int bound = 0;
  if (!o.max_digits_text.empty()) {
    if (!whole_number(o.max_digits_text, &bound) || bound < 1)
      return fail(o, BAD_INPUT, "--max-digits must be a whole number, 1 or more, not \"" + o.max_digits_text + "\"");
    o.max_digits = bound;
  }
  if (!o.max_degree_text.empty()) {
    if (!whole_number(o.max_degree_text, &bound))
      return fail(o, BAD_INPUT, "--max-degree must be a whole number, 0 or more, not \"" + o.max_degree_text + "\"");
    o.max_degree = bound;
  }
  if (!o.max_bits_text.empty()) {
    if (!whole_number(o.max_bits_text, &bound) || bound < 128)
      return fail(o, BAD_INPUT, "--max-bits must be a whole number, 128 or more, not \"" + o.max_bits_text + "\"");
    o.max_bits = bound;
  }
  if (!o.threads_text.empty()) {
    int count = 0;
    if (!whole_number(o.threads_text, &count) || count < 1 || count > 1024)
      return fail(o, BAD_INPUT, "--threads must be a whole number from 1 to 1024, not \"" + o.threads_text + "\"");
    o.threads = static_cast<unsigned>(count);
  }
  if (!o.workers_text.empty()) {
    if (!whole_number(o.workers_text, &o.workers) || o.workers < 1 || o.workers > 256)
      return fail(o, BAD_INPUT, "--workers must be a whole number from 1 to 256, not \"" + o.workers_text + "\"");
    if (!o.scheduler.empty())
      return fail(o, BAD_INPUT, "--scheduler and --workers: give one of them (a cluster's, or one of the run's own)");
  }
  if (!o.timeout_text.empty()) {
    char *end = nullptr;
    o.timeout = std::strtod(o.timeout_text.c_str(), &end);
    if (*end != '\0' || !(o.timeout > 0 && o.timeout <= 3600))
      return fail(o, BAD_INPUT, "--timeout must be a number of seconds, more than 0 and at most 3600, not \"" +
                                    o.timeout_text + "\"");
  }
  if (!o.block_size_text.empty() && !byte_count(o.block_size_text, &o.block_size))
    return fail(o, BAD_INPUT, "--block-size must be a whole number of bytes, 1 to 1TiB, or with KiB, MiB or GiB "
                              "(64MiB), not \"" + o.block_size_text + "\"");
  if (o.interval != "prediction" && o.interval != "confidence" && o.interval != "both")
    return fail(o, BAD_INPUT, "--interval must be prediction, confidence or both, not \"" + o.interval + "\"");
  {
    Decimal level;
    if (!parse_decimal(o.level, &level) || !between_0_and_1(level))
      return fail(o, BAD_INPUT, "--level must be a decimal between 0 and 1, not \"" + o.level + "\"");
    o.level = decimal_text(level);
  }
  if (o.method != "exact" && o.method != "classic")
    return fail(o, BAD_INPUT, "--method must be exact or classic, not \"" + o.method + "\"");

  if (o.files.empty() && !o.eval.empty()) {
    Decimal d;
    std::string last = o.eval.back();
    if (o.decimal_comma) std::replace(last.begin(), last.end(), ',', '.');
    if (last.find(',') == std::string::npos && !parse_decimal(last, &d)) {
      o.files.push_back(o.eval.back());
      o.eval.pop_back();
    }
  }
  const std::string unlisted = lists(&o);
  if (!unlisted.empty()) return fail(o, BAD_INPUT, unlisted);
  const std::string wrong = reading_options(&o);
  if (!wrong.empty()) return fail(o, BAD_INPUT, wrong);
  for (const std::string *col : {&o.x, &o.y, &o.w}) {
    const std::string unnamed = column_fault(*col, col == &o.x ? "-x" : col == &o.y ? "-y" : "-w");
    if (!unnamed.empty()) return fail(o, BAD_INPUT, unnamed);
  }
  if (o.files.empty()) return fail(o, BAD_INPUT, "FILE is required" + more);
  if (o.degree.empty()) return fail(o, BAD_INPUT, "--degree is required" + more);
  const long stdin_files = std::count(o.files.begin(), o.files.end(), std::string("-"));
  if (stdin_files > 1) return fail(o, BAD_INPUT, "standard input (-) can be one FILE only");
  if (stdin_files > 0 && o.eval_file == "-")
    return fail(o, BAD_INPUT, "FILE and --eval-file cannot both be standard input");
  // The inputs a file written must not replace.
  std::vector<const std::string *> inputs = {&o.eval_file};
  for (const std::string &f : o.files) inputs.push_back(&f);
  if (plot_on_terminal(o) && o.format != "text")
    return fail(o, BAD_INPUT, "--plot - draws on standard output, beside a text report only");
  // A picture that cannot be drawn is known before the fit is made for it;
  // one that would take the place of an input would destroy it.
  if (!o.plot.empty() && !plot_on_terminal(o)) {
    const std::string unfit = target_fault(o.plot);
    if (!unfit.empty()) return fail(o, BAD_INPUT, "cannot draw " + o.plot + ": " + unfit);
    for (const std::string *input : inputs)
      if (!input->empty() && *input != "-" && same_file(o.plot, *input))
        return fail(o, BAD_INPUT, "cannot draw " + o.plot + ": it is the input file " + *input);
  }
  if (!o.points.empty()) {
    if (o.method == "classic") return fail(o, BAD_INPUT, "the classic method gives no diagnostics");
    if (o.points == "-") return fail(o, BAD_INPUT, "--points writes to a file: the report has standard output");
    inputs.push_back(&o.plot);
    for (const std::string *input : inputs)
      if (!input->empty() && *input != "-" && same_file(o.points, *input))
        return fail(o, BAD_INPUT, "cannot write " + o.points + ": " +
                                      (input == &o.plot ? "it is --plot's picture too" : "it is the input file " + *input));
  }
  // A degree, or "auto" or "auto:MAX": the degree chosen, MAX at most
  // (10 unless given); -1 - MAX stands for the choice.
  int degree = 0;
  if (o.degree == "auto") {
    degree = -1 - 10;
  } else if (o.degree.rfind("auto:", 0) == 0 && whole_number(o.degree.substr(5), &degree)) {
    degree = -1 - degree;
  } else if (!whole_number(o.degree, &degree)) {
    const std::string max = o.degree.rfind("auto:", 0) == 0 ? o.degree.substr(5) : o.degree;
    if (!max.empty() && max.find_first_not_of("0123456789") == std::string::npos)
      return fail(o, BAD_INPUT, "the degree is too large: \"" + o.degree + "\"");
    return fail(o, BAD_INPUT, "the degree must be a whole number, 0 or more, or auto or auto:MAX: \"" + o.degree + "\"");
  }

  Outcome out;
  {
    // Only a person at a terminal wants to see a long run's stages.
    std::unique_ptr<progress_meter> meter;
    if (isatty(fileno(stderr)))
      meter = std::make_unique<progress_meter>(stderr, std::chrono::seconds(1), std::chrono::milliseconds(250));
    out = fitted(o, degree, meter ? meter->callback() : Progress());
  }
  if (kept != nullptr) *kept = std::move(out.kept);
  if (out.status != OK) return fail(o, out.status, out.message);
  const report::Report &r = out.report;
  const std::string shown = o.format == "json" ? report::json(r) : o.format == "csv" ? report::csv(r) : report::text(r);
  errno = 0;
  std::fputs(shown.c_str(), stdout);
  // No digit is guessed: a figure the bound on the precision left
  // undecided is shown to its certain digits, and said so.
  for (const auto &u : r.undecided)
    std::fprintf(stderr, "polyfit: note: %s is not decided within %ld bits (--max-bits lifts it): %s\n", u.first.c_str(),
                 o.max_bits,
                 u.second == "?" ? "not one digit of it is certain, and it is shown as ?"
                                 : ("it is shown as " + u.second + ", its digits that are certain").c_str());

  return output_written() ? OK : WRITE_FAILED;
}

}  // namespace

int cli_main(int argc, char **argv, std::shared_ptr<const void> *kept) {
  // Before the options are read, a JSON reader still wants its object for
  // a usage error, or for memory that ran out.
  const bool json = json_asked(argc, argv);
  install_memory_end(json);
  try {
    Options asked;
    if (json) asked.format = "json";
    return run_cli(argc, argv, asked, kept);
  } catch (const std::bad_alloc &) {
    memory_end();
  } catch (const polyfit::Error &e) {
    // A figure's digits are decided as the report asks for them.
    if (e.code() == polyfit::ErrorCode::OutOfMemory) memory_end();
    throw;
  }
}
