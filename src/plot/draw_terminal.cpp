// The picture as text: each character cell a 2 x 4 grid of braille dots for
// the curve and, dashed, the prediction band's edges; a light shade in the
// cells the confidence band covers and nothing else does; a bullet where a
// point falls (a cross for one of weight 0), a diamond at an x the fit was
// asked to predict at.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "plot/plot.h"

namespace {

// UTF-8 of a code point below U+10000.
std::string utf8(std::uint32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

constexpr std::uint32_t BULLET = TERMINAL_BULLET, CROSS = TERMINAL_CROSS, DIAMOND = 0x25C6, SHADE = 0x2591, RULE = 0x2500,
                        BAR = 0x2502, CORNER = 0x2514;

// One panel's cells: braille dots, with characters over them.
class canvas {
 public:
  canvas(int cols, int rows) : cols_(cols), rows_(rows), dots_(static_cast<std::size_t>(cols * rows), 0),
                               marks_(static_cast<std::size_t>(cols * rows), 0) {}
  int dot_cols() const { return cols_ * 2; }
  int dot_rows() const { return rows_ * 4; }

  void dot(int x, int y) {
    if (x < 0 || y < 0 || x >= dot_cols() || y >= dot_rows()) return;
    // braille: dots 1-3 and 7 in the left column, 4-6 and 8 in the right
    static const std::uint8_t BITS[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};
    dots_[static_cast<std::size_t>((y / 4) * cols_ + x / 2)] |= BITS[x % 2][y % 4];
  }
  void mark(int col, int row, std::uint32_t c) {
    if (col < 0 || row < 0 || col >= cols_ || row >= rows_) return;
    marks_[static_cast<std::size_t>(row * cols_ + col)] = c;
  }
  // Another's marks, cell by cell, over these where it has one.
  void marks(const std::vector<std::uint32_t> &other) {
    for (std::size_t i = 0; i < marks_.size() && i < other.size(); i++)
      if (other[i] != 0) marks_[i] = other[i];
  }
  // A shade shows only in a cell left empty by the rest.
  void shade(int col, int row) {
    if (col < 0 || row < 0 || col >= cols_ || row >= rows_) return;
    const std::size_t i = static_cast<std::size_t>(row * cols_ + col);
    if (marks_[i] == 0 && dots_[i] == 0) marks_[i] = SHADE;
  }
  std::string row(int r) const {
    std::string s;
    for (int c = 0; c < cols_; c++) {
      const std::size_t i = static_cast<std::size_t>(r * cols_ + c);
      if (marks_[i] != 0) s += utf8(marks_[i]);
      else if (dots_[i] != 0) s += utf8(0x2800 + dots_[i]);
      else s += ' ';
    }
    return s;
  }

 private:
  int cols_, rows_;
  std::vector<std::uint8_t> dots_;
  std::vector<std::uint32_t> marks_;
};

double place(double v, double lo, double hi, int n) { return terminal_place(v, lo, hi, n); }

int clamp_int(double v) { return terminal_cell(v); }

// Characters in a UTF-8 text (each of them one column wide here).
std::size_t columns_of(const std::string &s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The sample of xs (in order) at or just past x, or xs.size().
std::size_t sample_at(const std::vector<double> &xs, double x) {
  return static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), x) - xs.begin());
}

std::string padded_left(const std::string &s, std::size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// A line of key below the rest where there are bands or marks to tell
// apart from the points and the curve.
std::vector<std::string> key_of(const PlotData &d) {
  std::vector<std::string> key;
  for (const TerminalKey k : terminal_key(d)) switch (k) {
      case TerminalKey::Mean: key.push_back(utf8(SHADE) + " " + d.bands.level + "% confidence of the mean"); break;
      case TerminalKey::New: key.push_back(utf8(0x2801) + " " + d.bands.level + "% prediction"); break;
      case TerminalKey::Marks: key.push_back(utf8(DIAMOND) + " p(x) at --eval"); break;
      case TerminalKey::Dropped: key.push_back(utf8(CROSS) + " weight 0"); break;
    }
  return key;
}

}  // namespace

