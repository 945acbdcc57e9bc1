#include "cli/fit_plot.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/ioctl.h>
#include <unistd.h>

#include "common/cores.h"
#include "common/crew.h"
#include "plot/plot.h"

namespace {

std::string double_text(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

nlohmann::ordered_json panel_json(const Panel &p) {
  auto list = [](const std::vector<double> &v) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (double t : v) a.push_back(report::number(double_text(t)));
    return a;
  };
  auto num = [](double v) { return report::number(double_text(v)); };
  return {{"left", num(p.left)},       {"top", num(p.top)},         {"right", num(p.right)},
          {"bottom", num(p.bottom)},   {"x_min", num(p.x_lo)},      {"x_max", num(p.x_hi)},
          {"y_min", num(p.y_lo)},      {"y_max", num(p.y_hi)},      {"x_ticks", list(p.x_ticks.at)},
          {"y_ticks", list(p.y_ticks.at)}};
}

// The terminal's size, or 80 x 24 where it has none.
void terminal_size(int *columns, int *rows) {
  *columns = 80;
  *rows = 24;
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    *columns = ws.ws_col;
    *rows = ws.ws_row;
  }
}

// A name as the axis shows it: without the double quotes a header's field
// may have come with ("speed" as speed, "" inside as one quote), and with
// control characters (a header's line end) as blanks, so that the name
// stays on its one line.
std::string axis_label(const std::string &name) {
  std::string s = name;
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
    std::string inner;
    bool whole = true;  // one quoted field, not "a" and "b"
    for (std::size_t i = 1; i + 1 < s.size() && whole; i++) {
      inner += s[i];
      if (s[i] != '"') continue;
      whole = i + 2 < s.size() && s[i + 1] == '"';
      i++;
    }
    if (whole) s = inner;
  }
  for (char &c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return s.empty() ? name : s;
}

// Digits as superscripts, a minus too: x², 10⁻⁷.
std::string superscript(const std::string &digits) {
  static const char *const SUP[] = {"\u2070", "\u00b9", "\u00b2", "\u00b3", "\u2074",
                                    "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
  std::string s;
  for (char c : digits) {
    if (c >= '0' && c <= '9') s += SUP[c - '0'];
    else if (c == '-') s += "\u207b";
  }
  return s;
}

// A figure's text at four digits, its sign apart: "1.234e-07" as
// 1.234×10⁻⁷, which reads as a number in a title where e-07 does not.
std::string magnitude_text(std::string t, bool *negative) {
  *negative = !t.empty() && t[0] == '-';
  if (*negative) t.erase(0, 1);
  const std::size_t e = t.find('e');
  if (e == std::string::npos) return t;
  std::string exponent = t.substr(e + 1);
  if (!exponent.empty() && exponent[0] == '+') exponent.erase(0, 1);
  const bool down = !exponent.empty() && exponent[0] == '-';
  if (down) exponent.erase(0, 1);
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return t.substr(0, e) + "\u00d710" + superscript((down ? "-" : "") + exponent);
}

std::string signed_text(const polyfit::Figure &f) {
  if (!f.available()) return "n/a";
  bool negative = false;
  const std::string m = magnitude_text(f.text(4), &negative);
  return (negative ? "\u2212" : "") + m;
}

// p's terms, those that are 0 left out: "1.234", "+ 5.678 x", "− 0.1234 x²".
std::vector<std::string> polynomial_terms(const std::vector<polyfit::Figure> &a) {
  std::vector<std::string> terms;
  for (std::size_t j = 0; j < a.size(); j++) {
    if (a[j].available() && a[j].value() == 0) continue;
    bool negative = false;
    std::string term = a[j].available() ? magnitude_text(a[j].text(4), &negative) : "n/a";
    if (j >= 1) term += " x";
    if (j >= 2) term += superscript(std::to_string(j));
    if (terms.empty()) term = (negative ? "\u2212" : "") + term;
    else term = (negative ? "\u2212 " : "+ ") + term;
    terms.push_back(term);
  }
  if (terms.empty()) terms.push_back("0");
  return terms;
}

// The level as a percentage: 0.95 as 95, 0.999 as 99.9.
std::string percent(const std::string &level) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", std::strtod(level.c_str(), nullptr) * 100);
  return buf;
}

