/*
 * Turns a fit's result into texts once, then lays those texts out as a terminal report, JSON or
 * CSV. The function of() does all the formatting of figures, driven by the column tables, so the
 * three printers only arrange strings and cannot disagree on a digit. An empty string stands for
 * an unavailable figure until printing, where it becomes "n/a" or a JSON null. JSON numbers travel
 * as marked strings, which only dump() here knows how to write. The diagnostics, picture, plot and
 * show_correlation are not set by of(): the caller fills them in before printing.
 */
#include "report/report.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace report {

const char *const CHOICE_RULE =
    "the lowest degree whose leave-one-out score is within one standard error of the least score";

namespace {

std::string shown(const std::string &s) { return s.empty() ? "n/a" : s; }

// s right-aligned (or left) in width columns of bytes, as printf's %*s.
std::string padded(const std::string &s, std::size_t width, bool left = false) {
  // Too long a text is returned whole, never cut; the test also keeps the unsigned subtraction
  // below from wrapping.
  if (s.size() >= width) return s;
  const std::string fill(width - s.size(), ' ');
  return left ? s + fill : fill + s;
}

// A table of the text form: each column as wide as its widest entry,
// right-aligned (the first left-aligned where it names the rows), two
// blanks apart, under its head; the row `marked` ends in "  *".
std::string columns(const std::vector<std::string> &heads, const std::vector<std::vector<std::string>> &rows,
                    long marked = -1, bool names_left = false) {
  // Widths are measured on the text as shown, so an empty cell counts as the three bytes of "n/a".
  // Each row needs at least as many cells as there are heads.
  std::vector<std::size_t> width(heads.size());
  for (std::size_t c = 0; c < heads.size(); c++) {
    width[c] = heads[c].size();
    for (const auto &row : rows) width[c] = std::max(width[c], shown(row[c]).size());
  }
  std::string out;
  for (std::size_t c = 0; c < heads.size(); c++)
    out += (c ? "  " : "") + padded(heads[c], width[c], names_left && c == 0);
  out += "\n";
  for (std::size_t i = 0; i < rows.size(); i++) {
    for (std::size_t c = 0; c < heads.size(); c++)
      out += (c ? "  " : "") + padded(shown(rows[i][c]), width[c], names_left && c == 0);
    // marked is a row index, not a degree looked up in the cells; -1 matches no row.
    out += static_cast<long>(i) == marked ? "  *\n" : "\n";
  }
  return out;
}

// A table's keys (field `key`) or heads (field `head`).
template <typename Column, std::size_t N>
std::vector<std::string> names(const Column (&cols)[N], const char *Column::*field) {
  std::vector<std::string> out;
  for (const Column &c : cols) out.emplace_back(c.*field);
  return out;
}

// A raw JSON text is kept as a string that begins with a byte no other
// string of a report begins with: the others are the report's own words.
constexpr char RAW = '\x01';

bool is_raw(const nlohmann::ordered_json &v) {
  return v.is_string() && !v.get_ref<const std::string &>().empty() && v.get_ref<const std::string &>()[0] == RAW;
}

void write(const nlohmann::ordered_json &v, std::string *out) {
  // Tested first, because a raw value is itself a string and would otherwise be quoted by the last
  // branch. Only the marker byte is dropped; the rest goes out unchanged.
  if (is_raw(v)) {
    out->append(v.get_ref<const std::string &>(), 1, std::string::npos);
  } else if (v.is_object()) {
    *out += "{";
    bool first = true;
    // An ordered_json object yields its items in the order they were added, which fixes the order
    // of the keys in the output.
    for (const auto &item : v.items()) {
      *out += first ? "" : ", ";
      first = false;
      *out += json_string(item.key()) + ": ";
      write(item.value(), out);
    }
    *out += "}";
  } else if (v.is_array()) {
    *out += "[";
    for (std::size_t i = 0; i < v.size(); i++) {
      *out += i ? ", " : "";
      write(v[i], out);
    }
    *out += "]";
  } else {
    *out += v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
}

// Rows as JSON objects under the keys.
nlohmann::ordered_json objects(const std::vector<std::string> &keys, const std::vector<std::vector<std::string>> &rows) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto &row : rows) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    // Every cell goes through number(), the index or x included, so those texts must already be
    // spelled as JSON numbers.
    for (std::size_t c = 0; c < keys.size(); c++) o[keys[c]] = number(row[c]);
    list.push_back(std::move(o));
  }
  return list;
}

