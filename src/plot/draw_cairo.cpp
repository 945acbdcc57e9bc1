// The picture as a file, drawn with Cairo.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

#include "common/cores.h"
#include "common/crew.h"
#include "plot/cairo_api.h"
#include "plot/plot.h"
#include "plot/png.h"
#include "plot/target.h"

namespace {

// The picture's size: pixels for PNG, points (1/72 inch) for SVG and PDF.
constexpr double WIDTH = PLOT_WIDTH, HEIGHT = PLOT_HEIGHT;
constexpr double FONT = 13;
constexpr const char *FACE = "DejaVu Sans";

struct rgb {
  double r, g, b;
};
constexpr rgb INK = {0.15, 0.15, 0.15};
constexpr rgb GRID = {0.88, 0.88, 0.88};
constexpr rgb CURVE = {0.12, 0.37, 0.75};
constexpr rgb POINT = {0.15, 0.15, 0.15};
constexpr rgb DROPPED = {0.85, 0.25, 0.15};
constexpr rgb BAND_EDGE = {0.35, 0.42, 0.52};  // the prediction band's dashes: slate, apart from the curve's blue
constexpr double BAND_ALPHA = 0.16;            // the confidence band: the curve's colour, thinly
constexpr rgb MARK = {0.93, 0.60, 0.05};       // an x the fit predicted at
constexpr double DASH[] = {6, 4};
constexpr double DOT = 2.8, RING = 3.5;  // a point's radius, and one of weight 0
constexpr double RING_LINE = 1.2;        // the width of a ring's line
// Cairo holds coordinates in 24.8 fixed point: an end far past the panel
// is held at this distance, where the clip hides the difference.
constexpr double FAR = 1e5;

double held(double v) { return std::max(-FAR, std::min(FAR, v)); }

// Past PLOT_DOTS_AT_MOST points, a panel's points as a shade: each pixel
// (a unit of the picture) as dark as the number of dots of radius r that
// would cover it, from LIGHTEST for one dot to the colour itself for the
// most, on a logarithmic scale, which tells a few points from none however
// many the densest pixel has. Pixels, not dots, because their count is
// bounded by the panel: as cheap to draw and as small to write for a
// million points as for ten thousand. A little margin round the panel
// holds the points just outside it, whose dots reach in.
constexpr double LIGHTEST = 0.4;
constexpr int STEPS = 8;  // shades past the lightest: as many as the eye tells apart, and few to compress

// A panel's counts as a shade.
class shade {
 public:
  explicit shade(const PlotCounts &c) : c_(c), x0_(c.left), y0_(c.top), w_(c.width), h_(c.height) {}

  int left() const { return x0_; }
  int top() const { return y0_; }
  int width() const { return w_; }
  int height() const { return h_; }
  bool empty() const { return c_.count.empty(); }

