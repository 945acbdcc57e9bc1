// The exact weighted least-squares fit of a polynomial: every quantity is
// the exact value for the data as written (the decimal texts as the
// rational numbers they denote), a rational or the square root of one.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/progress.h"
#include "datafile/datafile.h"
#include "exact/exact.h"
#include "exact/lanes.h"

// The size of the whole numbers a column becomes in the exact fit: the
// decimal digits of its largest magnitude once every value is scaled by
// the power of ten that makes each whole. The work of a fit grows with it
// (and with the degree), so a front end can bound it before any is done.
// widest is the index of a value with the most digits to the left, finest
// one with the most to the right (0 for a column of zeros).
struct ColumnSpan {
  long long digits = 0;
  std::size_t widest = 0, finest = 0;
};
ColumnSpan column_span(const std::vector<Decimal> &column, unsigned threads = 1);  // threads 0: the cores

struct FitData {
  // The columns, x and y of equal length, w empty (every weight 1) or as
  // long, each >= 0; held by whoever made the FitData, for as long as it
  // is used: a fit reads them, and copies none.
  const std::vector<Decimal> &x() const { return x_ ? *x_ : none(); }
  const std::vector<Decimal> &y() const { return y_ ? *y_ : none(); }
  const std::vector<Decimal> &w() const { return w_ ? *w_ : none(); }
  void columns(const std::vector<Decimal> *x, const std::vector<Decimal> *y, const std::vector<Decimal> *w) {
    x_ = x;
    y_ = y;
    w_ = w;
    spans.reset();
  }
  // The columns' spans where work_excess has read them all, so that the
  // sums' places take them rather than read a million values again.
  std::optional<std::array<ColumnSpan, 3>> spans;
  int degree = 0;
  std::vector<Decimal> eval;  // the x to predict at
  Decimal level = level_95();  // of the prediction intervals, in (0, 1)
  Progress progress;  // told of the long stages
  // The precision no figure's enclosure is taken past: a transcendental
  // figure still undecided there is printed to its certain digits, marked.
  long max_bits = 1L << 14;
  // The threads the work may use: 0 for as many as the process may run on.
  unsigned threads = 0;
  // The build of the power sums' inner loop (lanes.h): null for the one
  // chosen for the CPU. Each gives the same sums.
  const LaneKernel *lanes = nullptr;
  const LaneKernel &kernel() const { return lanes ? *lanes : lane_kernel(); }
  // The points a step of the leave-one-out pass in double words (word.h):
  // 0 for the widest this CPU runs, -1 for none (Arb's balls alone), else
  // one of word_widths(). Each gives the same figures.
  int word_width = 0;
  // Each point's diagnostics asked for (ExactFit::point): x, y and w are
  // then those of the fit's points, every row.
  bool diagnose = false;

  static const std::vector<Decimal> &none() {
    static const std::vector<Decimal> empty;
    return empty;
  }
  static Decimal level_95() {
    Decimal d;
    d.mantissa = 95;
    d.exp10 = -2;
    return d;
  }

 private:
  const std::vector<Decimal> *x_ = nullptr, *y_ = nullptr, *w_ = nullptr;
};

// The fit at one x: its value, that value's standard error, and the
// prediction interval (at FitData::level) for a new observation of weight 1 there (Student's t
// with the fit's degrees of freedom). Without degrees of freedom only the
// value is available.
struct Prediction {
  Quantity fitted, standard_error, lower, upper;
  Quantity confidence_lower, confidence_upper;  // of the mean p(x), p -+ t se
};

// A figure of the whole fit under the names the reports give it.
// One row's diagnostics: p(x), the residual y - p(x), the leverage h (w
// phi^T (X^T W X)^-1 phi), the standardized residual r sqrt(w) / (s sqrt(1
// - h)), the externally studentized one (s_(i) of the fit without the
// point), and Cook's distance rstandard^2 h / ((1 - h) (K + 1)), as R's
// hatvalues, rstandard, rstudent and cooks.distance give them. A row of
// weight 0 has the first two only; a point of leverage 1 no scaled
// residual or distance.
struct PointFigures {
  Quantity fitted, residual, leverage, rstandard, rstudent, cooks_distance;
};