double value_or_nan(const polyfit::Figure &f) { return f.available() ? f.value() : NAN; }

// The bands at a few hundred x across the picture: each x is a fit's worth
// of exact work (its t, its standard error), and a few hundred are already
// finer than the band's curvature shows on any panel. The x are round
// decimals, whole multiples of a step of 1, 2 or 5 times a power of ten,
// one past each end: the exact work on a short decimal is a fraction of
// that on a double's seventeen digits (a quarter at degree 100). None where
// the fit cannot give them, or where they would take more than it allows.
PlotBands bands_of(const polyfit::Result &fit, double lo, double hi) {
  constexpr int SAMPLES = 300;
  PlotBands b;
  b.level = percent(fit.level);
  const double raw = (hi - lo) / SAMPLES;
  if (!(raw > 0) || !std::isfinite(raw)) return b;
  int exponent = static_cast<int>(std::floor(std::log10(raw)));
  const double fraction = raw / std::pow(10.0, exponent);
  long long lead = fraction < 1.5 ? 1 : fraction < 3 ? 2 : fraction < 7 ? 5 : 10;
  if (lead == 10) {
    lead = 1;
    exponent++;
  }
  const double step = static_cast<double>(lead) * std::pow(10.0, exponent);
  // (padded_range leaves no range narrower than 1e-9 of its distance from
  // 0: k stays well inside a long long)
  if (!(std::fabs(lo / step) < 1e15 && std::fabs(hi / step) < 1e15)) return b;
  const long long first = static_cast<long long>(std::floor(lo / step)),
                  last = static_cast<long long>(std::ceil(hi / step));
  std::vector<std::string> texts;
  for (long long k = first; k <= last && texts.size() < static_cast<std::size_t>(4 * SAMPLES); k++) {
    texts.push_back(std::to_string(k * lead) + "e" + std::to_string(exponent));
    b.x.push_back(std::strtod(texts.back().c_str(), nullptr));
  }
  std::vector<polyfit::Prediction> at;
  try {
    at = fit.predict(texts);
  } catch (const polyfit::Error &) {
    at.clear();
  }
  if (at.size() != b.x.size()) return PlotBands{{}, {}, {}, {}, {}, b.level};
  for (const polyfit::Prediction &p : at) {
    b.mean_lo.push_back(value_or_nan(p.confidence_lower));
    b.mean_hi.push_back(value_or_nan(p.confidence_upper));
    b.new_lo.push_back(value_or_nan(p.lower));
    b.new_hi.push_back(value_or_nan(p.upper));
  }
  return b;
}

}  // namespace

double quick_nearest(const std::string &text) {
  // M 10^E with M <= 2^53 and |E| <= 22: M and 10^|E| are doubles exactly,
  // and the one rounding of their product or quotient is the nearest
  // double to the value (ties to even, as strtod)
  static const double TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  i += negative;
  std::uint64_t m = 0;
  const std::size_t digits_from = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i - digits_from < 17; i++)
    m = m * 10 + static_cast<std::uint64_t>(text[i] - '0');
  // a zero keeps no sign in its text: Data::nearest has it
  if (i == digits_from || m == 0 || m > (std::uint64_t{1} << 53) || i >= text.size() || text[i] != 'e') return NAN;
  i++;
  const bool down = i < text.size() && text[i] == '-';
  i += down;
  int e = 0;
  const std::size_t exponent_from = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i - exponent_from < 3; i++) e = e * 10 + (text[i] - '0');
  if (i == exponent_from || i != text.size() || e > 22) return NAN;
  const double v = down ? static_cast<double>(m) / TEN[e] : static_cast<double>(m) * TEN[e];
  return negative ? -v : v;
}

