// The pictures' layout without rendering them: the ticks every panel
// gets. The pixels are tools/plot_check.py's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "plot/plot.h"

namespace {

// Points on a level line whose residuals reach +-half, and nothing else.
PlotData residuals_of(double half) {
  PlotData d;
  for (int i = 0; i < 5; i++) {
    PlotPoint p;
    p.x = i;
    p.y = 1;
    p.residual = i % 2 == 0 ? half : -half;
    d.points.push_back(p);
  }
  plot_x_range(d.points, &d.x_lo, &d.x_hi);
  return d;
}

// Every half-range of every decade from 1e-10 to 1e10, at three digits
// (1.00, 1.01, ..., 9.99 times a power of ten): the residual axis has two
// labelled ticks inside its panel at least, round, and told apart by their
// labels. A half-range of 4.1 .. 4.5 times a power of ten (a panel out to
// 4.5 .. 5) used to get 0 alone.
TEST(Plot, ResidualAxisHasTwoLabelledTicksAtEveryHalfRange) {
  long failed = 0;
  for (int n = -10; n <= 10; n++) {
    for (int m = 100; m <= 999; m++) {
      const double half = m / 100.0 * std::pow(10.0, n);
      const Layout l = lay_out(residuals_of(half), 800, 600);
      const Panel &r = l.residuals;
      const Ticks &t = r.y_ticks;
      bool ok = t.at.size() >= 2 && t.labels.size() == t.at.size();
      for (std::size_t i = 0; ok && i < t.at.size(); i++) {
        ok = t.at[i] >= r.y_lo && t.at[i] <= r.y_hi && !t.labels[i].empty() &&
             std::fabs(std::strtod(t.labels[i].c_str(), nullptr) - t.at[i]) <= t.step * 1e-6 &&
             (i == 0 || t.labels[i] != t.labels[i - 1]);
        // a whole multiple of the step
        ok = ok && std::fabs(t.at[i] / t.step - std::round(t.at[i] / t.step)) < 1e-6;
      }
      if (!ok && failed++ < 10) {
        std::string shown;
        for (const std::string &s : t.labels) shown += " " + s;
        ADD_FAILURE() << "half-range " << half << ": panel " << r.y_lo << " .. " << r.y_hi << ", ticks" << shown;
      }
    }
  }
  EXPECT_EQ(failed, 0);
}

// Whatever the tick count asked for, a range gets two ticks where it can.
TEST(Plot, TicksAreTwoAtLeastForAnyCountAsked) {
  for (int want = 1; want <= 8; want++)
    for (double span : {1.0, 1.9, 2.2, 4.4, 4.6, 4.99, 5.2, 9.5, 9.99})
      for (double lo : {-span / 2, 0.3, -7.0, 1e6}) {
        const Ticks t = round_ticks(lo, lo + span, want);
        EXPECT_GE(t.at.size(), 2u) << "want " << want << ", " << lo << " .. " << lo + span;
      }
}

}  // namespace
