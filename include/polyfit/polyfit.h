// polyfit: the exact weighted least-squares fit of a polynomial, as a
// library. Every figure is the exact value for the data as given (decimal
// texts as the rationals they denote, doubles as the binary values they
// hold), available as its correctly rounded double, as its text correctly
// rounded to any number of digits, and, where it is rational, exactly.
//
// Standard types only; values in, values out; no printing, no exit, no
// globals. Two threads may fit at once; one Result is for one thread at a
// time (its figures refine shared enclosures as they are read).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace polyfit {

// What went wrong, for the caller to act on.
enum class ErrorCode {
  BadInput,      // a file or value that cannot be read; where and what
  Undetermined,  // the data cannot determine the fit
  TooLarge,      // beyond the bounds on the work of a fit
  OutOfMemory,   // the memory a fit needed could not be had
  Interrupted,   // the caller's flag was set while a fit ran
};

// What of a fit lies past the bounds on its work (for TooLarge), for a
// front end to name in its own words.
struct Excess {
  enum class What { None, Column, Prediction, Degree } what = What::None;
  int column = 0;        // 0 x, 1 y, 2 w, for a column
  // For a column: the rows that hold a value with the most digits left of
  // the point and one with the most right of it.
  std::size_t widest = 0, finest = 0;
  std::size_t index = 0;  // of the x to predict at, for one
  long long digits = 0;   // of the whole numbers it would become
  long degree = 0;        // the degree, or the highest a choice would fit
};

class Error : public std::runtime_error {
 public:
  Error(ErrorCode code, const std::string &what, long line = 0, int column = 0);
  Error(const std::string &what, const Excess &excess);  // TooLarge
  ErrorCode code() const { return code_; }
  long line() const { return line_; }    // of the file, 0 where none is meant
  int column() const { return column_; }  // 1-based, 0 where none is meant
  const Excess &excess() const { return excess_; }  // for TooLarge
  // what() whole: a file's text quoted in it may hold a NUL.
  const std::string &message() const { return message_; }

 private:
  ErrorCode code_;
  long line_;
  int column_;
  Excess excess_;
  std::string message_;
};

// How a text of columns is read: the command line's rules (one separator a
// file, RFC 4180 quotes, missing values left out and counted, ...).
struct TextOptions {
  std::string x = "1", y = "2", w;  // columns: a number from 1, or a header name; w "" for none
  char separator = 0;               // ',', ';', '\t', ' ' (runs of blanks); 0 decided from the first line
  bool decimal_comma = false;
  int header = 0;  // 0 guessed, 1 the first line is a header, -1 it is data
  std::vector<std::string> missing = {"NA", "N/A", "NaN", "nan", "null", "NULL"};
  bool missing_is_error = false;
  // Told of the reading every 65536 lines, and stopped by the flag as
  // Options' are (both may be empty).
  std::function<void(std::string_view stage, double done)> progress;
  const std::atomic<bool> *interrupt = nullptr;
};

// The points of a fit: x, y and optional weights, each value exact.
class Data {
 public:
  // A file's text (or a buffer), read with the command line's rules.
  static Data from_text(std::string_view text, const TextOptions &options = {});
  // A file's bytes, read so; BadInput "cannot read PATH: why" where it
  // cannot be read.
  static Data from_file(const std::string &path, const TextOptions &options = {});
  // Binary doubles, each taken as the exact value it holds (0.1 is
  // 3602879701896397 / 2^55). w empty: every weight 1. NaN, an infinity or
  // columns of unequal length are BadInput.
  static Data from_doubles(const std::vector<double> &x, const std::vector<double> &y,
                           const std::vector<double> &w = {});
  // Decimal texts ("2.50", "-1e-7"), each the exact value it denotes.
  static Data from_strings(const std::vector<std::string> &x, const std::vector<std::string> &y,
                           const std::vector<std::string> &w = {});
  // The rows of several, one after another, as one data set: each row
  // keeps the line it had in its own text, the rows left out theirs too,
  // and the header is the first's. BadInput where some are weighted and
  // others not.
  static Data join(const std::vector<Data> &parts);