  // The shade in colour k, of dots of radius r, over an image of this
  // size in Cairo's premultiplied ARGB32; its rows cut among up to
  // `threads` threads (0: every core the process may use).
  void over(unsigned char *data, int stride, rgb k, double r, unsigned threads) const {
    if (empty()) return;
    const int reach = static_cast<int>(std::floor(r));
    std::vector<std::pair<int, int>> disc;
    for (int dy = -reach; dy <= reach; dy++)
      for (int dx = -reach; dx <= reach; dx++)
        if (dx * dx + dy * dy <= r * r) disc.emplace_back(dx, dy);
    const auto parts = static_cast<unsigned>(
        std::max(1, std::min({4, static_cast<int>(threads_or_cores(threads)), h_ / 32})));
    // rows(part, first, end) over the rows in `parts` parts
    auto split = [&](const auto &rows) {
      std::atomic<bool> stop{false};
      run_parts(parts, stop, [&](unsigned t) {
        rows(t, static_cast<int>(static_cast<long>(h_) * t / parts),
             static_cast<int>(static_cast<long>(h_) * (t + 1) / parts));
      });
    };
    // each row's cover the sum of the rows of counts its disc reaches,
    // each moved by its offset: the same sums as each pixel's spread over
    // its disc, each row written by one thread alone, in loops the
    // compiler makes vectors of
    std::vector<std::uint32_t> cover(c_.count.size());
    std::vector<std::uint32_t> most_of(parts, 0);
    split([&](unsigned t, int first, int end) {
      for (int y = first; y < end; y++) {
        std::uint32_t *to = cover.data() + at(0, y);
        std::fill(to, to + w_, 0);
        for (const auto &[dx, dy] : disc) {
          if (y - dy < 0 || y - dy >= h_) continue;
          const std::uint32_t *from = c_.count.data() + at(0, y - dy);
          std::uint32_t *moved = to + dx;
          for (int x = std::max(0, -dx); x < std::min(w_, w_ - dx); x++) moved[x] += from[x];
        }
        most_of[t] = std::max(most_of[t], *std::max_element(to, to + w_));
      }
    });
    // the least cover of each shade past the lightest: the level of c is
    // STEPS log c / log most, rounded
    const std::uint32_t most = *std::max_element(most_of.begin(), most_of.end());
    std::uint32_t least[STEPS + 1];
    for (int level = 1; level <= STEPS; level++)
      least[level] = static_cast<std::uint32_t>(
          std::ceil(std::exp((level - 0.5) / STEPS * std::log(static_cast<double>(std::max<std::uint32_t>(most, 1))))));
    // each shade's opacity and premultiplied pixel
    auto byte = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
    double alpha[STEPS + 1];
    std::uint32_t ink[STEPS + 1];
    for (int level = 0; level <= STEPS; level++) {
      alpha[level] = LIGHTEST + (1 - LIGHTEST) * level / STEPS;
      const double a = alpha[level];
      ink[level] = byte(a) << 24 | byte(k.r * a) << 16 | byte(k.g * a) << 8 | byte(k.b * a);
    }
    split([&](unsigned, int first, int end) {
      for (int y = first; y < end; y++) {
        auto *row = reinterpret_cast<std::uint32_t *>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < w_; x++) {
          const std::uint32_t c = cover[at(x, y)];
          if (c == 0) continue;
          // (least rises with the level: the thresholds c reaches are the
          // first ones, counted without a branch)
          int level = 0;
          for (int l = 1; l <= STEPS; l++) level += c >= least[l];
          const std::uint32_t dst = row[x];
          if (dst == 0) {
            row[x] = ink[level];
            continue;
          }
          // over what is there: ink + (1 - a) dst, a channel at a time
          const std::uint32_t keep = byte(1 - alpha[level]);
          std::uint32_t mixed = 0;
          for (int shift = 0; shift < 32; shift += 8)
            mixed |= std::min<std::uint32_t>(255, ((ink[level] >> shift) & 0xFF) + ((dst >> shift) & 0xFF) * keep / 255)
                     << shift;
          row[x] = mixed;
        }
      }
    });
  }

 private:
  std::size_t at(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) + static_cast<std::size_t>(x);
  }
  const PlotCounts &c_;
  int x0_, y0_, w_, h_;
};

// A panel's shade as pixels, made apart from Cairo, on a thread of its own
// while Cairo draws the rest: Cairo's premultiplied ARGB32, a row of
// width words after another; and for a file that holds its images as PNGs
// (an SVG), that PNG, made on up to `threads` threads rather than by
// Cairo's writer of one stream.
struct shade_pixels {
  std::vector<std::uint32_t> argb;
  std::unique_ptr<std::string> png;  // none where it could not be made
};

shade_pixels make_shade_pixels(const shade &fitted, const shade *dropped, bool embedded, unsigned threads) {
  shade_pixels out;
  const int w = std::max(0, fitted.width()), h = std::max(0, fitted.height());
  out.argb.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  auto *data = reinterpret_cast<unsigned char *>(out.argb.data());
  if (!fitted.empty()) fitted.over(data, 4 * w, POINT, DOT, threads);
  if (dropped != nullptr) dropped->over(data, 4 * w, DROPPED, RING, threads);
  if (embedded) {
    auto png = std::make_unique<std::string>();
    std::string why;
    if (png_bytes(data, w, h, 4 * w, true, threads, png.get(), &why, PNG_SHADES_LEVEL)) out.png = std::move(png);
  }
  return out;
}

