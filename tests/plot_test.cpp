// The pictures' layout and what they say, without rendering them: the
// ticks every panel gets, the ranges, the title's polynomial, the bands and
// the marks of a fit as the terminal draws them. The pixels are
// tools/plot_check.py's.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/fit_plot.h"
#include "plot/picture.h"
#include "plot/plot.h"
#include "plot/png.h"
#include "polyfit/polyfit.h"
#include "report/report.h"
#include "support/scratch.h"

namespace {

// A PNG's pixels (0xRRGGBB, or 0xAARRGGBB with alpha), read back with zlib
// and the five filters undone; empty where it is not an 8-bit RGB or RGBA
// PNG of one image stream whose chunks' checks hold.
std::vector<std::uint32_t> png_pixels(const std::string &png, int *width, int *height, bool *alpha) {
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 3]));
  };
  if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {};
  std::string idat;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t n = u32(at);
    const std::string kind = png.substr(at + 4, 4), body = png.substr(at + 8, n);
    const std::string checked = png.substr(at + 4, 4 + n);
    if (crc32(0, reinterpret_cast<const Bytef *>(checked.data()), static_cast<uInt>(checked.size())) != u32(at + 8 + n))
      return {};
    if (kind == "IHDR") {
      *width = static_cast<int>(u32(at + 8));
      *height = static_cast<int>(u32(at + 12));
      *alpha = body.substr(8) == std::string("\x08\x06\x00\x00\x00", 5);
      if (!*alpha && body.substr(8) != std::string("\x08\x02\x00\x00\x00", 5)) return {};
    }
    if (kind == "IDAT") idat += body;
    at += 12 + n;
  }
  const std::size_t px = *alpha ? 4 : 3, line = 1 + px * static_cast<std::size_t>(*width);
  std::vector<unsigned char> raw(line * static_cast<std::size_t>(*height));
  uLongf size = raw.size();
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef *>(idat.data()), idat.size()) != Z_OK ||
      size != raw.size())
    return {};
  std::vector<std::uint32_t> out;
  for (int y = 0; y < *height; y++) {
    unsigned char *r = raw.data() + static_cast<std::size_t>(y) * line;
    const unsigned char *above = y > 0 ? r - line : nullptr;
    for (std::size_t i = 1; i < line; i++) {
      const int a = i > px ? r[i - px] : 0, b = above ? above[i] : 0, c = above && i > px ? above[i - px] : 0;
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      const int predicted[] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
      if (r[0] > 4) return {};
      r[i] = static_cast<unsigned char>(r[i] + predicted[r[0]]);
    }
    for (std::size_t x = 0; x < static_cast<std::size_t>(*width); x++) {
      const unsigned char *q = r + 1 + px * x;
      out.push_back((px == 4 ? static_cast<std::uint32_t>(q[3]) << 24 : 0) | static_cast<std::uint32_t>(q[0]) << 16 |
                    static_cast<std::uint32_t>(q[1]) << 8 | q[2]);
    }
  }
  return out;
}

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
  plot_x_range(d.points, d.marks, &d.x_lo, &d.x_hi);
  return d;
}