struct Statistic {
  const char *name;   // in JSON and CSV
  const char *label;  // in the text form
  Quantity value;
  bool count = false;  // a whole number that counts (a degree of freedom)
};

struct ExactFit {
  enum class Status {
    Ok,
    Undetermined,  // fewer distinct x (of non-zero weight) than coefficients
  } status = Status::Ok;
  long points = 0;        // of non-zero weight
  long distinct = 0;      // distinct x among them, counted up to degree + 1
  long dof = 0;           // points - (degree + 1)
  std::vector<Quantity> coefficients;     // a[0] .. a[K]
  std::vector<Quantity> standard_errors;  // unavailable without dof
  // Of each coefficient, likewise: a_j / se_j, its two-sided p-value
  // (Student's t with dof degrees of freedom), and its confidence interval
  // a_j -+ t se_j at FitData::level.
  std::vector<Quantity> t_values, p_values, coefficient_lower, coefficient_upper;
  // s^2 (X^T W X)^-1 and the correlation it gives, symmetric: their upper
  // triangles, row by row, entry (i, k) for k >= i at upper_index.
  std::vector<Quantity> covariance, correlation;
  static std::size_t upper_index(std::size_t n, std::size_t i, std::size_t k) {
    return i * n - i * (i - 1) / 2 + (k - i);
  }
  // The figures of the whole fit, in the order the reports list them:
  // residual_sd sqrt(RSS / dof), r_squared 1 - RSS / TSS (TSS about the
  // weighted mean), regression_ss TSS - RSS, residual_ss sum of w (y -
  // fitted)^2, f_statistic (regression SS / K) / (RSS / dof), infinite for
  // RSS = 0 < regression SS.
  std::vector<Statistic> statistics;
  const Quantity &statistic(std::string_view name) const;
  std::vector<Prediction> predictions;  // at FitData::eval, in order
  // With FitData::diagnose: the figures of the row-th row of the data.
  std::function<PointFigures(std::size_t row)> point;
  // Another such function, of its own: one thread's rows from point and
  // another's from this may be made at once.
  std::function<std::function<PointFigures(std::size_t row)>()> another_point;
  // p at each x, to about 12 significant digits: for drawing the fit.
  std::function<std::vector<double>(const std::vector<double> &)> values_at;
};

// The statistics of a fit, each unavailable: for a report of a fit that
// has none of them.
std::vector<Statistic> statistics_unavailable();

// What of a fit lies past the bounds on its work, found before any of the
// work is done, for the front end to name: a column whose whole numbers
// would have more than max_digits digits, an x to predict at likewise, or
// a degree past max_degree (for a choice, the highest it would fit: its
// largest, or N - 2 where that is less).
struct WorkExcess {
  enum class What { None, Column, Prediction, Degree } what = What::None;
  int column = 0;         // 0 x, 1 y, 2 w, for a column
  std::size_t index = 0;  // of the x to predict at, for one
  ColumnSpan span;        // for a column or an x to predict at
  std::array<ColumnSpan, 3> columns;  // x's, y's and w's, as far as they were read
  long degree = 0;        // for a degree
};
WorkExcess work_excess(const FitData &data, long degree, bool choose, long long max_digits, long max_degree);

// The first weight below 0 (-0 is 0), or -1: a fit takes none.
long first_negative(const std::vector<Decimal> &w);