// The shade pixels of a panel, made ahead where a thread can be had, of
// its own copies of the shades.
class shade_ahead {
 public:
  shade_ahead(const shade &fitted, const shade *dropped, bool embedded, unsigned threads)
      : fitted_(fitted), embedded_(embedded), threads_(threads) {
    if (dropped != nullptr) dropped_.emplace(*dropped);
    try {
      making_ = std::async(std::launch::async, [this] { return made(); });
    } catch (const std::system_error &) {
      // no thread: made when taken
    }
  }
  shade_pixels take() { return making_.valid() ? making_.get() : made(); }

 private:
  shade_pixels made() const {
    return make_shade_pixels(fitted_, dropped_ ? &*dropped_ : nullptr, embedded_, threads_);
  }
  shade fitted_;
  std::optional<shade> dropped_;
  bool embedded_;
  unsigned threads_;
  std::future<shade_pixels> making_;
};

// Where a dot is drawn, in the picture's units.
struct dot_at {
  double x, y;
  bool dropped;
};

// The fewest dots drawn on many threads: for fewer, the threads' start
// and their own contexts cost more than the dots.
constexpr std::size_t DOTS_APART = 200;
constexpr int DOT_BAND_ROWS = 12;  // the fewest rows of a band of dots

class painter {
 public:
  // image: the picture's own pixels where it is a PNG, which dots may then
  // be drawn into on `threads` threads; else null
  painter(const CairoApi &c, cairo_t *cr, cairo_surface_t *image = nullptr, unsigned threads = 1)
      : c_(c), cr_(cr), image_(image), threads_(threads) {}

  void colour(rgb k) { c_.cairo_set_source_rgb(cr_, k.r, k.g, k.b); }

  void line(double x0, double y0, double x1, double y1, double width) {
    c_.cairo_set_line_width(cr_, width);
    c_.cairo_move_to(cr_, x0, y0);
    c_.cairo_line_to(cr_, x1, y1);
    c_.cairo_stroke(cr_);
  }

  // Text with its anchor: ax of 0, 0.5, 1 puts x at the text's left,
  // centre or right; ay of 0, 0.5, 1 puts y at its top, middle or baseline.
  // Turned (not upright), it reads upwards.
  void text(const std::string &s, double x, double y, double ax, double ay, double size, bool upright = true) {
    c_.cairo_set_font_size(cr_, size);
    cairo_text_extents_t e;
    c_.cairo_text_extents(cr_, s.c_str(), &e);
    c_.cairo_save(cr_);
    c_.cairo_translate(cr_, x, y);
    if (!upright) c_.cairo_rotate(cr_, -M_PI / 2);
    const double baseline = ay == 0 ? size * 0.75 : ay == 0.5 ? size * 0.36 : 0;
    c_.cairo_move_to(cr_, -e.x_advance * ax, baseline);
    c_.cairo_show_text(cr_, s.c_str());
    c_.cairo_restore(cr_);
  }

  double width_of(const std::string &s, double size) {
    c_.cairo_set_font_size(cr_, size);
    cairo_text_extents_t e;
    c_.cairo_text_extents(cr_, s.c_str(), &e);
    return e.x_advance;
  }

  void frame(const Panel &p, bool x_labels, bool y_labels) {
    // grid at the ticks, then the frame over it
    colour(GRID);
    for (double t : p.x_ticks.at) line(p.px(t), p.top, p.px(t), p.bottom, 1);
    for (double t : p.y_ticks.at) line(p.left, p.py(t), p.right, p.py(t), 1);
    colour(INK);
    c_.cairo_set_line_width(cr_, 1);
    c_.cairo_rectangle(cr_, p.left, p.top, p.right - p.left, p.bottom - p.top);
    c_.cairo_stroke(cr_);
    for (std::size_t i = 0; i < p.x_ticks.at.size(); i++) {
      const double x = p.px(p.x_ticks.at[i]);
      line(x, p.bottom, x, p.bottom + 5, 1);
      if (x_labels) text(p.x_ticks.labels[i], x, p.bottom + 8, 0.5, 0, FONT);
    }
    for (std::size_t i = 0; i < p.y_ticks.at.size(); i++) {
      const double y = p.py(p.y_ticks.at[i]);
      line(p.left - 5, y, p.left, y, 1);
      if (y_labels) text(p.y_ticks.labels[i], p.left - 8, y, 1, 0.5, FONT);
    }
  }