namespace {

// The pieces n rows are cut into for the cores the process may use (at
// most threads, 0: no bound): one where n is too few to gain by more.
std::size_t pieces_for(std::size_t n, unsigned threads) {
  constexpr std::size_t PIECE_AT_LEAST = 1 << 15;
  const auto cores = threads != 0 ? static_cast<std::size_t>(threads) : static_cast<std::size_t>(process_cores());
  return std::min<std::size_t>(cores, std::max<std::size_t>(1, n / PIECE_AT_LEAST));
}

// work(piece, from, to) over the rows 0 .. n in pieces_for(n, threads) pieces, on
// a thread each; each piece writes only its own rows and its own results.
// A thread that cannot be had leaves its piece to the caller.
template <typename Work>
void split_rows(std::size_t n, unsigned threads, const Work &work) {
  const std::size_t pieces = pieces_for(n, threads);
  std::atomic<bool> stop{false};
  run_parts(static_cast<unsigned>(pieces), stop,
            [&](unsigned i) { work(i, n * i / pieces, n * (i + 1) / pieces); });
}

// Each point's residual y - p(x), lo .. hi the x of those fitted. Up to
// PLOT_DOTS_AT_MOST points p is the exact solution's own (Result::curve,
// to about 12 digits) at every one, as the dots are drawn. Past it the
// picture is a shade of pixels, and Result::curve's exact work at each of
// a million points would cost several times the fit: p is then evaluated
// exactly at K + 2 Chebyshev points across lo .. hi and, between them,
// interpolated in barycentric form, which reproduces a polynomial of that
// degree and is stable at those nodes (its error a few times the nodes'
// own relative to p's largest value there: far below a pixel of any
// residual panel that the nodes' precision can draw at all). A point
// outside the nodes' span (of weight 0), or where the interpolation
// fails, is evaluated exactly, and so are those of the largest residuals,
// which the picture draws as dots and whose largest sets the residual
// panel's range.
void set_residuals(const polyfit::Result &fit, std::vector<PlotPoint> *points, double lo, double hi,
                   unsigned threads) {
  std::vector<PlotPoint> &pts = *points;
  const std::size_t n = pts.size();
  auto exactly = [&](const std::vector<std::size_t> &rows) {
    std::vector<double> xs;
    for (std::size_t k : rows) xs.push_back(pts[k].x);
    const std::vector<double> p = fit.curve(xs);
    for (std::size_t i = 0; i < rows.size(); i++) pts[rows[i]].residual = pts[rows[i]].y - p[i];
  };
  if (n <= PLOT_DOTS_AT_MOST || !(lo <= hi)) {
    std::vector<std::size_t> all(n);
    for (std::size_t k = 0; k < n; k++) all[k] = k;
    exactly(all);
    return;
  }
  // the second kind's Chebyshev points, lo and hi among them; their
  // weights alternate in sign, halved at the two ends
  const std::size_t nodes = lo == hi ? 1 : static_cast<std::size_t>(std::max(fit.degree, 0)) + 2;
  std::vector<double> node_x(nodes), weight(nodes);
  for (std::size_t j = 0; j < nodes; j++) {
    const double c = nodes == 1 ? 1 : std::cos(M_PI * static_cast<double>(j) / static_cast<double>(nodes - 1));
    node_x[j] = j == 0 ? hi : j + 1 == nodes ? lo : (lo + hi) / 2 + (hi - lo) / 2 * c;
    weight[j] = (j % 2 == 0 ? 1.0 : -1.0) * (j == 0 || j + 1 == nodes ? 0.5 : 1.0);
  }
  const std::vector<double> node_p = fit.curve(node_x);
  bool usable = true;
  for (double v : node_p) usable = usable && std::isfinite(v);
  // each piece's rows still to be had exactly, and its largest residuals
  struct found {
    std::vector<std::size_t> rest;
    LargestResiduals largest{PLOT_OUTLIERS}, largest_dropped{PLOT_OUTLIERS};
  };
  std::vector<found> piece(pieces_for(n, threads));
  split_rows(n, threads, [&](std::size_t i, std::size_t from, std::size_t to) {
    found &f = piece[i];
    for (std::size_t k = from; k < to; k++) {
      PlotPoint &q = pts[k];
      double v = NAN;
      if (usable && q.x >= lo && q.x <= hi) {
        double num = 0, den = 0;
        for (std::size_t j = 0; j < nodes; j++) {
          const double gap = q.x - node_x[j];
          if (gap == 0) {
            num = node_p[j];
            den = 1;
            break;
          }
          const double t = weight[j] / gap;
          num += t * node_p[j];
          den += t;
        }
        v = num / den;
      }
      if (!std::isfinite(v)) {
        q.residual = NAN;
        if (std::isfinite(q.x)) f.rest.push_back(k);
        continue;
      }
      q.residual = q.y - v;
      (q.dropped ? f.largest_dropped : f.largest).see(q.residual, k);
    }
  });
  found &all = piece[0];
  for (std::size_t i = 1; i < piece.size(); i++) {
    all.rest.insert(all.rest.end(), piece[i].rest.begin(), piece[i].rest.end());
    all.largest.take(piece[i].largest);
    all.largest_dropped.take(piece[i].largest_dropped);
  }
  exactly(all.rest);
  for (std::size_t k : all.rest) (pts[k].dropped ? all.largest_dropped : all.largest).see(pts[k].residual, k);
  exactly(all.largest.rows());
  exactly(all.largest_dropped.rows());
}

}  // namespace