std::string draw_terminal(const PlotData &d, int columns, int rows) {
  columns = std::max(columns, 30);
  rows = std::max(rows, 12);
  const Layout l = terminal_layout(d);
  const std::size_t margin = terminal_label_margin(l);
  const std::vector<std::string> key = key_of(d);
  const PlotBands &b = d.bands;
  const TerminalGrid g = terminal_grid(d, l, columns, rows);
  const int cols = g.cols, main_rows = g.main_rows, res_rows = g.res_rows;
  canvas top(cols, main_rows), bottom(cols, res_rows);

  const Panel &m = l.main, &r = l.residuals;
  // the curve, one dot column at a time, joined up and down
  bool joined = false;
  int last = 0;
  for (int x = 0; x < top.dot_cols(); x++) {
    const double xv = m.x_lo + (m.x_hi - m.x_lo) * x / (top.dot_cols() - 1);
    // p at xv, from the samples, which are as fine as any dot column
    const auto it = std::lower_bound(d.curve_x.begin(), d.curve_x.end(), xv);
    if (it == d.curve_x.end()) break;
    const double yv = d.curve_y[static_cast<std::size_t>(it - d.curve_x.begin())];
    const int y = clamp_int(top.dot_rows() - 1 - place(yv, m.y_lo, m.y_hi, top.dot_rows()));
    if (joined)
      for (int k = std::max(std::min(last, y) + 1, -1); k < std::min(std::max(last, y), top.dot_rows() + 1); k++)
        top.dot(x, k);
    top.dot(x, y);
    last = y;
    joined = true;
  }
  // the prediction band's edges, a dot every other cell: the file's
  // dashes, lighter than the curve they run beside
  for (int x = 0; x < top.dot_cols(); x++) {
    if (x % 4 != 0) continue;
    const std::size_t i = sample_at(b.x, m.x_lo + (m.x_hi - m.x_lo) * x / (top.dot_cols() - 1));
    if (i >= b.x.size()) break;
    for (double v : {b.new_lo[i], b.new_hi[i]})
      if (std::isfinite(v)) top.dot(x, clamp_int(top.dot_rows() - 1 - place(v, m.y_lo, m.y_hi, top.dot_rows())));
  }
  for (int x = 0; x < bottom.dot_cols(); x++)
    bottom.dot(x, clamp_int(bottom.dot_rows() - 1 - place(0, r.y_lo, r.y_hi, bottom.dot_rows())));
  if (d.crowd) {
    top.marks(d.crowd->top);
    bottom.marks(d.crowd->bottom);
  }
  for (const PlotPoint &p : d.points) {
    const std::uint32_t c = p.dropped ? CROSS : BULLET;
    const int col = clamp_int(place(p.x, m.x_lo, m.x_hi, cols));
    top.mark(col, clamp_int(main_rows - 1 - place(p.y, m.y_lo, m.y_hi, main_rows)), c);
    bottom.mark(col, clamp_int(res_rows - 1 - place(p.residual, r.y_lo, r.y_hi, res_rows)), c);
  }
  for (const PlotMark &k : d.marks)
    top.mark(clamp_int(place(k.x, m.x_lo, m.x_hi, cols)), clamp_int(main_rows - 1 - place(k.y, m.y_lo, m.y_hi, main_rows)),
             DIAMOND);
  // the confidence band: each cell whose middle it covers
  for (int col = 0; col < cols; col++) {
    const std::size_t i = sample_at(b.x, m.x_lo + (m.x_hi - m.x_lo) * col / (cols - 1));
    if (i >= b.x.size()) break;
    if (!std::isfinite(b.mean_lo[i]) || !std::isfinite(b.mean_hi[i])) continue;
    for (int row = 0; row < main_rows; row++) {
      const double v = m.y_lo + (m.y_hi - m.y_lo) * (main_rows - 1 - row) / (main_rows - 1);
      if (v >= b.mean_lo[i] && v <= b.mean_hi[i]) top.shade(col, row);
    }
  }

  const std::size_t room = static_cast<std::size_t>(columns) - margin - 1;
  std::string out = std::string(margin + 1, ' ') +
                    title_line(d.title, [&](const std::string &s) { return columns_of(s) <= room; }) + "\n";
  auto panel = [&](const canvas &cv, const Panel &p, int n) {
    std::vector<std::string> labels(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < p.y_ticks.at.size(); i++) {
      const int row = clamp_int(n - 1 - place(p.y_ticks.at[i], p.y_lo, p.y_hi, n));
      if (row >= 0 && row < n) labels[static_cast<std::size_t>(row)] = p.y_ticks.labels[i];
    }
    for (int i = 0; i < n; i++)
      out += padded_left(labels[static_cast<std::size_t>(i)], margin - 1) + " " + utf8(BAR) + cv.row(i) + "\n";
  };
  panel(top, m, main_rows);
  out += std::string(margin, ' ') + utf8(BAR) + std::string(static_cast<std::size_t>(cols), ' ') + "\n";
  panel(bottom, r, res_rows);
  // the x axis: a rule with the ticks' labels under it, none overlapping
  out += std::string(margin, ' ') + utf8(CORNER);
  for (int i = 0; i < cols; i++) out += utf8(RULE);
  out += "\n";
  std::string under(static_cast<std::size_t>(cols) + margin + 20, ' ');
  std::size_t free_from = 0;
  for (std::size_t i = 0; i < m.x_ticks.at.size(); i++) {
    const std::string &s = m.x_ticks.labels[i];
    const int col = clamp_int(place(m.x_ticks.at[i], m.x_lo, m.x_hi, cols));
    const long start = static_cast<long>(margin) + 1 + col - static_cast<long>(s.size() / 2);
    if (start < static_cast<long>(free_from) || start < 0 || static_cast<std::size_t>(start) + s.size() > under.size())
      continue;
    under.replace(static_cast<std::size_t>(start), s.size(), s);
    free_from = static_cast<std::size_t>(start) + s.size() + 1;
  }
  while (!under.empty() && under.back() == ' ') under.pop_back();
  out += under + "\n";
  out += std::string(margin + 1 + static_cast<std::size_t>(std::max(0, cols / 2 - static_cast<int>(d.x_label.size() / 2))), ' ') +
         d.x_label + "   (" + d.y_label + " above, residuals below)\n";
  if (key.empty()) return out;
  // as much of the key as the line holds, under the middle
  std::string line;
  for (const std::string &k : key)
    if (columns_of(line) + (line.empty() ? 0 : 3) + columns_of(k) <= room) line += (line.empty() ? "" : "   ") + k;
  const std::size_t lead = margin + 1 + (room - columns_of(line)) / 2;
  return out + std::string(lead, ' ') + line + "\n";
}
