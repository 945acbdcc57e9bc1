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
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/ioctl.h>
#include <unistd.h>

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

// Each point's residual y - p(x), exact (Result::curve, to about 12
// digits) at every one, as few enough points are drawn as dots.
void exact_residuals(const polyfit::Result &fit, std::vector<PlotPoint> *points) {
  std::vector<double> xs;
  for (const PlotPoint &q : *points) xs.push_back(q.x);
  const std::vector<double> p = fit.curve(xs);
  for (std::size_t k = 0; k < points->size(); k++) (*points)[k].residual = (*points)[k].y - p[k];
}

// The picture drawn of d, to the file or as text, with the fit's title.
bool draw(const PlotAsk &ask, PlotData &d, const polyfit::Result &fit, int columns, int rows, report::Report *r,
          std::string *why) {
  d.threads = ask.threads;
  d.x_label = axis_label(ask.x_label);
  d.y_label = axis_label(ask.y_label);
  d.title.terms = polynomial_terms(fit.coefficients);
  d.title.rest = ",  R\u00b2 = " + signed_text(fit.r_squared);
  d.title.note = "degree " + std::to_string(fit.degree) + ", N = " + std::to_string(fit.points);
  if (ask.terminal) {
    r->picture = draw_terminal(d, columns, rows);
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

}  // namespace

void plot_terminal_size(int *columns, int *rows) {
  terminal_size(columns, rows);
  *rows = std::min(*rows - 1, 40);
}

PlotAhead::PlotAhead(const polyfit::Data &data, const PlotAsk &ask)
    : data_(data), threads_(ask.threads), terminal_(ask.terminal) {
  try {
    reading_ = std::async(std::launch::async, [&data, threads = ask.threads] {
      read r;
      r.points = plot_points(data, threads, &r.span);
      return r;
    });
    if (!ask.terminal) preparing_ = std::async(std::launch::async, [path = ask.path] { prepare_to_draw(path); });
  } catch (const std::system_error &) {
    // no thread: each made when needed
  }
}

PlotAhead::~PlotAhead() {
  if (reading_.valid()) reading_.wait();
  if (banding_.valid()) banding_.wait();
  if (preparing_.valid()) preparing_.wait();
}

void PlotAhead::prepared() {
  if (preparing_.valid()) preparing_.get();
}

PlotAhead::read &PlotAhead::taken() {
  if (!read_) {
    if (reading_.valid()) {
      read_ = reading_.get();
    } else {
      read_.emplace();
      read_->points = plot_points(data_, threads_, &read_->span);
    }
  }
  return *read_;
}

void PlotAhead::fitted(const polyfit::Result &fit) {
  double lo = 0, hi = 0;
  plot_frame_range(fit, taken().span, &lo, &hi);
  try {
    // its own copy of the fit, which may end before the bands do; the
    // bands are fits of their own, from its sums
    banding_ = std::async(std::launch::async, [fit, lo, hi, threads = threads_] {
      struct cleanup {
        ~cleanup() { polyfit::release_thread_caches(); }
      } at_end;
      return plot_bands(fit, lo, hi, threads);
    });
  } catch (const std::system_error &) {
    // no thread: made when taken
  }
}

PlotBands PlotAhead::bands(const polyfit::Result &fit, const PlotSpan &span) {
  if (banding_.valid()) return banding_.get();
  double lo = 0, hi = 0;
  plot_frame_range(fit, span, &lo, &hi);
  return plot_bands(fit, lo, hi, threads_);
}

PlotData PlotAhead::picture(const polyfit::Result &fit) {
  read &r = taken();
  plot_terminal_size(&columns_, &rows_);
  // The curve first, then the crowd's residuals while the bands end: the
  // fit is for one thread at a time.
  PlotData d = plot_frame(fit, r.span, PlotBands());
  auto frame = [&]() -> PlotData * {
    d.bands = bands(fit, r.span);
    return &d;
  };
  if (r.points.size() <= PLOT_DOTS_AT_MOST) {
    exact_residuals(fit, &r.points);
    frame();
    d.points = std::move(r.points);
  } else {
    plot_crowd_here(fit, &r.points, r.span, frame, terminal_, columns_, rows_, threads_);
  }
  return d;
}

// The picture of a fit: every point (those of weight 0 apart), p across
// the x drawn with its bands, the x it was asked to predict at, and the
// residuals; to the file asked for, or as text.
bool plot_fit(const PlotAsk &ask, const polyfit::Data &data, const polyfit::Result &fit, report::Report *r,
              std::string *why) {
  PlotAhead ahead(data, ask);
  return plot_fit(ask, ahead, fit, r, why);
}

bool plot_fit(const PlotAsk &ask, PlotAhead &ahead, const polyfit::Result &fit, report::Report *r,
              std::string *why) {
  PlotData d = ahead.picture(fit);
  ahead.prepared();
  return draw(ask, d, fit, ahead.columns(), ahead.rows(), r, why);
}

bool plot_fit_of_looks(const PlotAsk &ask, const polyfit::Result &fit, const PlotLooks &looks, report::Report *r,
                       std::string *why) {
  PlotSpan span;
  try {
    span = PlotSpan::from_bytes(looks.span);
  } catch (const polyfit::Error &e) {
    *why = e.message();
    return false;
  }
  PlotData d = plot_frame(fit, span);
  if (span.points <= PLOT_DOTS_AT_MOST) {
    if (span.kept.size() != span.points) {
      *why = "its points are not all there";
      return false;
    }
    d.points = span.kept;
    exact_residuals(fit, &d.points);
  } else if (!plot_crowd_of_looks(fit, span, looks.residual_plan, looks.spread, looks.shade_plan, looks.shades, &d,
                                  ask.terminal, looks.columns, looks.rows, why)) {
    return false;
  }
  return draw(ask, d, fit, looks.columns, looks.rows, r, why);
}