// Every half-range of every decade from 1e-10 to 1e10, at three digits
// (1.00, 1.01, ..., 9.99 times a power of ten): the residual axis has two
// labelled ticks inside its panel at least, round, and told apart by their
// labels. A half-range of 4.1 .. 4.5 times a power of ten (a panel out to
// 4.5 .. 5) used to get 0 alone.
// Residuals of a few subnormal doubles (5e-324 apart, the least there
// are) get a panel still, wide enough for its ticks' steps to be doubles
// of full precision; Cairo failed to draw a narrower one.
// A PNG holds its image's pixels, whatever their shapes (flat areas that
// filter to nothing, a gradient, noise, and the unused top byte set), and
// is the same file on any count of threads, down to images of fewer rows
// than a band the rows are cut into, and of a whole number of bands;
// deflated at any level. With alpha (an SVG's shades), its
// colours are the premultiplied ones divided out, rounded as Cairo's own
// writer does (every alpha, over many colours), and a clear pixel is 0.
TEST(Plot, APngHoldsItsPixelsOnAnyThreads) {
  std::mt19937 noise(7);
  for (const bool alpha : {false, true})
    for (const auto &[w, h] : {std::make_pair(800, 600), std::make_pair(37, 5), std::make_pair(1, 1),
                               std::make_pair(3, 19), std::make_pair(5, 32)}) {
      const int stride = 4 * w + 12;  // rows padded, as Cairo may
      std::vector<unsigned char> image(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h));
      std::vector<std::uint32_t> want;
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          std::uint32_t v = y < h / 3 ? 0xffffffu : y < 2 * h / 3 ? static_cast<std::uint32_t>(x * 255 / w) << 8 | 0x40
                                                                   : static_cast<std::uint32_t>(noise()) & 0xffffffu;
          std::uint32_t stored = v | 0xab000000u, seen = v;
          if (alpha) {
            // premultiplied by an alpha that runs over the row, 0 among them
            const std::uint32_t a = static_cast<std::uint32_t>(x * 255 / std::max(1, w - 1)), r = (v >> 16) * a / 255,
                                g = ((v >> 8) & 0xff) * a / 255, b = (v & 0xff) * a / 255;
            stored = a << 24 | r << 16 | g << 8 | b;
            const auto un = [a](std::uint32_t c) { return a == 0 ? 0 : (c * 255 + a / 2) / a; };
            seen = a << 24 | un(r) << 16 | un(g) << 8 | un(b);
          }
          std::memcpy(image.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
                          4 * static_cast<std::size_t>(x),
                      &stored, 4);
          want.push_back(seen);
        }
      for (const int level : {1, PNG_PICTURE_LEVEL, PNG_SHADES_LEVEL, 6, 9}) {
        std::string first;
        for (unsigned threads : {1u, 3u, 8u, 0u}) {
          const std::string where = std::to_string(w) + "x" + std::to_string(h) + (alpha ? " RGBA, " : " RGB, ") +
                                    std::to_string(threads) + " threads" +
                                    ", level " + std::to_string(level);
          std::string png, why;
          ASSERT_TRUE(png_bytes(image.data(), w, h, stride, alpha, threads, &png, &why, level)) << why;
          if (first.empty()) first = png;
          EXPECT_EQ(png, first) << where;
          int width = 0, height = 0;
          bool with_alpha = false;
          EXPECT_EQ(png_pixels(png, &width, &height, &with_alpha), want) << where;
          EXPECT_EQ(with_alpha, alpha) << where;
          EXPECT_EQ(width, w);
          EXPECT_EQ(height, h);
        }
      }
    }
}