// The coefficients' rows with their index as the text form names them.
std::vector<std::vector<std::string>> named_rows(std::vector<std::vector<std::string>> rows) {
  // Works on a copy, since the JSON and CSV forms still need the plain index in the first cell.
  for (std::size_t i = 0; i < rows.size(); i++) rows[i][0] = "a[" + std::to_string(i) + "]";
  return rows;
}

// A matrix of figures as JSON: rows of numbers.
nlohmann::ordered_json matrix(const std::vector<std::vector<std::string>> &m) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto &row : m) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const std::string &v : row) a.push_back(number(v));
    rows.push_back(std::move(a));
  }
  return rows;
}

// A CSV table's head line.
std::string csv_head(const std::vector<std::string> &keys) {
  std::string h;
  // The comma depends on what is already in h, so the first key must not be empty. Keys are not
  // quoted.
  for (const std::string &k : keys) h += (h.empty() ? "" : ",") + k;
  return h;
}

}  // namespace

// A value made here has to be printed through dump() below: the library's own dump would write a
// quoted string with the marker byte escaped inside it.
nlohmann::ordered_json raw(const std::string &json_text) { return std::string(1, RAW) + json_text; }

nlohmann::ordered_json number(const std::string &text) {
  // The empty test must come first, as back() needs at least one character. An undecided text such
  // as "0.12?" becomes null, since its digits are not the whole figure.
  return raw(text.empty() || text == "inf" || text == "-inf" || text.back() == '?' ? "null" : text);
}