  std::size_t size() const;  // rows, those of weight 0 included
  long rows_missing() const;  // rows of a text left out for a missing value
  // Each of them, in order: its line, and the column (0 x, 1 y, 2 w) of its
  // first missing value.
  struct LeftOut {
    long line;
    int column;
  };
  const std::vector<LeftOut> &left_out() const;
  bool weighted() const;
  // A row's line in the text it was read from (row + 1 for arrays).
  long line(std::size_t row) const;
  // The text's header line, each field as read; empty where it had none.
  const std::vector<std::string> &header() const;
  // A value (column 0 x, 1 y, 2 w) as one exact decimal text,
  // "-12345e-3", the same for every way of writing the number ("0" for
  // every zero); and as the double nearest it (an infinity past the range).
  std::string text(int column, std::size_t row) const;
  double nearest(int column, std::size_t row) const;
  // The same of the rows first .. first + count, into out: one call for a
  // block, where a picture reads a million.
  void nearest(int column, std::size_t first, std::size_t count, double *out) const;
  // As bytes and back: from_bytes(d.to_bytes()) holds the same values
  // (written canonically), lines and header. BadInput for bytes that are
  // not those of Data.
  std::string to_bytes() const;
  static Data from_bytes(std::string_view bytes);

  struct Impl;
  Data() = default;
  explicit Data(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  const Impl &impl() const { return *impl_; }
  const std::shared_ptr<const Impl> &impl_ptr() const { return impl_; }

 private:
  std::shared_ptr<const Impl> impl_;
};

// A figure of a fit.
class Figure {
 public:
  Figure();
  // The figure whose exact value is v, a finite double.
  static Figure of_double(double v);
  // False where the fit cannot give it (no degrees of freedom, ...). A few
  // figures are found to have no value only once they are decided (a t
  // of 0 / 0 where the fit is exact): their text is "" and value NaN.
  bool available() const;
  bool infinite() const;   // an infinity (F of an exact fit that varies, ...)
  // The correctly rounded double (ties to even); an infinity past the
  // double range; NaN where not available or not decided.
  double value() const;
  // Whether text(digits) is the whole correctly rounded text; false for
  // one the work bound left undecided, which ends in '?'.
  bool decided(int digits = 0) const;
  // The shortest text that reads back as value() (digits 0), or the exact
  // value correctly rounded to digits significant digits, every one shown;
  // "" where not available, "inf" or "-inf" for an infinity.
  std::string text(int digits = 0) const;
  // Whether the exact value is rational, and then it as numerator and
  // denominator in decimal (the denominator positive, in lowest terms).
  bool rational() const;
  std::pair<std::string, std::string> exact() const;

  struct Impl;
  explicit Figure(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<const Impl> impl_;
};

// The fit at one x: its value, that value's standard error and the
// prediction interval for a new observation of weight 1 there.
struct Prediction {
  std::string x;  // as given
  Figure fitted, standard_error, lower, upper;
  // The confidence interval of the mean p(x) there, p -+ t se, at the same
  // level.
  Figure confidence_lower, confidence_upper;
};

// One degree of an automatic choice.
struct DegreeRow {
  int degree = 0;
  Figure residual_sd, r_squared, aic, bic, cross_validation, cross_validation_se;
};

// One row of the data's diagnostics, as R's fitted, residuals, hatvalues,
// rstandard, rstudent and cooks.distance give them: p(x), y - p(x), the
// leverage h = w phi^T (X^T W X)^-1 phi, r sqrt(w) / (s sqrt(1 - h)), the
// same with s_(i) of the fit without the point, and rstandard^2 h / ((1 -
// h) (K + 1)). A row of weight 0 is in no fit: it has the first two only;
// a point of leverage 1 has no scaled residual or distance.
struct PointRow {
  std::size_t row = 0;  // of the Data
  long line = 0;        // its line in the text it was read from
  bool weight_zero = false;
  Figure fitted, residual, leverage, rstandard, rstudent, cooks_distance;
};

// Every row's diagnostics, each row's figures made when asked for: as
// cheap to hold for a million rows as for ten.
//
// A Diagnostics and the figures of its rows are for one thread at a time;
// each_row has them made on many.
class Diagnostics {
 public:
  std::size_t size() const { return size_; }
  PointRow operator[](std::size_t row) const;  // row < size()

