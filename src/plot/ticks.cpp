#include "plot/ticks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The shortest %g text, of at most 17 digits, that reads back as v.
std::string short_text(double v) {
  char buf[64];
  for (int digits = 1; digits <= 17; digits++) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

}  // namespace

Ticks round_ticks(double lo, double hi, int want) {
  Ticks t;
  const double span = hi - lo;
  if (!(span > 0) || !std::isfinite(span)) {
    t.at.push_back(lo);
    t.labels.push_back(short_text(lo));
    return t;
  }
  // The round step nearest span / want; and, where that leaves fewer than
  // two ticks inside (a residual panel from -4.9 to 4.9 asked for three
  // gets a step of 5, and 0 alone), the next smaller ones of 1, 2, 5 until
  // two fit: one label says nothing of a scale.
  const double raw = span / std::max(1, want);
  double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double fraction = raw / power;
  int lead = fraction < 1.5 ? 1 : fraction < 3 ? 2 : fraction < 7 ? 5 : 10;
  double first = 0, last = 0;
  for (;;) {
    t.step = lead * power;
    // Whole multiples of the step, each computed from its index so that
    // 0.1 + 0.1 + 0.1 drift never shows in a label.
    first = std::ceil(lo / t.step - 1e-9);
    last = std::floor(hi / t.step + 1e-9);
    if (last > first || !(t.step > 0)) break;
    if (lead == 1) {
      lead = 5;
      power /= 10;
    } else {
      lead = lead == 10 ? 5 : lead == 5 ? 2 : 1;
    }
  }
  for (double k = first; k <= last && t.at.size() < 100; k++) {
    double v = k * t.step;
    if (std::fabs(v) < t.step * 1e-9) v = 0;  // -0 and rounding crumbs
    t.at.push_back(v);
  }
  // Labels: plain decimals, as many places as the step has, where the
  // values are of an everyday size; otherwise the fewest significant
  // digits (in the exponent form) that keep neighbours apart and give each
  // tick its round value.
  double big = 0;
  for (double v : t.at) big = std::max(big, std::fabs(v));
  char buf[64];
  if (big < 1e15 && t.step >= 1e-5) {
    const int places = std::max(0, static_cast<int>(-std::floor(std::log10(t.step) + 1e-9)));
    for (double v : t.at) {
      std::snprintf(buf, sizeof buf, "%.*f", places, v);
      t.labels.emplace_back(buf);
    }
    return t;
  }
  for (int digits = 1; digits <= 17; digits++) {
    t.labels.clear();
    bool apart = true;
    for (double v : t.at) {
      std::snprintf(buf, sizeof buf, "%.*g", digits, v);
      if (!t.labels.empty() && t.labels.back() == buf) apart = false;
      if (std::fabs(std::strtod(buf, nullptr) - v) > t.step * 1e-6) apart = false;
      t.labels.emplace_back(buf);
    }
    if (apart) break;
  }
  return t;
}

void padded_range(double *lo, double *hi, double margin) {
  double a = *lo, b = *hi;
  // A width no smaller than a few million steps of a double at these
  // magnitudes, and some width where all values are one; and none so
  // narrow that its ticks' steps would be subnormal, with too few bits to
  // place anything by (values of 1e-323 apart).
  const double scale = std::max(std::fabs(a), std::fabs(b));
  const double least = scale > 0 ? std::max(scale * 1e-9, 1e-305) : 1.0;
  if (b - a < least) {
    const double mid = a / 2 + b / 2;
    a = mid - least / 2;
    b = mid + least / 2;
    if (scale == 0) {
      a = -1;
      b = 1;
    }
  }
  const double pad = (b - a) * margin;
  *lo = a - pad;
  *hi = b + pad;
  if (!std::isfinite(*lo) || !std::isfinite(*hi)) {  // past the double range: no pad
    *lo = a;
    *hi = b;
  }
}