  void clip(const Panel &p) {
    c_.cairo_save(cr_);
    c_.cairo_rectangle(cr_, p.left, p.top, p.right - p.left, p.bottom - p.top);
    c_.cairo_clip(cr_);
  }
  void unclip() { c_.cairo_restore(cr_); }

  // The shades (the points of weight 0 over the rest), as one image, in
  // the panel clipped to, at the fitted shade's place.
  void shades(const shade &fitted, shade_pixels pixels) {
    cairo_surface_t *img = c_.cairo_image_surface_create(CAIRO_FORMAT_ARGB32, fitted.width(), fitted.height());
    if (c_.cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
      failed_ = true;
      c_.cairo_surface_destroy(img);
      return;
    }
    c_.cairo_surface_flush(img);
    unsigned char *data = c_.cairo_image_surface_get_data(img);
    const int stride = c_.cairo_image_surface_get_stride(img);
    const auto row = static_cast<std::size_t>(fitted.width()) * sizeof(std::uint32_t);
    for (int y = 0; y < fitted.height(); y++)
      std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride,
                  pixels.argb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(fitted.width()), row);
    c_.cairo_surface_mark_dirty(img);
    // the PNG the file takes in place of Cairo's own of the image, Cairo's
    // to free once it is taken
    std::string *png = pixels.png.get();
    if (png != nullptr &&
        c_.cairo_surface_set_mime_data(img, CAIRO_MIME_TYPE_PNG, reinterpret_cast<const unsigned char *>(png->data()),
                                       png->size(), [](void *p) { delete static_cast<std::string *>(p); },
                                       png) == CAIRO_STATUS_SUCCESS)
      pixels.png.release();
    c_.cairo_set_source_surface(cr_, img, fitted.left(), fitted.top());
    c_.cairo_paint(cr_);
    c_.cairo_surface_destroy(img);
  }
  bool failed() const { return failed_; }

  void dot(double x, double y, bool dropped) {
    // a point past the double range, or off any scale Cairo can hold, is
    // not drawn
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6) return;
    c_.cairo_new_path(cr_);
    c_.cairo_arc(cr_, x, y, dropped ? RING : DOT, 0, 2 * M_PI);
    if (dropped) {
      colour(DROPPED);
      c_.cairo_set_line_width(cr_, RING_LINE);
      c_.cairo_stroke(cr_);
    } else {
      colour(POINT);
      c_.cairo_fill(cr_);
    }
  }

  // Dots in the order given, as dot draws them, in the panel clipped to.
  // Into a PNG's pixels, many are drawn by threads, each in bands of rows
  // of its own: it draws every dot that reaches its rows, in the same
  // order, clipped to them as well. A pixel is made by the dots over it
  // alone, in their order, and Cairo gives each pixel of a path the same
  // cover whatever rows it is clipped to, so the pixels are the same as
  // one thread's; but only where the clip's sides are on whole pixels, as
  // the layout puts them. Cairo cuts a path's edges where a clip's side
  // crosses them: a panel's side between pixels, met by a band's top or
  // bottom, changed a pixel beside it by as much as 24 levels of 255; and
  // bands of columns changed pixels beside their cuts in the last bit.
  void dots(const Panel &p, const std::vector<dot_at> &at) {
    const unsigned parts = std::min(threads_, 8U);
    if (image_ == nullptr || parts < 2 || at.size() < DOTS_APART || p.left != std::floor(p.left) ||
        p.right != std::floor(p.right) || c_.cairo_image_surface_get_format(image_) != CAIRO_FORMAT_RGB24) {
      for (const dot_at &d : at) dot(d.x, d.y, d.dropped);
      return;
    }
    c_.cairo_surface_flush(image_);
    unsigned char *data = c_.cairo_image_surface_get_data(image_);
    const int width = c_.cairo_image_surface_get_width(image_), height = c_.cairo_image_surface_get_height(image_);
    const int stride = c_.cairo_image_surface_get_stride(image_);
    const int first = std::max(0, static_cast<int>(std::floor(p.top)));
    const int end = std::min(height, static_cast<int>(std::ceil(p.bottom)) + 1);
    if (data == nullptr || end <= first) return;
    // Bands of about as many dots each, taken as each thread comes free: a
    // panel of residuals holds most of its dots in a few rows. A dot is
    // drawn in each band it reaches, so none is narrow.
    std::vector<double> ys;
    ys.reserve(at.size());
    for (const dot_at &d : at)
      if (std::isfinite(d.y)) ys.push_back(d.y);
    std::sort(ys.begin(), ys.end());
    std::vector<int> edge = {first};
    const std::size_t bands = 2 * static_cast<std::size_t>(parts);
    for (std::size_t b = 1; b < bands && !ys.empty(); b++) {
      const double y = std::floor(ys[ys.size() * b / bands]);
      if (y >= edge.back() + DOT_BAND_ROWS && y <= end - DOT_BAND_ROWS) edge.push_back(static_cast<int>(y));
    }
    edge.push_back(end);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false}, stop{false};
    run_parts(parts, stop, [&](unsigned) {
      for (std::size_t b; (b = next++) + 1 < edge.size() && !failed;) {
        const int top = edge[b], bottom = edge[b + 1];
        cairo_surface_t *s = c_.cairo_image_surface_create_for_data(data, CAIRO_FORMAT_RGB24, width, height, stride);
        cairo_t *cr = c_.cairo_create(s);
        painter band(c_, cr);
        band.clip(p);
        c_.cairo_rectangle(cr, 0, top, width, bottom - top);
        c_.cairo_clip(cr);
        for (const dot_at &d : at) {
          const double reach = (d.dropped ? RING + RING_LINE / 2 : DOT) + 1;
          if (d.y + reach >= top && d.y - reach <= bottom) band.dot(d.x, d.y, d.dropped);
        }
        if (c_.cairo_status(cr) != CAIRO_STATUS_SUCCESS) failed = true;
        c_.cairo_destroy(cr);
        c_.cairo_surface_destroy(s);
      }
    });
    c_.cairo_surface_mark_dirty(image_);
    if (failed) failed_ = true;
  }

  // The confidence band, filled between lo and hi over each run of x
  // where both ends are known.
  void band(const Panel &p, const std::vector<double> &xs, const std::vector<double> &lo,
            const std::vector<double> &hi) {
    c_.cairo_set_source_rgba(cr_, CURVE.r, CURVE.g, CURVE.b, BAND_ALPHA);
    std::size_t i = 0;
    while (i < xs.size()) {
      if (!std::isfinite(lo[i]) || !std::isfinite(hi[i])) {
        i++;
        continue;
      }
      std::size_t j = i;
      while (j < xs.size() && std::isfinite(lo[j]) && std::isfinite(hi[j])) j++;
      c_.cairo_new_path(cr_);
      for (std::size_t k = i; k < j; k++) c_.cairo_line_to(cr_, p.px(xs[k]), held(p.py(hi[k])));
      for (std::size_t k = j; k-- > i;) c_.cairo_line_to(cr_, p.px(xs[k]), held(p.py(lo[k])));
      c_.cairo_close_path(cr_);
      c_.cairo_fill(cr_);
      i = j;
    }
  }

  void dashed(const Panel &p, const std::vector<double> &xs, const std::vector<double> &ys) {
    colour(BAND_EDGE);
    c_.cairo_set_line_width(cr_, 1.3);
    c_.cairo_set_dash(cr_, DASH, 2, 0);
    c_.cairo_new_path(cr_);
    bool pen = false;
    for (std::size_t i = 0; i < xs.size(); i++) {
      if (!std::isfinite(ys[i])) {
        pen = false;
        continue;
      }
      const double x = p.px(xs[i]), y = held(p.py(ys[i]));
      if (pen) c_.cairo_line_to(cr_, x, y);
      else c_.cairo_move_to(cr_, x, y);
      pen = true;
    }
    c_.cairo_stroke(cr_);
    c_.cairo_set_dash(cr_, nullptr, 0, 0);
  }

  // An x the fit was asked about: a diamond, outlined to stand out on the
  // curve it sits on.
  void diamond(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > FAR || std::fabs(y) > FAR) return;
    constexpr double R = 5.5;
    auto outline = [&] {
      c_.cairo_new_path(cr_);
      c_.cairo_move_to(cr_, x, y - R);
      c_.cairo_line_to(cr_, x + R, y);
      c_.cairo_line_to(cr_, x, y + R);
      c_.cairo_line_to(cr_, x - R, y);
      c_.cairo_close_path(cr_);
    };
    outline();
    colour(MARK);
    c_.cairo_fill(cr_);
    outline();
    colour(INK);
    c_.cairo_set_line_width(cr_, 1);
    c_.cairo_stroke(cr_);
  }

  void swatch_band(double x, double y) {
    c_.cairo_set_source_rgba(cr_, CURVE.r, CURVE.g, CURVE.b, BAND_ALPHA);
    c_.cairo_rectangle(cr_, x, y - 5, 18, 10);
    c_.cairo_fill(cr_);
  }
  void swatch_dashes(double x, double y) {
    colour(BAND_EDGE);
    c_.cairo_set_dash(cr_, DASH, 2, 0);
    line(x, y, x + 18, y, 1.3);
    c_.cairo_set_dash(cr_, nullptr, 0, 0);
  }

  void curve(const Panel &p, const std::vector<double> &xs, const std::vector<double> &ys) {
    colour(CURVE);
    c_.cairo_set_line_width(cr_, 2);
    c_.cairo_new_path(cr_);
    bool pen = false;
    for (std::size_t i = 0; i < xs.size(); i++) {
      const double x = p.px(xs[i]), y = p.py(ys[i]);
      // a value far past the panel is cut where it leaves, not drawn to
      // coordinates Cairo cannot hold
      if (!std::isfinite(y) || std::fabs(y) > 1e6) {
        pen = false;
        continue;
      }
      if (pen) c_.cairo_line_to(cr_, x, y);
      else c_.cairo_move_to(cr_, x, y);
      pen = true;
    }
    c_.cairo_stroke(cr_);
  }

 private:
  const CairoApi &c_;
  cairo_t *cr_;
  cairo_surface_t *image_;
  unsigned threads_;
  bool failed_ = false;
};