TEST(Plot, ResidualAxisHasTwoLabelledTicksAtEveryHalfRange) {
  long failed = 0;
  std::vector<double> halves;
  for (int n = -10; n <= 10; n++)
    for (int m = 100; m <= 999; m++) halves.push_back(m / 100.0 * std::pow(10.0, n));
  for (double tiny : {5e-324, 1e-320, 3e-310, 2.3e-308, 1e-305}) halves.push_back(tiny);
  for (const double half : halves) {
    {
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

struct RangeCase {
  const char *name;
  std::vector<PlotPoint> points;
  std::vector<PlotMark> marks;
  double covered;      // a y the main panel must show
  bool must = true;    // or must not (a point outside the x drawn)
};

// The main panel's y covers every point it could show, those of weight 0
// among them, and the x asked about; not a point of weight 0 outside the x
// drawn, which would only squeeze the rest.
TEST(Plot, MainRangeCoversWhatIsInsideTheXDrawn) {
  auto line = [](std::vector<PlotPoint> extra) {
    std::vector<PlotPoint> v;
    for (int i = 0; i < 6; i++) v.push_back({static_cast<double>(i), 2.0 * i, 0, false});
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
  };
  const std::vector<RangeCase> cases = {
      {"a point of weight 0 above", line({{2.5, 40, 35, true}}), {}, 40},
      {"a point of weight 0 below", line({{4, -30, -38, true}}), {}, -30},
      {"a point of weight 0 past the x of the rest", line({{50, 900, 800, true}}), {}, 900, false},
      {"an x asked about past the data", line({}), {{9, 18}}, 18},
  };
  for (const RangeCase &c : cases) {
    PlotData d;
    d.points = c.points;
    d.marks = c.marks;
    plot_x_range(d.points, d.marks, &d.x_lo, &d.x_hi);
    const Layout l = lay_out(d, 800, 600);
    const bool inside = c.covered >= l.main.y_lo && c.covered <= l.main.y_hi;
    EXPECT_EQ(inside, c.must) << c.name << ": " << l.main.y_lo << " .. " << l.main.y_hi;
    for (const PlotMark &k : c.marks) EXPECT_TRUE(k.x >= d.x_lo && k.x <= d.x_hi) << c.name;
  }
}

// A band is seen where it leaves the points, but one of a fit with a
// degree of freedom or two (t in the tens) widens the panel by no more
// than its height each side.
TEST(Plot, BandsWidenTheRangeBoundedly) {
  for (double reach : {3.0, 1000.0}) {
    PlotData d;
    for (int i = 0; i <= 10; i++) d.points.push_back({static_cast<double>(i), static_cast<double>(i), 0, false});
    plot_x_range(d.points, d.marks, &d.x_lo, &d.x_hi);
    for (int i = 0; i <= 20; i++) {
      const double x = d.x_lo + (d.x_hi - d.x_lo) * i / 20;
      d.bands.x.push_back(x);
      d.bands.mean_lo.push_back(x - 1);
      d.bands.mean_hi.push_back(x + 1);
      d.bands.new_lo.push_back(x - reach);
      d.bands.new_hi.push_back(x + reach);
    }
    const Layout l = lay_out(d, 800, 600);
    if (reach == 3) {
      EXPECT_LE(l.main.y_lo, -3);
      EXPECT_GE(l.main.y_hi, 13);
    } else {
      EXPECT_LE(l.main.y_lo, -10);
      EXPECT_GE(l.main.y_hi, 20);
      EXPECT_LE(l.main.y_hi - l.main.y_lo, 3 * 10 * 1.2);
    }
  }
}

// The title's polynomial at the width it gets: every term, or the first
// and last ones with an ellipsis between; the note only where it fits.
TEST(Plot, TitleGivesWayInTheMiddle) {
  PlotTitle t;
  t.terms = {"1.000", "+ 2.000 x", "\u2212 3.000 x\u00b2", "+ 4.000 x\u00b3", "+ 5.000 x\u2074"};
  t.rest = ",  R\u00b2 = 0.9000";
  t.note = "degree 4, N = 9";
  auto within = [](std::size_t n) {
    return [n](const std::string &s) {
      std::size_t chars = 0;
      for (char c : s) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      return chars <= n;
    };
  };
  const std::string all = "y = 1.000 + 2.000 x \u2212 3.000 x\u00b2 + 4.000 x\u00b3 + 5.000 x\u2074,  R\u00b2 = 0.9000";
  struct {
    std::size_t width;
    std::string line;
  } cases[] = {
      {200, all + "   degree 4, N = 9"},
      {70, all},
      {60, "y = 1.000 + 2.000 x + \u2026 + 4.000 x\u00b3 + 5.000 x\u2074,  R\u00b2 = 0.9000"},
      {50, "y = 1.000 + 2.000 x + \u2026 + 5.000 x\u2074,  R\u00b2 = 0.9000"},
      {40, "y = 1.000 + \u2026 + 5.000 x\u2074,  R\u00b2 = 0.9000"},
      // the constant and the leading term stay however narrow it is
      {10, "y = 1.000 + \u2026 + 5.000 x\u2074,  R\u00b2 = 0.9000"},
  };
  for (const auto &c : cases) EXPECT_EQ(title_line(t, within(c.width)), c.line) << c.width;
}

// A fit drawn on the terminal, from its data and options.
struct Drawn {
  std::vector<std::string> lines;
  std::string title() const { return lines.empty() ? "" : lines[0].substr(lines[0].find_first_not_of(' ')); }
  bool has(const std::string &s) const {
    for (const std::string &l : lines)
      if (l.find(s) != std::string::npos) return true;
    return false;
  }
};

Drawn draw(const std::vector<std::string> &x, const std::vector<std::string> &y, int degree,
           const std::vector<std::string> &eval = {}, const std::string &level = "0.95", PlotAsk ask = {}) {
  polyfit::Options o;
  o.degree = degree;
  o.predict_at = eval;
  o.level = level;
  const polyfit::Data data = polyfit::Data::from_strings(x, y);
  const polyfit::Result fit = polyfit::fit(data, o);
  ask.terminal = true;
  report::Report r;
  std::string why;
  EXPECT_TRUE(plot_fit(ask, data, fit, &r, &why)) << why;
  Drawn d;
  std::size_t at = 0;
  while (at < r.picture.size()) {
    const std::size_t end = r.picture.find('\n', at);
    d.lines.push_back(r.picture.substr(at, end - at));
    at = end == std::string::npos ? r.picture.size() : end + 1;
  }
  return d;
}

const std::vector<std::string> X5 = {"0", "1", "2", "3", "4"};

// The title: p at four digits with its signs as minus signs between the
// terms, powers as superscripts, no term that is 0, small and large
// coefficients in powers of ten; R-squared likewise.
TEST(Plot, TitleIsThePolynomialAndRSquared) {
  struct {
    const char *name;
    std::vector<std::string> y;
    int degree;
    std::string title;
  } cases[] = {
      {"a line", {"1", "3", "5", "7", "9"}, 1, "y = 1.000 + 2.000 x,  R\u00b2 = 1.000"},
      {"a falling parabola, no x term", {"3", "2.5", "1", "-1.5", "-5"}, 2,
       "y = 3.000 \u2212 0.5000 x\u00b2,  R\u00b2 = 1.000"},
      {"a negative constant first", {"-2", "-1", "0", "1", "2"}, 1, "y = \u22122.000 + 1.000 x,  R\u00b2 = 1.000"},
      {"small and large", {"0", "2e-7", "4e-7", "6e-7", "8e-7"}, 1, "y = 2.000\u00d710\u207b\u2077 x,  R\u00b2 = 1.000"},
      {"large", {"1e20", "1e20", "1e20", "1e20", "1e20"}, 0, "y = 1.000\u00d710\u00b2\u2070,  R\u00b2 = n/a"},
      {"noisy", {"1", "3", "2", "5", "4"}, 1, "y = 1.400 + 0.8000 x,  R\u00b2 = 0.6400"},
  };
  for (const auto &c : cases) {
    const Drawn d = draw(X5, c.y, c.degree);
    EXPECT_EQ(d.title().substr(0, c.title.size()), c.title) << c.name << "\n" << d.title();
  }
}

// Degree ten on the terminal's 80 columns: the constant and x¹⁰ are kept,
// the middle gives way, the line fits.
TEST(Plot, HighDegreeTitleIsAbbreviated) {
  std::vector<std::string> x, y;
  for (int i = 0; i < 14; i++) {
    x.push_back(std::to_string(i));
    y.push_back(std::to_string((i * 37) % 11));
  }
  const Drawn d = draw(x, y, 10);
  const std::string t = d.title();
  EXPECT_EQ(t.rfind("y = ", 0), 0u) << t;
  EXPECT_NE(t.find("\u2026"), std::string::npos) << t;
  EXPECT_NE(t.find(" x\u00b9\u2070,  R\u00b2 = "), std::string::npos) << t;
  std::size_t chars = 0;
  for (char c : d.lines[0]) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  EXPECT_LE(chars, 80u) << d.lines[0];
}

// The bands at the fit's level and the x asked about, with the key saying
// which; no band where there is no degree of freedom to give one.
TEST(Plot, TerminalDrawsBandsAndMarks) {
  const std::vector<std::string> noisy = {"1", "3", "2", "5", "4"};
  const Drawn both = draw(X5, noisy, 1, {"1.5", "6"});
  EXPECT_TRUE(both.has("\u2591")) << "no shaded band";  // a wide band: t(3) and five points
  EXPECT_TRUE(both.has("95% confidence of the mean"));
  EXPECT_TRUE(both.has("95% prediction"));
  EXPECT_TRUE(both.has("\u25c6 p(x) at --eval"));
  int diamonds = 0;
  for (const std::string &l : both.lines)
    for (std::size_t at = l.find("\u25c6"); at != std::string::npos; at = l.find("\u25c6", at + 1)) diamonds++;
  EXPECT_EQ(diamonds, 3);  // two on the panel, one in the key

  EXPECT_TRUE(draw(X5, noisy, 1, {}, "0.5").has("50% prediction"));

  const Drawn exact = draw({"0", "1"}, {"1", "3"}, 1);
  EXPECT_FALSE(exact.has("\u2591"));
  EXPECT_FALSE(exact.has("prediction"));
  EXPECT_FALSE(exact.has("confidence"));
}

// Axis names as the header meant them: without the quotes of a quoted
// field, and on one line.
TEST(Plot, AxisNamesWithoutTheirQuotes) {
  struct {
    const char *given, *shown;
  } cases[] = {
      {"\"speed\"", "speed"},
      {"\"say \"\"hi\"\"\"", "say \"hi\""},
      {"\"a\" and \"b\"", "\"a\" and \"b\""},  // not one quoted field: as it is
      {"top\nspeed", "top speed"},
      {"\"\"", "\"\""},
  };
  for (const auto &c : cases) {
    PlotAsk ask;
    ask.x_label = c.given;
    ask.y_label = "dist";
    const Drawn d = draw(X5, {"1", "3", "2", "5", "4"}, 1, {}, "0.95", ask);
    EXPECT_TRUE(d.has(std::string(c.shown) + "   (dist above, residuals below)")) << c.given;
  }
}

// A picture's points are the doubles strtod reads of their values, read
// by one rounding where their digits and exponent are few enough and by
// strtod where not: at the ends of that range (2^53, 10^22) and just past
// them, and on a sweep of random texts inside it; weight 0 is a weight
// that is 0, not one too small for a double.
TEST(Plot, PointsAreTheNearestDoubles) {
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  std::vector<std::string> x = {
      "-12345e-3", "1e0", "9007199254740992", "9007199254740993", "9007199254740991e-22", "1e22", "1e23",
      "1e-22", "1e-23", "0.7", "3e-5", "12345678901234567", "1.23456789012345678901", "-0", "0", "1e-400",
      "-1e400", "123456789012345678901234567890",
  };
  std::mt19937_64 random(7);
  for (int i = 0; i < 200000; i++) {
    const std::uint64_t m = 1 + random() % (std::uint64_t{1} << (1 + random() % 53));
    const int e = static_cast<int>(random() % 47) - 23;
    x.push_back((random() % 2 ? "-" : "") + std::to_string(m) + "e" + std::to_string(e));
  }
  std::vector<std::string> w(x.size(), "2");
  w[1] = "0.000";
  w[2] = "1e-400";
  const std::vector<PlotPoint> points = plot_points(polyfit::Data::from_strings(x, x, w));
  ASSERT_EQ(points.size(), x.size());
  long wrong = 0;
  for (std::size_t i = 0; i < x.size(); i++)
    if (!same(points[i].x, std::strtod(x[i].c_str(), nullptr)) || !same(points[i].y, points[i].x))
      if (wrong++ < 5) ADD_FAILURE() << x[i] << " read as " << points[i].x;
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(points[1].dropped);
  EXPECT_FALSE(points[2].dropped);
  EXPECT_FALSE(points[0].dropped);
}

// The SVG of a fit of n points on a line, with noise and a point of
// weight 0 every `dropped_every` rows (none for 0).
std::string svg_of(std::size_t n, std::size_t dropped_every = 0) {
  std::vector<std::string> x, y, w;
  std::mt19937 random(11);
  std::uniform_real_distribution<double> noise(-0.5, 0.5);
  for (std::size_t i = 0; i < n; i++) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", 10.0 * static_cast<double>(i) / static_cast<double>(n));
    x.push_back(buf);
    std::snprintf(buf, sizeof buf, "%.6f", 1 + 0.5 * std::strtod(x.back().c_str(), nullptr) + noise(random));
    y.push_back(buf);
    w.push_back(dropped_every > 0 && i % dropped_every == 0 ? "0" : "1");
  }
  polyfit::Options o;
  o.degree = 1;
  const polyfit::Data data = polyfit::Data::from_strings(x, y, w);
  const polyfit::Result fit = polyfit::fit(data, o);
  PlotAsk ask;
  ask.path = scratch_dir() + "/many.svg";
  report::Report r;
  std::string why;
  EXPECT_TRUE(plot_fit(ask, data, fit, &r, &why)) << why;
  std::ifstream in(ask.path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::size_t occurrences(const std::string &s, const std::string &of) {
  std::size_t n = 0;
  for (std::size_t at = s.find(of); at != std::string::npos; at = s.find(of, at + 1)) n++;
  return n;
}

// Up to PLOT_DOTS_AT_MOST points each is a dot of its own in both panels,
// as ever; one more, and the points are an image a panel, with dots over
// it for the largest residuals and the rings of weight 0 alone, so that a
// picture of many points stays small: 200,000 points, in less than a
// megabyte where dots would take forty. (Where the image's pixels are is
// tools/plot_check.py's.)
TEST(Plot, ManyPointsAreShadedNotDotted) {
  constexpr std::size_t FRAME = 400;  // the paths of all else: frames, ticks, the text's glyphs, the curve
  struct {
    std::size_t n, dropped_every;
    std::size_t images;
    std::size_t paths_at_least, paths_at_most;
  } cases[] = {
      {PLOT_DOTS_AT_MOST, 0, 0, 2 * PLOT_DOTS_AT_MOST, SIZE_MAX},
      {PLOT_DOTS_AT_MOST, 7, 0, 2 * PLOT_DOTS_AT_MOST, SIZE_MAX},
      {PLOT_DOTS_AT_MOST + 1, 0, 2, 2 * PLOT_OUTLIERS, 2 * PLOT_OUTLIERS + FRAME},
      // 715 of weight 0: each of them a ring still
      {PLOT_DOTS_AT_MOST + 1, 7, 2, 2 * (PLOT_OUTLIERS + 715), 2 * (PLOT_OUTLIERS + 715) + FRAME},
      // 28,572 of weight 0: shaded, with the rings of their largest residuals
      {200000, 7, 2, 4 * PLOT_OUTLIERS, 4 * PLOT_OUTLIERS + FRAME},
  };
  for (const auto &c : cases) {
    const std::string svg = svg_of(c.n, c.dropped_every);
    const std::size_t paths = occurrences(svg, "<path");
    EXPECT_EQ(occurrences(svg, "<image"), c.images) << c.n << " points";
    EXPECT_GE(paths, c.paths_at_least) << c.n << " points";
    EXPECT_LE(paths, c.paths_at_most) << c.n << " points";
    if (c.images > 0) EXPECT_LT(svg.size(), 1000000u) << c.n << " points";
  }
}

// A crowd's residuals by the nodes are the same bits in the widest vectors
// the CPU has as in SSE2's: at random x, at the nodes' ends (a node, where
// the interpolation gives way), outside the nodes' span (had exactly), in
// a count of points that leaves a four short.
TEST(Plot, ResidualsByTheNodesAreTheSameBitsInEveryVectorWidth) {
  std::vector<std::string> x, y;
  std::mt19937 random(11);
  std::uniform_real_distribution<double> along(-1.5, 2.5), noise(-1, 1);
  for (int i = 0; i < 40; i++) {
    const double t = along(random);
    x.push_back(std::to_string(t));
    y.push_back(std::to_string(t * t * t * t - 2 * t + noise(random)));
  }
  polyfit::Options o;
  o.degree = 7;
  const polyfit::Result fit = polyfit::fit(polyfit::Data::from_strings(x, y), o);
  std::vector<PlotPoint> points;
  for (int i = 0; i < 100003; i++) {
    PlotPoint p;
    p.x = i == 17 ? -1.5 : i == 18 ? 2.5 : i % 1000 == 999 ? 3.25 : -1.5 + 4.0 * (i + 0.5) / 100003;
    p.y = noise(random);
    points.push_back(p);
  }
  PlotSpan span;
  for (const PlotPoint &p : points) span.see(p, false);
  span.lo = -1.5;
  span.hi = 2.5;  // the points outside are of no fit, as weight 0 would be
  const std::string plan = plot_residual_plan(fit, span, plot_frame(fit, span));
  std::vector<PlotPoint> wide = points, narrow = points;
  plot_residuals(fit, plan, &wide, PlotLanes::Widest);
  plot_residuals(fit, plan, &narrow, PlotLanes::Sse2);
  auto bits = [](double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  for (std::size_t i = 0; i < points.size(); i++) {
    ASSERT_TRUE(std::isfinite(wide[i].residual)) << i;
    ASSERT_EQ(bits(wide[i].residual), bits(narrow[i].residual)) << "point " << i << " at x = " << points[i].x;
  }
}

// A picture of many points made of its looks at blocks of the rows, cut
// anywhere and merged through their bytes, is the one made of all the rows
// at once: the same ranges, the same points over the shades, the same
// counts in every pixel and cell. Looks that are not a plan's, or bytes
// cut short, are refused, not drawn.
TEST(Plot, LooksAtBlocksMakeThePictureOfAllTheRows) {
  std::vector<std::string> x, y, w;
  std::mt19937 random(5);
  std::uniform_real_distribution<double> noise(-2, 2);
  const std::size_t n = 9000;
  for (std::size_t i = 0; i < n; i++) {
    const double t = -3 + 10.0 * static_cast<double>(random() % 100000) / 100000;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.5f", t);
    x.push_back(buf);
    std::snprintf(buf, sizeof buf, "%.4f", 0.5 * t * t * t - t + noise(random) + (i == 4321 ? 500 : 0));
    y.push_back(buf);
    w.push_back(i % 13 == 0 ? "0" : "1");
  }
  polyfit::Options o;
  o.degree = 3;
  o.predict_at = {"9"};
  const polyfit::Result fit = polyfit::fit(polyfit::Data::from_strings(x, y, w), o);
  auto rows = [&](std::size_t from, std::size_t to) {
    return polyfit::Data::from_strings({x.begin() + from, x.begin() + to}, {y.begin() + from, y.begin() + to},
                                       {w.begin() + from, w.begin() + to});
  };
  for (const bool terminal : {false, true}) {
    PlotSpan whole_span;
    std::vector<PlotPoint> points = plot_points(rows(0, n));
    for (const PlotPoint &p : points) whole_span.see(p, false);
    PlotData whole = plot_frame(fit, whole_span);
    plot_crowd_here(fit, &points, whole_span, &whole, terminal, 90, 30, 3);

    std::vector<std::size_t> cuts = {0, 1, 777, 778, 5000, n};
    PlotSpan span;
    for (std::size_t b = 0; b + 1 < cuts.size(); b++) {
      PlotSpan part;
      for (const PlotPoint &p : plot_points(rows(cuts[b], cuts[b + 1]))) part.see(p, false);
      span.take(PlotSpan::from_bytes(part.to_bytes()));
    }
    PlotData frame = plot_frame(fit, span);
    const std::string residual_plan = plot_residual_plan(fit, span, frame);
    PlotSpread spread;
    for (std::size_t b = cuts.size() - 1; b-- > 0;) {  // merged from the last: a later block taken first
      PlotSpread part = PlotSpread::from_bytes(plot_spread(fit, residual_plan, rows(cuts[b], cuts[b + 1]), cuts[b]).to_bytes());
      part.take(spread);
      spread = part;
    }
    const std::string spread_bytes = spread.to_bytes();
    const std::string shade_plan = plot_shade_plan_of(fit, span, residual_plan, spread_bytes, terminal, 90, 30);
    PlotShades shades;
    for (std::size_t b = 0; b + 1 < cuts.size(); b++) {
      const PlotShades part = plot_shades(fit, shade_plan, rows(cuts[b], cuts[b + 1]), cuts[b]);
      if (b == 0) shades = part;
      else shades.take(PlotShades::from_bytes(part.to_bytes()));
    }
    std::string why;
    ASSERT_TRUE(plot_crowd_of_looks(fit, span, residual_plan, spread_bytes, shade_plan, shades.to_bytes(), &frame,
                                    terminal, 90, 30, &why))
        << why;
    const PlotCrowd &a = *whole.crowd, &b = *frame.crowd;
    EXPECT_EQ(a.y_lo, b.y_lo);
    EXPECT_EQ(a.y_hi, b.y_hi);
    EXPECT_EQ(a.r_most, b.r_most);
    EXPECT_GT(a.r_most, 400);
    EXPECT_TRUE(b.any_dropped);
    EXPECT_FALSE(b.dropped_shaded);  // 693 of weight 0: each a ring
    ASSERT_EQ(a.over.size(), b.over.size());
    EXPECT_EQ(a.over.size(), PLOT_OUTLIERS + (n + 12) / 13);
    for (std::size_t i = 0; i < a.over.size(); i++) {
      EXPECT_EQ(a.over[i].x, b.over[i].x);
      EXPECT_EQ(a.over[i].residual, b.over[i].residual);
    }
    EXPECT_EQ(a.main.count, b.main.count);
    EXPECT_EQ(a.main_dropped.count, b.main_dropped.count);
    EXPECT_EQ(a.residuals.count, b.residuals.count);
    EXPECT_EQ(a.residuals_dropped.count, b.residuals_dropped.count);
    EXPECT_EQ(a.top, b.top);
    EXPECT_EQ(a.bottom, b.bottom);
    EXPECT_EQ(terminal, !a.top.empty());
    EXPECT_EQ(terminal, a.main.count.empty());

    // the looks of another fit, or bytes cut short
    polyfit::Options other = o;
    other.degree = 2;
    const polyfit::Result fit2 = polyfit::fit(polyfit::Data::from_strings(x, y, w), other);
    EXPECT_FALSE(plot_crowd_of_looks(fit2, span, residual_plan, spread_bytes, shade_plan, shades.to_bytes(), &frame,
                                     terminal, 90, 30, &why));
    EXPECT_EQ(why, "its residual plan is not the picture's");
    EXPECT_FALSE(plot_crowd_of_looks(fit, span, residual_plan, spread_bytes, shade_plan,
                                     shades.to_bytes().substr(0, 100), &frame, terminal, 90, 30, &why));
    EXPECT_EQ(why, "bytes that are not a picture's shades");
    EXPECT_FALSE(plot_crowd_of_looks(fit, span, residual_plan, spread_bytes, shade_plan, shades.to_bytes(), &frame,
                                     !terminal, 90, 30, &why));
    EXPECT_EQ(why, "its shading plan is not the picture's");
  }
  PlotShades small, large;
  small.main.count.assign(4, 1);
  large.main.count.assign(6, 1);
  EXPECT_THROW(small.take(large), polyfit::Error);
}

}  // namespace
