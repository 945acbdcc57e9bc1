// A fit's report in the command line's three forms (text, JSON, CSV), from
// the texts of its figures: the same report whichever front end asks, and
// whichever method made the figures.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "polyfit/polyfit.h"

namespace report {

// Every figure as the text it prints as: "" where it is not available.
struct Report {
  std::string method = "exact";
  long points = 0, dof = 0;
  long rows_missing = 0;  // rows of the file left out for a missing value
  int degree = 0;
  // Each coefficient's row, in the order of COEFFICIENT_COLUMNS (the
  // index first).
  std::vector<std::vector<std::string>> coefficients;
  // Their covariance and correlation, row by row (empty for a method that
  // gives none, or where not made); the correlation is shown in the text
  // form when asked.
  std::vector<std::vector<std::string>> covariance, correlation;
  bool show_correlation = false;
  // The figures of the whole fit (Result::statistics): name, label, text.
  struct Statistic {
    std::string key, label, value;
  };
  std::vector<Statistic> statistics;
  // At each x of prediction, the texts of the columns shown (of
  // PREDICTION_COLUMNS, as the intervals asked for choose them), under
  // these keys and heads.
  std::vector<std::vector<std::string>> predictions;
  std::vector<std::string> prediction_keys, prediction_heads;
  std::string level = "0.95";  // of every interval
  // With the degree chosen: each degree's row, in the order of
  // DEGREE_COLUMNS, and the one chosen.
  std::vector<std::vector<std::string>> degrees;
  int chosen = -1;
  // The figures the work bound left undecided: each one's name ("a[1]",
  // "upper at x = 2.5") and its text, the certain digits and '?'.
  std::vector<std::pair<std::string, std::string>> undecided;
  // With each point's diagnostics: the line of the point of largest Cook's
  // distance (0 for none) and that distance, and the lines of the points
  // of leverage 1.
  bool diagnosed = false;
  long largest_cooks_line = 0;
  std::string largest_cooks_distance;
  std::vector<long> leverage_one;
  // Of a data set of several files: the file of each of those lines (empty
  // for one file).
  std::string largest_cooks_file;
  std::vector<std::string> leverage_one_files;
  std::string picture;         // for the terminal, after a text report
  nlohmann::ordered_json plot;  // where a plot file's panels are, for JSON; null for none
};

// A column of a table of rows (of predictions, of degrees): its JSON and
// CSV name, its head in the text form, and its figure in a row, null for
// the column that names the row (x, the degree).
template <typename Row>
struct Column {
  const char *key;
  const char *head;
  polyfit::Figure Row::*figure;
  // An end of an interval (CONFIDENCE or PREDICTION): shown where that
  // interval is asked for, its head after the level ("95% PI lower").
  int interval = 0;
};
constexpr int CONFIDENCE = 1, PREDICTION = 2;

// A coefficient's figures, as a row of its table.
struct CoefficientRow {
  polyfit::Figure value, standard_error, t_value, p_value, confidence_lower, confidence_upper;
};

// The coefficients' table: the index first, then figures; the interval's
// ends are headed after the level.
constexpr Column<CoefficientRow> COEFFICIENT_COLUMNS[] = {
    {"index", "", nullptr},
    {"value", "value", &CoefficientRow::value},
    {"standard_error", "standard error", &CoefficientRow::standard_error},
    {"t_value", "t value", &CoefficientRow::t_value},
    {"p_value", "p-value", &CoefficientRow::p_value},
    {"confidence_lower", "CI lower", &CoefficientRow::confidence_lower, CONFIDENCE},
    {"confidence_upper", "CI upper", &CoefficientRow::confidence_upper, CONFIDENCE},
};

// The predictions' table: x first, as shown, then figures.
constexpr Column<polyfit::Prediction> PREDICTION_COLUMNS[] = {
    {"x", "x", nullptr},
    {"fitted", "fitted", &polyfit::Prediction::fitted},
    {"standard_error", "standard error", &polyfit::Prediction::standard_error},
    {"confidence_lower", "CI lower", &polyfit::Prediction::confidence_lower, CONFIDENCE},
    {"confidence_upper", "CI upper", &polyfit::Prediction::confidence_upper, CONFIDENCE},
    {"lower", "PI lower", &polyfit::Prediction::lower, PREDICTION},
    {"upper", "PI upper", &polyfit::Prediction::upper, PREDICTION},
};

// The choice of degree's table: the degree first, then figures.
constexpr Column<polyfit::DegreeRow> DEGREE_COLUMNS[] = {
    {"degree", "degree", nullptr},
    {"residual_sd", "residual SD", &polyfit::DegreeRow::residual_sd},
    {"r_squared", "R-squared", &polyfit::DegreeRow::r_squared},
    {"aic", "AIC", &polyfit::DegreeRow::aic},
    {"bic", "BIC", &polyfit::DegreeRow::bic},
    {"cross_validation", "LOO CV", &polyfit::DegreeRow::cross_validation},
    {"cross_validation_se", "LOO CV SE", &polyfit::DegreeRow::cross_validation_se},
};

extern const char *const CHOICE_RULE;

// A figure's text: with digits 0 the shortest that reads back as its
// double, else its exact value to that many significant digits.
std::string text_of(const polyfit::Figure &f, int digits);

// The report of an exact fit, each figure to digits (0: shortest); x_shown
// the texts the x of prediction are shown as, one for each; intervals the
// ends shown there (CONFIDENCE, PREDICTION or both).
//
// matrices says which of the coefficients' matrices are made (COVARIANCE,
// CORRELATION): each holds (K + 1)^2 figures, which at a high degree take
// longer to decide than all the rest, and the text form shows neither
// unless asked.
constexpr int COVARIANCE = 1, CORRELATION = 2;
Report of(const polyfit::Result &r, int digits, const std::vector<std::string> &x_shown, int intervals = PREDICTION,
          int matrices = COVARIANCE | CORRELATION);

// A level as a percentage, in plain decimals: "0.95" 95, "0.975" 97.5.
std::string percent(const std::string &level);

std::string text(const Report &r);
std::string json(const Report &r);
std::string csv(const Report &r);

// A JSON value that prints as the number a text spells ("1.5e+30",
// "1e+400", "0.12345678901234567890"), digit for digit, which no double
// could carry; "" and infinities print as null, as JSON has no infinity,
// and so does an undecided figure's text (its digits and '?'), which the
// report's "undecided" lists.
nlohmann::ordered_json number(const std::string &text);

// A JSON value that prints as the JSON text given, as it stands (a number's
// text, a string already quoted): the report's JSON is built of these and
// of its own words.
nlohmann::ordered_json raw(const std::string &json_text);

// A JSON text of any bytes: what is not UTF-8 becomes U+FFFD.
std::string json_string(const std::string &s);

// value as the report's JSON writes it: ", " and ": " between the parts,
// numbers made by number() as their texts.
std::string dump(const nlohmann::ordered_json &value);

}  // namespace report