std::string json_string(const std::string &s) {
  // Valid UTF-8 is left as it is rather than escaped to ASCII. The replace handler matters because
  // the library's default is to throw on bytes that are not UTF-8.
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump(const nlohmann::ordered_json &value) {
  std::string out;
  write(value, &out);
  return out;
}

std::string text_of(const polyfit::Figure &f, int digits) {
  if (!f.available()) return "";
  return f.text(digits);
}

// Moves the decimal point within the text instead of multiplying a double, so no rounding can
// creep in. For "0.975" the digits are "0975" with the point after 1; adding 2 puts it after 3,
// giving "097" and "5", hence "97.5". Characters before the exponent other than digits and the
// point are passed over, a sign among them.
std::string percent(const std::string &level) {
  // digits and the place of the point, from a plain or scientific text
  std::string digits;
  long point = -1, exponent = 0;
  const std::size_t e = level.find_first_of("eE");
  for (std::size_t i = 0; i < std::min(e, level.size()); i++) {
    if (level[i] == '.') point = static_cast<long>(digits.size());
    else if (level[i] >= '0' && level[i] <= '9') digits += level[i];
  }
  // Without a point in the text it belongs after the last digit: "1e-4" has it after 1.
  if (point < 0) point = static_cast<long>(digits.size());
  if (e != std::string::npos) exponent = std::strtol(level.c_str() + e + 1, nullptr, 10);
  point += exponent + 2;  // times 100
  // A point left of the digits needs zeros put in front: "1e-4" comes to 1 - 4 + 2 = -1, so "1"
  // becomes "01" and the result is "0.01".
  if (point < 0) {
    digits.insert(0, static_cast<std::size_t>(-point), '0');
    point = 0;
  }
  // A point beyond the digits needs zeros behind: "0.5" has digits "05" and the point after 3, so
  // it becomes "050" and then "50".
  if (point > static_cast<long>(digits.size())) digits.append(static_cast<std::size_t>(point) - digits.size(), '0');
  std::string whole = digits.substr(0, static_cast<std::size_t>(point)), part = digits.substr(static_cast<std::size_t>(point));
  // When whole is empty or all zeros the search finds nothing, and min turns that into its full
  // size; the return below then puts back a single "0".
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  while (!part.empty() && part.back() == '0') part.pop_back();
  return (whole.empty() ? "0" : whole) + (part.empty() ? "" : "." + part);
}

Report of(const polyfit::Result &r, int digits, const std::vector<std::string> &x_shown, int intervals,
          int matrices) {
  Report out;
  out.points = r.points;
  out.dof = r.dof;
  out.rows_missing = r.rows_missing;
  out.degree = r.degree;
  out.level = r.level;
  // Each figure's text, and the undecided ones named.
  const auto figure_text = [&](const polyfit::Figure &f, const std::string &name) {
    std::string t = text_of(f, digits);
    if (!t.empty() && t.back() == '?') out.undecided.emplace_back(name, t);
    return t;
  };
  const std::string at_level = percent(r.level) + "% ";
  for (std::size_t i = 0; i < r.coefficients.size(); i++) {
    const std::string a = "a[" + std::to_string(i) + "]";
    // Gathers the result's parallel vectors into one row, so that the column table can pick a
    // figure by member pointer. Each vector needs an entry for every coefficient.
    const CoefficientRow row = {r.coefficients[i], r.standard_errors[i], r.t_values[i],
                                r.p_values[i], r.confidence_lower[i], r.confidence_upper[i]};
    std::vector<std::string> texts;
    // The column without a figure is the index. The others are named for the undecided list: at
    // level 0.95 the lower end for a[1] is "95% CI lower of a[1]", while the value is just "a[1]".
    for (const auto &c : COEFFICIENT_COLUMNS) {
      // the value goes by the coefficient's own name
      const std::string name = c.figure == &CoefficientRow::value ? a : (c.interval ? at_level : "") + c.head + " of " + a;
      texts.push_back(c.figure ? figure_text(row.*c.figure, name) : std::to_string(i));
    }
    out.coefficients.push_back(std::move(texts));
  }
  // The mask is part of the loop condition, so a matrix not asked for stays empty and none of its
  // figures is ever worked out.
  for (std::size_t i = 0; i < r.covariance.size() && (matrices & COVARIANCE) != 0; i++) {
    out.covariance.emplace_back();
    for (std::size_t k = 0; k < r.covariance[i].size(); k++) {
      const std::string pair = "(" + std::to_string(i) + ", " + std::to_string(k) + ")";
      out.covariance.back().push_back(figure_text(r.covariance[i][k], "covariance " + pair));
    }
  }
  for (std::size_t i = 0; i < r.correlation.size() && (matrices & CORRELATION) != 0; i++) {
    out.correlation.emplace_back();
    for (std::size_t k = 0; k < r.correlation[i].size(); k++)
      out.correlation.back().push_back(text_of(r.correlation[i][k], digits));
  }
  // An available count is printed from the first part of its exact value, so the digits setting
  // never rounds it.
  for (const polyfit::Result::Statistic &s : r.statistics)
    out.statistics.push_back(
        {s.name, s.label, s.count && s.figure.available() ? s.figure.exact().first : figure_text(s.figure, s.label)});
  // The predictions' columns the intervals asked for choose.
  std::vector<const Column<polyfit::Prediction> *> columns_shown;
  // Columns of interval 0 are always shown, the others by their bit. With intervals = PREDICTION
  // (2) the confidence columns (1) drop out, leaving x, fitted, standard_error, lower and upper.
  // The level goes into the heads only, so the keys stay the same at any level.
  for (const auto &c : PREDICTION_COLUMNS)
    if (c.interval == 0 || (c.interval & intervals) != 0) {
      columns_shown.push_back(&c);
      out.prediction_keys.emplace_back(c.key);
      out.prediction_heads.push_back((c.interval != 0 ? at_level : "") + c.head);
    }
  // x_shown is read at the same index as the predictions, so it needs a text for each of them.
  for (std::size_t k = 0; k < r.predictions.size(); k++) {
    std::vector<std::string> row;
    for (const auto *c : columns_shown)
      row.push_back(c->figure ? figure_text(r.predictions[k].*c->figure, std::string(c->key) + " at x = " + x_shown[k])
                              : x_shown[k]);
    out.predictions.push_back(std::move(row));
  }
  for (const polyfit::DegreeRow &d : r.degrees) {
    std::vector<std::string> row;
    for (const auto &c : DEGREE_COLUMNS)
      row.push_back(c.figure ? figure_text(d.*c.figure, std::string(c.head) + " of degree " + std::to_string(d.degree))
                             : std::to_string(d.degree));
    out.degrees.push_back(std::move(row));
  }
  out.chosen = r.chosen;
  return out;
}

std::string text(const Report &r) {
  std::string out;
  // The degree table appears only when a degree was chosen from several rows of scores; r.chosen
  // serves as the index of the row to mark.
  if (!r.degrees.empty())
    out += columns(names(DEGREE_COLUMNS, &Column<polyfit::DegreeRow>::head), r.degrees, r.chosen) + "* chosen: " +
           CHOICE_RULE + "\n\n";
  const std::string at_level = percent(r.level) + "% ";
  std::vector<std::string> heads;
  for (const auto &c : COEFFICIENT_COLUMNS) heads.push_back((c.interval ? at_level : "") + c.head);
  out += columns(heads, named_rows(r.coefficients), -1, true);
  std::string points = std::to_string(r.points);
  if (r.rows_missing > 0)
    points += " (" + std::to_string(r.rows_missing) + (r.rows_missing == 1 ? " row" : " rows") +
              " left out: missing values)";
  std::vector<std::pair<std::string, std::string>> rows = {
      {"points", points}, {"degree", std::to_string(r.degree)}, {"degrees of freedom", std::to_string(r.dof)}};
  for (const Report::Statistic &s : r.statistics) rows.emplace_back(s.label, s.value);
  if (r.largest_cooks_line > 0)
    rows.emplace_back("largest Cook's distance", r.largest_cooks_distance + " at line " + std::to_string(r.largest_cooks_line) +
                                                     (r.largest_cooks_file.empty() ? "" : " of " + r.largest_cooks_file));
  if (!r.leverage_one.empty()) {
    std::string lines;
    for (std::size_t k = 0; k < r.leverage_one.size(); k++)
      lines += (lines.empty() ? "" : ", ") + std::to_string(r.leverage_one[k]) +
               (k < r.leverage_one_files.size() ? " of " + r.leverage_one_files[k] : "");
    rows.emplace_back(r.leverage_one.size() == 1 ? "leverage 1 at line" : "leverage 1 at lines", lines);
  }
  // The labels are aligned among themselves, so this width is taken only after the optional rows
  // above have been added.
  std::size_t wn = 0;
  for (const auto &row : rows) wn = std::max(wn, row.first.size());
  out += "\n";
  for (const auto &row : rows) out += padded(row.first, wn, true) + "  " + shown(row.second) + "\n";
  if (r.show_correlation && !r.correlation.empty()) {
    // The heads double as row names: across[0] is the corner, so row i takes across[i + 1].
    std::vector<std::string> across = {"correlation"};
    for (std::size_t k = 0; k < r.correlation.size(); k++) across.push_back("a[" + std::to_string(k) + "]");
    std::vector<std::vector<std::string>> table;
    for (std::size_t i = 0; i < r.correlation.size(); i++) {
      table.push_back({across[i + 1]});
      table.back().insert(table.back().end(), r.correlation[i].begin(), r.correlation[i].end());
    }
    out += "\n" + columns(across, table, -1, true);
  }
  // The picture is added as it stands and must bring its own final line end.
  if (!r.picture.empty()) out += "\n" + r.picture;
  if (!r.predictions.empty()) out += "\n" + columns(r.prediction_heads, r.predictions);
  return out;
}

std::string json(const Report &r) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["method"] = r.method;
  o["degree"] = r.degree;
  o["points"] = r.points;
  o["rows_missing"] = r.rows_missing;
  o["degrees_of_freedom"] = r.dof;
  o["level"] = number(r.level);
  o["coefficients"] = objects(names(COEFFICIENT_COLUMNS, &Column<CoefficientRow>::key), r.coefficients);
  // Statistics sit at the top level beside "degree" and "points", so a statistic's key must not
  // repeat one of those: assigning it would replace the earlier value.
  for (const Report::Statistic &s : r.statistics) o[s.key] = number(s.value);
  o["covariance"] = matrix(r.covariance);
  if (r.show_correlation) o["correlation"] = matrix(r.correlation);
  // Without diagnostics these keys are absent; with them, a missing largest distance is written as
  // null. A reader can so tell "not asked for" from "none found".
  if (r.diagnosed) {
    o["largest_cooks_distance"] = r.largest_cooks_line > 0
                                      ? nlohmann::ordered_json{{"line", r.largest_cooks_line},
                                                               {"value", number(r.largest_cooks_distance)}}
                                      : nlohmann::ordered_json();
    if (r.largest_cooks_line > 0 && !r.largest_cooks_file.empty())
      o["largest_cooks_distance"]["file"] = r.largest_cooks_file;
    o["leverage_one"] = r.leverage_one;
    if (!r.leverage_one_files.empty()) o["leverage_one_files"] = r.leverage_one_files;
  }
  if (!r.degrees.empty())
    o["degree_choice"] = {{"rule", CHOICE_RULE}, {"chosen", r.chosen}, {"degrees", objects(names(DEGREE_COLUMNS, &Column<polyfit::DegreeRow>::key), r.degrees)}};
  if (!r.plot.is_null()) o["plot"] = r.plot;
  if (!r.predictions.empty()) {
    o["prediction_level"] = number(r.level);
    o["predictions"] = objects(r.prediction_keys, r.predictions);
  }
  // An undecided figure is null in its own place, so this list is where a reader finds its certain
  // digits, as a quoted string ending in '?'.
  if (!r.undecided.empty()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto &u : r.undecided)
      list.push_back({{"figure", u.first},
                      {"shown", u.second},
                      {"reason", "not decided within the bound on the precision: the digits shown are certain"}});
    o["undecided"] = std::move(list);
  }
  return dump(o) + "\n";
}