// The exact sufficient statistics of the points for every fit up to a
// largest degree K: with X = x 10^dx, Y = y 10^dy and W = w 10^dw the whole
// numbers of the points of non-zero weight (the scales the least that make
// every value whole), the power sums S_k = sum W X^k (k <= 2K), the
// right-hand sides T_j = sum W X^j Y (j <= K), sum W Y^2, the count, and
// the distinct x (as many as K + 1 of them). Two of them merge exactly, in
// any order and grouping, to those of the union of their points: a fit
// from merged sums is the fit of all the points, to the bit.
struct PointSums {
  long n = 0;  // K + 1
  std::vector<Int> S, T;
  Int wyy;
  long points = 0;
  long long dx = 0, dy = 0, dw = 0;
  // The distinct x, in the order of their canonical texts, while there are
  // fewer than n; once there are n, which they are no longer matters (every
  // union holds n too) and only that is kept: so the same points give the
  // same sums however they were split and merged.
  std::vector<Decimal> distinct;
  bool determined = false;
  // The product of the weights, prod w = weight_product / 10^weight_scale,
  // in lowest terms (no factor 10 while weight_scale > 0): the same
  // however the points were split; the likelihood's sum log w.
  Int weight_product{1};
  long long weight_scale = 0;
};

// A decimal's one text for its value ("-0" and "0" alike).
std::string canonical_text(const Decimal &d);

// The sums of data's points for fits up to degree `largest`.
PointSums point_sums(const FitData &data, long largest);

// The sums of the union of a's and b's points; both for the same largest
// degree.
PointSums merged(const PointSums &a, const PointSums &b);

// The fit of degree data.degree (at most sums.n - 1) from sums; of data
// only the x to predict at and the progress are used.
ExactFit exact_fit(const PointSums &sums, const FitData &data);

// The fit of degree K >= 0. Minimises sum_k w_k (y_k - p(x_k))^2; a point of
// weight 0 is dropped and counts nowhere. Standard errors are those of
// weighted least squares with the variance estimated from the weighted
// residuals: sqrt(RSS / dof * [(X^T W X)^-1]_jj), as R's lm gives them.
ExactFit exact_fit(const FitData &data);

// One degree of the choice: its fit's residual SD and R-squared, R's AIC
// and BIC for a weighted fit, and the leave-one-out cross-validation score
// (1/N) sum e_i, e_i = w_i (r_i / (1 - h_ii))^2, from the hat matrix h with
// no refit, with its standard error (the e_i's standard deviation over
// sqrt N). The score is not available where some point cannot be left out
// (its leverage is 1).
struct DegreeRow {
  int degree = 0;
  Quantity residual_sd, r_squared, aic, bic, cross_validation, cross_validation_se;
};

struct DegreeChoice {
  ExactFit::Status status = ExactFit::Status::Ok;  // Undetermined: no degree can be fitted
  std::vector<DegreeRow> rows;  // degrees 0 .. the highest tried
  int chosen = -1;              // -1 where no score is available
  ExactFit fit;                 // the chosen degree's, as exact_fit gives it
};

// Every degree from 0 to `most` (no more than the points determine, and
// leaving a degree of freedom), and the one chosen by the one-standard-error
// rule: the lowest degree whose score is within one standard error of the
// least score (that of the lowest degree to have it), with its fit and the
// predictions data asks for. data.degree is not used.
DegreeChoice choose_degree(const FitData &data, int most);

// ---- The choice over blocks of points
//
// choose_degree of points that lie in blocks apart (on other machines),
// to the same DegreeChoice: the same degree chosen, and every figure the
// same digits, for any split of the points and any order and grouping of
// the merges. Pass one: each block's point_sums(block, most) and
// x_counts(block, most), each merged over the blocks. A ChoiceFinish made
// from the two says which pass two it needs (a LooPlan); each block's
// loo_terms(block, plan), merged over the blocks, are added to it, until
// it needs none:
//
//   ChoiceFinish finish(sums, counts, options, digits);
//   while (std::optional<LooPlan> plan = finish.next()) finish.add(merged loo_terms(block, *plan) of every block);
//   DegreeChoice choice = finish.choice();
//
// What travels between processes (XCounts, LooPlan, LooTerms) has a byte
// form; a text that is not one is std::invalid_argument.