  // Every row, in parts of consecutive rows in order, each part on a
  // thread of its own (as many as `threads`, 0: as many as the process may
  // use, fewer for few rows): use(part, row) for each row of each part,
  // with the part's index, from 0 up to parts(threads). The parts' calls
  // come at once, a part's in the order of its rows; use may keep the
  // row's figures only while its part lasts. The first error of a part,
  // in their order, is thrown once all have ended.
  std::size_t parts(unsigned threads) const;
  void each_row(unsigned threads, const std::function<void(std::size_t part, const PointRow &row)> &use) const;

  Diagnostics() = default;
  Diagnostics(std::size_t size, std::function<PointRow(std::size_t)> row,
              std::function<std::function<PointRow(std::size_t)>()> another = {})
      : size_(size), row_(std::move(row)), another_(std::move(another)) {}

 private:
  std::size_t size_ = 0;
  std::function<PointRow(std::size_t)> row_;
  std::function<std::function<PointRow(std::size_t)>()> another_;  // a row_ of its own, for another thread
};

struct Options {
  int degree = 0;          // the degree, 0 or more; or, with choose, the largest tried
  bool choose = false;     // the degree chosen by the one-standard-error rule
  std::vector<std::string> predict_at;  // decimal texts of the x to predict at
  std::string level = "0.95";            // of the prediction intervals: a decimal in (0, 1)
  long long max_digits = 10000;  // bounds on the work, as the command line's
  int max_degree = 100;
  // The precision (bits) no figure's enclosure is taken past. A figure
  // that holds a transcendental number (an interval's end with Student's
  // t, an AIC) and that enclosures at this precision still cannot place on
  // one side of a rounding boundary is not guessed: its text is the digits
  // they do decide followed by '?' (see Figure::decided).
  long max_bits = 1L << 14;
  // The threads a fit may use: 0 for as many as the process may run on
  // (its CPU affinity). The figures are the same, to the bit, for any.
  unsigned threads = 0;
  // Told of the long stages, at least every few thousand points and
  // whenever the flag below is looked at; only while the call runs (a
  // Result's figures, refined later, tell nothing). May be empty.
  std::function<void(std::string_view stage, double done)> progress;
  // Set by the caller (from any thread, or a signal handler) to stop a
  // fit: it then ends with Interrupted, within about 0.1 s in its long
  // stages (not within one exact solve of a large degree). May be null.
  const std::atomic<bool> *interrupt = nullptr;
};

struct Result {
  int degree = 0;
  long points = 0;  // of non-zero weight
  long dof = 0;
  long rows_missing = 0;
  std::vector<Figure> coefficients;  // a[0] .. a[K], the constant first
  std::vector<Figure> standard_errors;
  // Of each coefficient: a_j / se_j, its two-sided p-value (Student's t
  // with dof degrees of freedom), and its confidence interval a_j -+ t se_j
  // at the level.
  std::vector<Figure> t_values, p_values, confidence_lower, confidence_upper;
  // The coefficients' covariance s^2 (X^T W X)^-1 and their correlation,
  // [i][k] for a[i] and a[k].
  std::vector<std::vector<Figure>> covariance, correlation;
  // Every figure of the whole fit, under the names the reports give them
  // (the JSON and CSV name, the text form's label), in their order.
  struct Statistic {
    std::string name, label;
    Figure figure;
    bool count = false;  // a whole number that counts (a degree of freedom), shown as one
  };
  std::vector<Statistic> statistics;
  // Some of them by name, for short: residual_sd sqrt(RSS / dof),
  // r_squared 1 - RSS / TSS, regression_ss TSS - RSS, residual_ss RSS,
  // f_statistic (regression SS / K) / (RSS / dof) and f_p_value, its upper
  // tail with K and dof degrees of freedom; log_likelihood, aic and bic as
  // R gives them for a weighted fit.
  Figure residual_sd, r_squared, regression_ss, residual_ss, f_statistic, f_p_value;
  Figure log_likelihood, aic, bic;
  std::vector<Prediction> predictions;  // at Options::predict_at, in order
  std::vector<DegreeRow> degrees;       // with Options::choose: each degree tried
  int chosen = -1;                      // the degree chosen, or -1
  std::string level;                    // of every interval, as given