std::string csv(const Report &r) {
  // Cells are joined without quoting, so the texts put into the report, such as those of x, must
  // hold no comma or line end.
  const auto line = [](const std::vector<std::string> &cells) {
    std::string l;
    for (std::size_t c = 0; c < cells.size(); c++) l += (c ? "," : "") + shown(cells[c]);
    return l + "\n";
  };
  std::string out = csv_head(names(COEFFICIENT_COLUMNS, &Column<CoefficientRow>::key)) + "\n";
  for (const auto &row : r.coefficients) out += line(row);
  // Further tables, each after an empty line: the fit's figures, the
  // covariance, then what was asked for.
  out += "\nname,value\npoints," + std::to_string(r.points) + "\ndegree," + std::to_string(r.degree) +
         "\ndegrees_of_freedom," + std::to_string(r.dof) + "\nrows_missing," + std::to_string(r.rows_missing) +
         "\nlevel," + r.level + "\n";
  for (const Report::Statistic &s : r.statistics) out += s.key + "," + shown(s.value) + "\n";
  // The head is printed even when no covariance was made; the table then has no rows.
  std::vector<std::string> head = {"covariance"};
  for (std::size_t k = 0; k < r.covariance.size(); k++) head.push_back(std::to_string(k));
  out += "\n" + csv_head(head) + "\n";
  for (std::size_t i = 0; i < r.covariance.size(); i++) {
    std::vector<std::string> row = {std::to_string(i)};
    row.insert(row.end(), r.covariance[i].begin(), r.covariance[i].end());
    out += line(row);
  }
  if (!r.predictions.empty()) {
    out += "\n" + csv_head(r.prediction_keys) + "\n";
    for (const auto &p : r.predictions) {
      for (std::size_t c = 0; c < p.size(); c++) out += (c ? "," : "") + shown(p[c]);
      out += "\n";
    }
  }
  if (!r.degrees.empty()) {
    out += "\n" + csv_head(names(DEGREE_COLUMNS, &Column<polyfit::DegreeRow>::key)) + ",chosen\n";
    // Each cell brings its own comma, so the flag closes the line as the "chosen" column: 1 for
    // the row whose index is r.chosen, 0 for the rest.
    for (std::size_t i = 0; i < r.degrees.size(); i++) {
      for (const std::string &cell : r.degrees[i]) out += shown(cell) + ",";
      out += static_cast<int>(i) == r.chosen ? "1\n" : "0\n";
    }
  }
  return out;
}

}  // namespace report