// The picture of a fit: every point (those of weight 0 apart), p across
// the x drawn with its bands, the x it was asked to predict at, and the
// residuals; to the file asked for, or as text.
bool plot_fit(const PlotAsk &ask, const polyfit::Data &data, const polyfit::Result &fit, report::Report *r,
              std::string *why) {
  PlotData d;
  d.threads = ask.threads;
  d.x_label = axis_label(ask.x_label);
  d.y_label = axis_label(ask.y_label);
  d.title.terms = polynomial_terms(fit.coefficients);
  d.title.rest = ",  R\u00b2 = " + signed_text(fit.r_squared);
  d.title.note = "degree " + std::to_string(fit.degree) + ", N = " + std::to_string(fit.points);
  // the double nearest each value, from its exact text where that is
  // short (strtod takes half the time of a million rows), on every core
  auto read = [&data](int column, std::size_t row) {
    const double v = quick_nearest(data.text(column, row));
    return std::isnan(v) ? data.nearest(column, row) : v;
  };
  // (the pages of a million points first touched on every core: a fault
  // each, which in one thread took as long as reading the values)
  static_assert(std::is_trivially_copyable_v<PlotPoint>, "points are bytes before they are made");
  d.points.reserve(data.size());
  split_rows(data.size(), ask.threads, [&](std::size_t, std::size_t from, std::size_t to) {
    std::memset(static_cast<void *>(d.points.data() + from), 0, (to - from) * sizeof(PlotPoint));
  });
  d.points.resize(data.size());
  // and the x range of those fitted
  std::vector<std::pair<double, double>> range(pieces_for(data.size(), ask.threads), {HUGE_VAL, -HUGE_VAL});
  split_rows(data.size(), ask.threads, [&](std::size_t i, std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; k++) {
      PlotPoint &p = d.points[k];
      p.x = read(0, k);
      p.y = read(1, k);
      p.dropped = data.weighted() && data.text(2, k) == "0";
      if (!p.dropped && std::isfinite(p.x)) {
        range[i].first = std::min(range[i].first, p.x);
        range[i].second = std::max(range[i].second, p.x);
      }
    }
  });
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  for (const auto &piece : range) {
    lo = std::min(lo, piece.first);
    hi = std::max(hi, piece.second);
  }
  set_residuals(fit, &d.points, lo, hi, ask.threads);
  for (const polyfit::Prediction &p : fit.predictions) {
    const double x = std::strtod(p.x.c_str(), nullptr), y = value_or_nan(p.fitted);
    if (std::isfinite(x) && std::isfinite(y)) d.marks.push_back({x, y});
  }
  plot_x_range(d.points, d.marks, &d.x_lo, &d.x_hi);
  constexpr int SAMPLES = 1200;
  for (int i = 0; i < SAMPLES; i++) d.curve_x.push_back(d.x_lo + (d.x_hi - d.x_lo) * i / (SAMPLES - 1));
  d.curve_y = fit.curve(d.curve_x);
  d.bands = bands_of(fit, d.x_lo, d.x_hi);
  if (ask.terminal) {
    int columns = 80, rows = 24;
    terminal_size(&columns, &rows);
    r->picture = draw_terminal(d, columns, std::min(rows - 1, 40));
    return true;
  }
  Layout layout;
  if (!draw_file(d, ask.path, &layout, why)) return false;
  r->plot = {{"file", report::raw(report::json_string(ask.path))},
             {"width", report::number(double_text(layout.width))},
             {"height", report::number(double_text(layout.height))},
             {"main", panel_json(layout.main)},
             {"residuals", panel_json(layout.residuals)}};
  return true;
}