  // The fit at more x (decimal texts), as predictions holds it at
  // Options::predict_at: the same figures at the same level.
  std::vector<Prediction> predict(const std::vector<std::string> &xs,
                                  const std::atomic<bool> *interrupt = nullptr) const;
  // p at each x, to about 12 significant digits (NaN for a NaN or an
  // infinity): to draw the curve, not to print it.
  std::vector<double> curve(const std::vector<double> &xs) const;
  // Each row's diagnostics, for data that are the data fitted (BadInput
  // where their sums are not those of the fit).
  Diagnostics diagnostics(const Data &data, const std::atomic<bool> *interrupt = nullptr) const;
  // Each row's diagnostics for rows that are a part of the data fitted
  // (a block of them, read on another machine): each row's figures are
  // those the whole data's diagnostics give it. Not checked: rows of other
  // data get figures of no meaning.
  Diagnostics diagnostics_of_part(const Data &part, const std::atomic<bool> *interrupt = nullptr) const;
  // As bytes and back, for a fit to be kept or sent: from_bytes of them is
  // a Result with the same figures, equal to this one. BadInput for bytes
  // that are not those of a Result.
  std::string to_bytes() const;
  static Result from_bytes(std::string_view bytes);
  bool operator==(const Result &other) const { return to_bytes() == other.to_bytes(); }
  bool operator!=(const Result &other) const { return !(*this == other); }

  struct Impl;
  std::shared_ptr<const Impl> impl;  // what the methods above refit from
};

// The exact sufficient statistics of some points for every fit up to a
// largest degree: the weighted power sums of x, those of x^j y, of w y^2,
// the count, and the points' common scale. Two merge exactly, in any order
// and grouping, to the Sums of the union of their points, and a fit from
// them is the fit of all the points, to the bit: a large data set can be
// summed in pieces, anywhere, and fitted once.
class Sums {
 public:
  Sums();
  static Sums of(const Data &data, int largest_degree);
  // Both for the same largest degree (else BadInput).
  Sums operator+(const Sums &other) const;
  int largest_degree() const;
  long points() const;  // of non-zero weight
  // As bytes and back: from_bytes(s.to_bytes()) == s. BadInput for bytes
  // that are not those of Sums.
  std::string to_bytes() const;
  static Sums from_bytes(std::string_view bytes);
  bool operator==(const Sums &other) const;
  bool operator!=(const Sums &other) const { return !(*this == other); }

  struct Impl;
  explicit Sums(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  const Impl &impl() const { return *impl_; }
  const std::shared_ptr<const Impl> &impl_ptr() const { return impl_; }

 private:
  std::shared_ptr<const Impl> impl_;
};

// A block's sums for a choice of degree over blocks (see BlockChoice).
class ChoiceSums {
 public:
  ChoiceSums();
  // A block's, for choices of degrees up to most.
  static ChoiceSums of(const Data &block, int most);
  // Both for the same most (else BadInput).
  ChoiceSums operator+(const ChoiceSums &other) const;
  long points() const;  // of non-zero weight
  std::string to_bytes() const;
  static ChoiceSums from_bytes(std::string_view bytes);