// A panel's points: each a dot (a ring for weight 0), or, past
// PLOT_DOTS_AT_MOST, the crowd's, its shades made ahead.
void points_in(painter &p, const Panel &panel, const PlotData &d, bool residual, shade_ahead *shades) {
  auto dots = [&](const std::vector<PlotPoint> &points) {
    std::vector<dot_at> at;
    at.reserve(points.size());
    for (const PlotPoint &q : points) at.push_back({panel.px(q.x), panel.py(residual ? q.residual : q.y), q.dropped});
    p.dots(panel, at);
  };
  const PlotCrowd *many = d.crowd.get();
  if (many == nullptr) {
    dots(d.points);
    return;
  }
  p.shades(shade(residual ? many->residuals : many->main), shades->take());
  dots(many->over);
}

bool draw(const CairoApi &c, cairo_t *cr, cairo_surface_t *image, const PlotData &d, const Layout &l, bool embedded) {
  painter p(c, cr, image, threads_or_cores(d.threads));
  // (each panel's shades made while Cairo draws what comes before them)
  std::unique_ptr<shade_ahead> main_shades, residual_shades;
  if (const PlotCrowd *many = d.crowd.get()) {
    const shade main_dropped(many->main_dropped), residual_dropped(many->residuals_dropped);
    const bool dropped = many->dropped_shaded;
    main_shades = std::make_unique<shade_ahead>(shade(many->main), dropped ? &main_dropped : nullptr, embedded,
                                                d.threads);
    residual_shades = std::make_unique<shade_ahead>(shade(many->residuals), dropped ? &residual_dropped : nullptr,
                                                    embedded, d.threads);
  }
  c.cairo_set_source_rgb(cr, 1, 1, 1);
  c.cairo_paint(cr);
  c.cairo_select_font_face(cr, FACE, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  p.frame(l.main, false, true);
  p.frame(l.residuals, true, true);
  p.colour(INK);
  PlotTitle heading = d.title;
  heading.note.clear();  // on the key's line
  const double title_size = FONT + 2;
  p.text(title_line(heading, [&](const std::string &s) { return p.width_of(s, title_size) <= l.width - 40; }),
         l.width / 2, 0.035 * l.height, 0.5, 0.5, title_size);
  p.text(d.x_label, (l.main.left + l.main.right) / 2, l.height - 0.025 * l.height, 0.5, 1, FONT);
  p.text(d.y_label, 0.025 * l.width, (l.main.top + l.main.bottom) / 2, 0.5, 0, FONT, false);
  p.text("residual", 0.025 * l.width, (l.residuals.top + l.residuals.bottom) / 2, 0.5, 0, FONT, false);

  // The key: the note, then what each kind of mark is, only those drawn.
  const bool any_dropped = d.crowd ? d.crowd->any_dropped
                                   : std::any_of(d.points.begin(), d.points.end(), [](const PlotPoint &q) { return q.dropped; });
  enum class swatch { none, band, dashes, diamond, hollow };
  struct entry {
    swatch kind;
    std::string text;
  };
  std::vector<entry> key = {{swatch::none, d.title.note}};
  const PlotBands &b = d.bands;
  if (b.has_mean()) key.push_back({swatch::band, b.level + "% confidence of the mean"});
  if (b.has_new()) key.push_back({swatch::dashes, b.level + "% prediction"});
  if (!d.marks.empty()) key.push_back({swatch::diamond, "p(x) at --eval"});
  if (any_dropped) key.push_back({swatch::hollow, "weight 0: not fitted"});
  const double key_size = FONT - 2, swatch_width = 24, apart = 18, key_y = 0.075 * l.height;
  double whole = 0;
  for (const entry &e : key)
    whole += (whole > 0 ? apart : 0) + (e.kind != swatch::none ? swatch_width : 0) + p.width_of(e.text, key_size);
  double at = std::max(4.0, (l.width - whole) / 2);
  for (const entry &e : key) {
    if (e.kind == swatch::band) p.swatch_band(at, key_y);
    if (e.kind == swatch::dashes) p.swatch_dashes(at, key_y);
    if (e.kind == swatch::diamond) p.diamond(at + 9, key_y);
    if (e.kind == swatch::hollow) p.dot(at + 9, key_y, true);
    if (e.kind != swatch::none) at += swatch_width;
    p.colour(INK);
    p.text(e.text, at, key_y, 0, 0.5, key_size);
    at += p.width_of(e.text, key_size) + apart;
  }

  // The band under the points, the curve over them, where it can always
  // be seen, and the x asked about over all.
  p.clip(l.main);
  p.band(l.main, b.x, b.mean_lo, b.mean_hi);
  points_in(p, l.main, d, false, main_shades.get());
  p.dashed(l.main, b.x, b.new_lo);
  p.dashed(l.main, b.x, b.new_hi);
  p.curve(l.main, d.curve_x, d.curve_y);
  for (const PlotMark &k : d.marks) p.diamond(l.main.px(k.x), l.main.py(k.y));
  p.unclip();

  p.clip(l.residuals);
  p.colour(CURVE);
  p.line(l.residuals.left, l.residuals.py(0), l.residuals.right, l.residuals.py(0), 1.5);
  points_in(p, l.residuals, d, true, residual_shades.get());
  p.unclip();
  return !p.failed();
}

}  // namespace

