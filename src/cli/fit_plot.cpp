#include "cli/fit_plot.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <string>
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

}  // namespace

// The picture of a fit: every point (those of weight 0 apart), p across
// the x drawn, and the residuals; to the file asked for, or as text.
bool plot_fit(const PlotAsk &ask, const polyfit::Data &data, const polyfit::Result &fit, report::Report *r,
              std::string *why) {
  PlotData d;
  d.x_label = ask.x_label;
  d.y_label = ask.y_label;
  d.title = "degree " + std::to_string(fit.degree) + ", N = " + std::to_string(fit.points) +
            ", R\u00b2 = " + (fit.r_squared.available() ? fit.r_squared.text(0) : "n/a");
  std::vector<double> xs;
  for (std::size_t k = 0; k < data.size(); k++) {
    PlotPoint p;
    p.x = data.nearest(0, k);
    p.y = data.nearest(1, k);
    p.dropped = data.weighted() && data.text(2, k) == "0";
    d.points.push_back(p);
    xs.push_back(p.x);
  }
  const std::vector<double> at_points = fit.curve(xs);
  for (std::size_t k = 0; k < d.points.size(); k++) d.points[k].residual = d.points[k].y - at_points[k];
  plot_x_range(d.points, &d.x_lo, &d.x_hi);
  constexpr int SAMPLES = 1200;
  for (int i = 0; i < SAMPLES; i++) d.curve_x.push_back(d.x_lo + (d.x_hi - d.x_lo) * i / (SAMPLES - 1));
  d.curve_y = fit.curve(d.curve_x);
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