  struct Impl;
  explicit ChoiceSums(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  const Impl &impl() const { return *impl_; }

 private:
  std::shared_ptr<const Impl> impl_;
};

// A file summed in blocks of whole lines, each block read anywhere, so
// that the blocks' sums merge to those of the file read whole. How a file
// is read (its separator, whether it has a header, its count of fields) is
// decided by its first lines; the first block, or the first few together,
// is read as the file's start and gives those lines, its head, which is
// read again before each later block and gives no row there.
struct TextBlock {
  Sums sums;              // of the block's rows; empty where late is set
  long rows = 0;          // rows read, those of weight 0 included
  long rows_missing = 0;  // rows left out for a missing value
  long lines = 0;         // line feeds in the block
  // Of a file's start: its head's length in bytes, or npos where the
  // block holds not all of it (nothing but blank lines and comments, or a
  // header whose quoted name goes on past it) and is not the file's last.
  std::size_t head = std::string_view::npos;
  // An error the fit of the whole file names only once every line of it
  // has been read: a negative weight (BadInput, its line the block's), or
  // a value past the bounds on the work (TooLarge).
  std::optional<Error> late;
  // With for_choice, in place of sums: the block's for a choice of the
  // degree up to largest_degree.
  ChoiceSums choice_sums;
  // Each column's highest and lowest decimal places as a line of text, of
  // a block summed or past the bound on a column's digits: where a block
  // is past it, the whole is too, by the count column_bound gives.
  std::string places;
};
// The block, the file's start where head is empty (last: it is the whole
// file), else the whole lines that follow the head or later lines. Lines
// are counted from the block's first, in an Error too; the reading's own
// errors are BadInput, as Data::from_text's.
// The bounds on the work are those of a fit with max_digits and max_degree,
// checked on the block's own rows.
TextBlock sum_text_block(std::string_view head, std::string_view block, bool last, const TextOptions &options,
                         int largest_degree, long long max_digits = 10000, int max_degree = 100,
                         bool for_choice = false);
// The message a fit of all the blocks gives for a column past max_digits
// (TooLarge, as Error::message has it), from every block's places; "" where
// none is past it. BadInput for a text that is not a block's places.
std::string column_bound(const std::vector<std::string> &places, long long max_digits);
// A block's rows again, for their diagnostics: the block read as
// sum_text_block reads it (the whole file's start where head is empty),
// each line counted in its file, lines_before being the line feeds of the
// file before the block. BadInput as sum_text_block finds it, a negative
// weight too.
Data text_block_rows(std::string_view head, std::string_view block, const TextOptions &options, long lines_before);

// Frees what the exact arithmetic keeps for the calling thread between
// fits (its caches of large integers). A thread of the caller's that
// fitted calls it before it ends, once no Result, Data or Sums it made is
// left in it; the memory is otherwise lost with the thread.
void release_thread_caches();

// The statistics a fit reports, each unavailable: their names and labels,
// for the report of a fit made another way.
std::vector<Result::Statistic> statistics_unavailable();

// The fit, or an Error.
Result fit(const Data &data, const Options &options);
// The fit from sums: of degree options.degree, at most their largest. A
// choice of degree needs each point again, and is BadInput here.
Result fit(const Sums &sums, const Options &options);

// A choice of degree (Options::choose) of points in blocks apart, on other
// machines: the Result fit(all the points, options) gives, to the bit, for
// any split of the points and any order and grouping of the merges. Pass
// one is each block's ChoiceSums, merged; then each pass two the choice
// asks for (next()) is every block's choice_terms under its plan, merged
// and added, until it asks for none:
//
//   BlockChoice c(merged ChoiceSums of every block, options);
//   while (auto plan = c.next()) c.add(merged choice_terms(block, *plan) of every block);
//   Result r = c.result();
//
// Plans and terms travel as bytes (ASCII text); bytes of something else
// are BadInput.
class BlockChoice {
 public:
  // Decided, every score and its standard error, at its shortest text and
  // at 1 to digits digits; Undetermined as fit is, for points that cannot
  // choose a degree.
  BlockChoice(const ChoiceSums &sums, const Options &options, int digits = 17);
  ~BlockChoice();
  BlockChoice(const BlockChoice &) = delete;
  BlockChoice &operator=(const BlockChoice &) = delete;
  // The next pass two's plan, or none once the choice is made.
  std::optional<std::string> next();
  // Every block's choice_terms under the plan next() gave, merged.
  void add(std::string_view terms);
  // The choice's fit (its degrees, the chosen degree's figures); BadInput
  // while next() still asks for a pass. Its source is the sums of the
  // degree chosen, so that its bytes are those of that degree's fit.
  Result result();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
// A block's leave-one-out terms under a plan; two blocks' terms, merged.
std::string choice_terms(const Data &block, std::string_view plan);
std::string merged_choice_terms(std::string_view a, std::string_view b);

}  // namespace polyfit
