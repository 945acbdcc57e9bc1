// The picture as a file, drawn with Cairo.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "plot/cairo_api.h"
#include "plot/plot.h"
#include "plot/target.h"

namespace {

// The picture's size: pixels for PNG, points (1/72 inch) for SVG and PDF.
constexpr double WIDTH = 800, HEIGHT = 600;
constexpr double FONT = 13;

struct rgb {
  double r, g, b;
};
constexpr rgb INK = {0.15, 0.15, 0.15};
constexpr rgb GRID = {0.88, 0.88, 0.88};
constexpr rgb CURVE = {0.12, 0.37, 0.75};
constexpr rgb POINT = {0.15, 0.15, 0.15};
constexpr rgb DROPPED = {0.85, 0.25, 0.15};

class painter {
 public:
  painter(const CairoApi &c, cairo_t *cr) : c_(c), cr_(cr) {}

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

  void dot(double x, double y, bool dropped) {
    // a point past the double range, or off any scale Cairo can hold, is
    // not drawn
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6) return;
    c_.cairo_new_path(cr_);
    c_.cairo_arc(cr_, x, y, dropped ? 3.5 : 2.8, 0, 2 * M_PI);
    if (dropped) {
      colour(DROPPED);
      c_.cairo_set_line_width(cr_, 1.2);
      c_.cairo_stroke(cr_);
    } else {
      colour(POINT);
      c_.cairo_fill(cr_);
    }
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
};

void draw(const CairoApi &c, cairo_t *cr, const PlotData &d, const Layout &l) {
  painter p(c, cr);
  c.cairo_set_source_rgb(cr, 1, 1, 1);
  c.cairo_paint(cr);
  c.cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  p.frame(l.main, false, true);
  p.frame(l.residuals, true, true);
  p.colour(INK);
  p.text(d.title, l.width / 2, l.main.top / 2, 0.5, 0.5, FONT + 2);
  p.text(d.x_label, (l.main.left + l.main.right) / 2, l.height - 0.025 * l.height, 0.5, 1, FONT);
  p.text(d.y_label, 0.025 * l.width, (l.main.top + l.main.bottom) / 2, 0.5, 0, FONT, false);
  p.text("residual", 0.025 * l.width, (l.residuals.top + l.residuals.bottom) / 2, 0.5, 0, FONT, false);

  bool any_dropped = false;
  for (const PlotPoint &q : d.points) any_dropped = any_dropped || q.dropped;
  if (any_dropped) {
    p.dot(l.main.right - 150, l.main.top / 2, true);
    p.colour(INK);
    p.text("weight 0: not fitted", l.main.right - 142, l.main.top / 2, 0, 0.5, FONT - 2);
  }

  // the curve over the points, where it can always be seen
  p.clip(l.main);
  for (const PlotPoint &q : d.points) p.dot(l.main.px(q.x), l.main.py(q.y), q.dropped);
  p.curve(l.main, d.curve_x, d.curve_y);
  p.unclip();

  p.clip(l.residuals);
  p.colour(CURVE);
  p.line(l.residuals.left, l.residuals.py(0), l.residuals.right, l.residuals.py(0), 1.5);
  for (const PlotPoint &q : d.points) p.dot(l.residuals.px(q.x), l.residuals.py(q.residual), q.dropped);
  p.unclip();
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
        cairo_t *cr = c->cairo_create(s);
        draw(*c, cr, d, *layout);
        cairo_status_t status = c->cairo_status(cr);
        c->cairo_destroy(cr);
        if (png && status == CAIRO_STATUS_SUCCESS) status = c->cairo_surface_write_to_png_stream(s, write_out, &out);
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
