/*
 * Turns a fit's point diagnostics into CSV lines and the few facts a report quotes from them.
 * points_csv lets each_row fill separate pieces of text, then joins the pieces in order, slipping
 * in the rows left out and tracking which part of the data it has reached. That walk only moves
 * forward, so the rows must come in ascending order, and the row counts, left-out counts and
 * prefixes must describe the same parts in the same order.
 */
#include "report/points.h"

#include <cstdlib>
#include <limits>

#include "report/report.h"

namespace report {

// The column order has to match the line built in points_csv. With files set, the prefixes given
// there must bring the file cell and its comma.
std::string points_head(bool files) {
  return std::string(files ? "file," : "") +
         "line,x,y,w,fitted,residual,leverage,rstandard,rstudent,cooks_distance,note\n";
}

std::size_t part_of_row(const std::vector<std::size_t> &rows, std::size_t row) {
  // Takes whole parts off row until it falls inside one: with rows {3, 0, 2}, row 3 becomes 0,
  // passes the empty part and lands in part 2. A row past the end counts as the last part's.
  std::size_t p = 0;
  for (; p + 1 < rows.size() && row >= rows[p]; p++) row -= rows[p];
  return p;
}

std::string csv_field(const std::string &s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string plain_decimal(const std::string &canonical) {
  if (canonical == "0") return "0";
  const bool negative = canonical[0] == '-';
  const std::size_t e_at = canonical.find('e');
  const std::string digits = canonical.substr(negative ? 1 : 0, e_at - (negative ? 1 : 0));
  const long long len = static_cast<long long>(digits.size());
  const long long e = e_at == std::string::npos ? 0 : std::strtoll(canonical.c_str() + e_at + 1, nullptr, 10);
  std::string t = negative ? "-" : "";
  // Whole numbers of up to 21 digits are written out; 125e28 would need 31, so it ends below as
  // 1.25e+30.
  if (e >= 0 && len + e <= 21) return t + digits + std::string(static_cast<std::size_t>(e), '0');
  if (e < 0 && -e < len)
    return t + digits.substr(0, static_cast<std::size_t>(len + e)) + "." + digits.substr(static_cast<std::size_t>(len + e));
  // At most five zeros may follow the point: 5e-6 gives 0.000005, but 5e-7 becomes 5e-07.
  if (e < 0 && -e - len < 6) return t + "0." + std::string(static_cast<std::size_t>(-e - len), '0') + digits;
  const long long exponent = e + len - 1;
  t += digits.substr(0, 1);
  if (len > 1) t += "." + digits.substr(1);
  return t + (exponent < 0 ? "e-" : "e+") + (std::llabs(exponent) < 10 ? "0" : "") + std::to_string(std::llabs(exponent));
}

PointsCsv points_csv(const polyfit::Data &data, const polyfit::Diagnostics &d, int digits, unsigned threads,
                     const std::vector<std::size_t> &rows, const std::vector<std::size_t> &left_counts,
                     const std::vector<std::string> &prefix) {
  static const char *const COLUMN[] = {"x", "y", "w"};
  PointsCsv out;
  std::string &csv = out.csv;
  const std::vector<polyfit::Data::LeftOut> &left = data.left_out();
  // The rows left out go between the rows of their own part: the next of
  // them, and where each part ends.
  std::size_t next_left = 0, part_at = 0, left_end = left_counts.empty() ? 0 : left_counts[0];
  std::size_t rows_end = rows.empty() ? 0 : rows[0];
  const auto left_before = [&](long line) {
    for (; next_left < left_end && left[next_left].line < line; next_left++)
      csv += prefix[part_at] + std::to_string(left[next_left].line) + ",,,,,,,,,,missing " +
             COLUMN[left[next_left].column] + "\n";
  };
  // Up to the part of the row `row` (data.size() for past the last),
  // every part before it ended with its rows left out.
  const auto to_part_of = [&](std::size_t row) {
    // A loop, because parts may be empty. With rows {2, 1}, row 2 ends part 0: its remaining
    // left-out rows are written whatever their line, then rows_end becomes 3.
    while (part_at < rows.size() && row >= rows_end) {
      left_before(std::numeric_limits<long>::max());
      if (++part_at == rows.size()) break;
      rows_end += rows[part_at];
      left_end += left_counts[part_at];
    }
  };
  const auto value = [&data](int column, std::size_t row) { return plain_decimal(data.text(column, row)); };
  // Each part of the rows (see Diagnostics::each_row) writes its own lines
  // and finds its own largest distance and points of leverage 1; the parts
  // are then taken in order, and the rows left out go between their lines.
  struct piece {
    std::string csv;
    std::vector<std::size_t> rows;  // each row written, and where its text ends
    std::vector<std::size_t> ends;
    std::size_t largest_row = 0;
    double largest = -1;
    std::string largest_text;
    std::vector<std::size_t> lever_one;
  };
  std::vector<piece> pieces(d.parts(threads));
  d.each_row(threads, [&](std::size_t at, const polyfit::PointRow &p) {
    piece &mine = pieces[at];
    const auto t = [&](const polyfit::Figure &f) { return text_of(f, digits); };
    const std::string cooks = t(p.cooks_distance);
    std::string note;
    // A point of weight 0 gets this note even if its leverage is 1, and is then not listed in
    // lever_one.
    if (p.weight_zero) {
      note = "weight 0";
    } else if (p.leverage.text(0) == "1" && p.leverage.rational() &&  // the exact check only where it may hold
               p.leverage.exact() == std::make_pair(std::string("1"), std::string("1"))) {
      note = "leverage 1";
      mine.lever_one.push_back(p.row);
    }
    const std::size_t k = p.row;
    mine.csv += std::to_string(p.line) + "," + value(0, k) + "," + value(1, k) + "," +
                (data.weighted() ? value(2, k) : "1") + "," + t(p.fitted) + "," + t(p.residual) + "," +
                t(p.leverage) + "," + t(p.rstandard) + "," + t(p.rstudent) + "," + cooks + "," + note + "\n";
    mine.rows.push_back(k);
    mine.ends.push_back(mine.csv.size());
    // An empty text means no distance, so value() is not asked for. The strict comparison, here
    // and in the join below, keeps the earliest of equal distances; starting from -1 lets a
    // distance of 0 count.
    if (!cooks.empty() && p.cooks_distance.value() > mine.largest) {
      mine.largest = p.cooks_distance.value();
      mine.largest_row = k;
      mine.largest_text = cooks;
    }
  });
  std::size_t largest_row = 0;
  std::vector<std::size_t> lever_one;
  for (piece &p : pieces) {
    std::size_t from = 0;
    for (std::size_t row = 0; row < p.ends.size(); row++) {
      to_part_of(p.rows[row]);
      left_before(data.line(p.rows[row]));
      csv += prefix[part_at];
      csv.append(p.csv, from, p.ends[row] - from);
      from = p.ends[row];
    }
    p.csv = std::string();
    if (p.largest > out.largest) {
      out.largest = p.largest;
      largest_row = p.largest_row;
      out.largest_text = p.largest_text;
    }
    lever_one.insert(lever_one.end(), p.lever_one.begin(), p.lever_one.end());
  }
  // Writes the rows left out after the last row kept, and those of any parts at the end that kept
  // none.
  to_part_of(data.size());
  if (out.largest >= 0) {
    out.largest_part = part_of_row(rows, largest_row);
    out.largest_line = data.line(largest_row);
  }
  for (std::size_t row : lever_one) out.leverage_one.emplace_back(part_of_row(rows, row), data.line(row));
  return out;
}

}  // namespace report
