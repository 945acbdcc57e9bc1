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
  std::vector<std::string> values, errors;  // the coefficients and their standard errors
  // The figures of the whole fit (Result::statistics): name, label, text.
  struct Statistic {
    std::string key, label, value;
  };
  std::vector<Statistic> statistics;
  // At each x of prediction, the texts in the order of PREDICTION_COLUMNS.
  std::vector<std::vector<std::string>> predictions;
  std::string level = "0.95";  // of the prediction intervals
  // With the degree chosen: each degree's row, in the order of
  // DEGREE_COLUMNS, and the one chosen.
  std::vector<std::vector<std::string>> degrees;
  int chosen = -1;
  // The figures the work bound left undecided: each one's name ("a[1]",
  // "upper at x = 2.5") and its text, the certain digits and '?'.
  std::vector<std::pair<std::string, std::string>> undecided;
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
};

// The predictions' table: x first, as shown, then figures.
constexpr Column<polyfit::Prediction> PREDICTION_COLUMNS[] = {
    {"x", "x", nullptr},
    {"fitted", "fitted", &polyfit::Prediction::fitted},
    {"standard_error", "standard error", &polyfit::Prediction::standard_error},
    {"lower", "95% PI lower", &polyfit::Prediction::lower},
    {"upper", "95% PI upper", &polyfit::Prediction::upper},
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
// the texts the x of prediction are shown as, one for each.
Report of(const polyfit::Result &r, int digits, const std::vector<std::string> &x_shown);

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