// The distinct x of a block's points of non-zero weight, as far as the
// choice looks at them: while there are no more than most + 1, each with
// whether more than one point has it (at the highest degree the x
// determine, a point whose x no other has cannot be left out); past that,
// only that there are more. The same points give the same counts however
// they were split and merged.
struct XCounts {
  int most = 0;
  bool many = false;           // most + 2 distinct x or more: xs is then empty
  std::vector<Decimal> xs;     // in the order of their canonical texts
  std::vector<char> repeated;  // of each x, whether two points or more have it
};
XCounts x_counts(const FitData &block, int most);
// Of the union of a's and b's points; both for the same most.
XCounts merged(const XCounts &a, const XCounts &b);
std::string to_bytes(const XCounts &c);
XCounts x_counts_from_bytes(std::string_view bytes);

// What every block's pass two is given, the same for all: the scales and
// power sums of all the points (see PointSums) up to the highest degree
// scored, and the bits of the pass's balls; at 0 bits the pass is exact,
// in rationals, for the degrees in `exact` only.
struct LooPlan {
  long top = -1;
  long long dx = 0, dy = 0, dw = 0;
  std::vector<Int> S, T;  // 2 top + 1 and top + 1 of them
  long bits = 0;
  std::vector<long> exact;
};
std::string to_bytes(const LooPlan &p);
LooPlan loo_plan_from_bytes(std::string_view bytes);

// A block's leave-one-out terms under a plan, for each degree it scores:
// the sums over the block's points of e_i = W_i (R_i / (1 - h_ii))^2 and of
// e_i^2, R and h those of the fit of all the points (in the integers of
// the system: see PointSums), each as the ball [mid - rad, mid + rad] (rad
// 0 from an exact pass); and whether some point's 1 - h_ii was not known
// to be positive. Merged exactly, so in any order and grouping.
struct LooTerms {
  long top = -1, bits = 0;
  long points = 0;            // of non-zero weight
  std::vector<long> degrees;  // 0 .. top, or the exact pass's
  std::vector<Rat> sum, sum_rad, squares, squares_rad;  // a degree each
  std::vector<char> bad;
};
// A block's terms, its points scaled by the plan's powers of ten, those of
// all the points, not its own (std::invalid_argument for a block with
// finer digits than they make whole: not one of the plan's points).
LooTerms loo_terms(const FitData &block, const LooPlan &plan);
// Of the union of a's and b's points; both of one plan.
LooTerms merged(const LooTerms &a, const LooTerms &b);
std::string to_bytes(const LooTerms &t);
LooTerms loo_terms_from_bytes(std::string_view bytes);

// The choice from the merged pass one (sums for a largest degree of most
// or more, counts for most) and the merged passes two it asks for: those
// choose_degree would make over all the points for the same comparisons
// and texts, at the same precisions. Of data only the options are used (the x to predict at, the
// level, max_bits, threads and progress), as by exact_fit from sums.
class ChoiceFinish {
 public:
  ChoiceFinish(const PointSums &sums, const XCounts &counts, const FitData &data, int digits = 17);
  ~ChoiceFinish();
  ChoiceFinish(const ChoiceFinish &) = delete;
  ChoiceFinish &operator=(const ChoiceFinish &) = delete;

  // The pass two still needed, or none once the degree is chosen and every
  // score and its standard error is decided at its shortest text and at 1
  // to `digits` digits: at a precision the terms had do not decide, or
  // exact where the texts sit on a rounding boundary (as choose_degree
  // takes them exactly).
  std::optional<LooPlan> next();
  // The terms of every block under the plan next() gave, merged.
  void add(const LooTerms &terms);

  // The choice, once next() needs no more (std::logic_error before), the
  // same as choose_degree's of all the points. Its scores at other digits
  // are decided on the terms had, where those do not decide them marked
  // undecided, never guessed; with `more` (a pass two over every block,
  // merged) they are what choose_degree gives at every count of digits,
  // and the choice needs no loop of next() at all.
  DegreeChoice choice(std::function<LooTerms(const LooPlan &)> more = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