namespace {

// Where Cairo's bytes go: every one written to fd, or the first error kept.
struct stream {
  int fd;
  int error = 0;
};

cairo_status_t write_out(void *closure, const unsigned char *data, unsigned int length) {
  auto *out = static_cast<stream *>(closure);
  while (length > 0) {
    const ssize_t n = ::write(out->fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out->error = n < 0 ? errno : EIO;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    data += n;
    length -= static_cast<unsigned int>(n);
  }
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

namespace {

// A PDF holds the time it was made, and so is another file each second:
// SOURCE_DATE_EPOCH (seconds since 1970, the reproducible-builds
// convention) gives it that time instead, so that the same fit makes the
// same bytes.
void reproducible_dates(const CairoApi &c, cairo_surface_t *s) {
  const char *epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (c.cairo_pdf_surface_set_metadata == nullptr || epoch == nullptr || *epoch == '\0') return;
  char *end = nullptr;
  errno = 0;
  const long long seconds = std::strtoll(epoch, &end, 10);
  if (*end != '\0' || errno != 0 || seconds < 0 || seconds > 253402300799LL) return;  // to the year 9999
  const auto t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  if (gmtime_r(&t, &utc) == nullptr) return;
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
  c.cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_CREATE_DATE, date);
  c.cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_MOD_DATE, date);
}

}  // namespace

void prepare_to_draw(const std::string &path) {
  if (!target_fault(path).empty()) return;
  std::string why;
  const CairoApi *c = cairo_api(&why);
  if (c == nullptr) return;
  // An SVG's and a PDF's objects are numbered by all that Cairo made before
  // them: for those only the library and the fonts' configuration, which
  // make nothing of Cairo's.
  if (picture_form(path) != PictureForm::Png) {
    if (c->font_config_init != nullptr) c->font_config_init();
    return;
  }
  cairo_surface_t *s = c->cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t *cr = c->cairo_create(s);
  c->cairo_select_font_face(cr, FACE, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  c->cairo_set_font_size(cr, FONT);
  cairo_text_extents_t e;
  c->cairo_text_extents(cr, "0123456789.-+e xy", &e);
  c->cairo_destroy(cr);
  c->cairo_surface_destroy(s);
}

bool draw_file(const PlotData &d, const std::string &path, Layout *layout, std::string *why) {
  const std::string fault = target_fault(path);
  if (!fault.empty()) {
    *why = fault;
    return false;
  }
  const PictureForm form = picture_form(path);
  const bool svg = form == PictureForm::Svg, png = form == PictureForm::Png;
  const CairoApi *c = cairo_api(why);
  if (c == nullptr) return false;
  *layout = lay_out(d, WIDTH, HEIGHT);
  return replace_file(
      path,
      [&](int fd, std::string *failed) {
        stream out{fd};
        cairo_surface_t *s = png ? c->cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(WIDTH),
                                                                 static_cast<int>(HEIGHT))
                           : svg ? c->cairo_svg_surface_create_for_stream(write_out, &out, WIDTH, HEIGHT)
                                 : c->cairo_pdf_surface_create_for_stream(write_out, &out, WIDTH, HEIGHT);
        if (form == PictureForm::Pdf) reproducible_dates(*c, s);
        cairo_t *cr = c->cairo_create(s);
        const bool drawn = draw(*c, cr, png ? s : nullptr, d, *layout, svg);
        cairo_status_t status = c->cairo_status(cr);
        if (!drawn && status == CAIRO_STATUS_SUCCESS) status = CAIRO_STATUS_NO_MEMORY;
        c->cairo_destroy(cr);
        if (png && status == CAIRO_STATUS_SUCCESS) {
          c->cairo_surface_flush(s);
          std::string bytes;
          if (!png_bytes(c->cairo_image_surface_get_data(s), static_cast<int>(WIDTH), static_cast<int>(HEIGHT),
                         c->cairo_image_surface_get_stride(s), false, d.threads, &bytes, failed)) {
            c->cairo_surface_destroy(s);
            return false;
          }
          status = write_out(&out, reinterpret_cast<const unsigned char *>(bytes.data()),
                             static_cast<unsigned int>(bytes.size()));
        }
        c->cairo_surface_finish(s);
        if (status == CAIRO_STATUS_SUCCESS) status = c->cairo_surface_status(s);
        c->cairo_surface_destroy(s);
        if (out.error != 0) {
          *failed = std::string("it could not be written: ") + std::strerror(out.error);
          return false;
        }
        if (status != CAIRO_STATUS_SUCCESS) {
          *failed = status == CAIRO_STATUS_WRITE_ERROR ? "it could not be written" : "Cairo failed to draw it";
          return false;
        }
        return true;
      },
      why);
}
